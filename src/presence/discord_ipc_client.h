#pragma once

// Our client of the Discord desktop client's local rich-presence IPC on
// Linux: a Unix stream socket "discord-ipc-<0..9>" in the user's runtime or
// temporary folder, framed JSON, a handshake that names the application, and
// SET_ACTIVITY commands answered by a reply with the same nonce.
//
// Owned and used by one thread (the presence worker). Every failure is an
// Error whose text names the step; nothing is written anywhere. No call waits
// longer than the reply timeout, and a peer that went away never raises
// SIGPIPE.

#include "base/json_read.h"
#include "base/result.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace lumisong {

struct DiscordIpcOptions {
    // Searched in order; see discord_socket_candidates.
    std::vector<std::filesystem::path> socket_dirs;
    // The longest a connect or a call waits for Discord's answer, in all.
    std::chrono::milliseconds reply_timeout{5000};
};

using EnvironmentLookup = std::function<const char*(const char*)>;

// $XDG_RUNTIME_DIR, $TMPDIR, $TMP, $TEMP, then /tmp: the absolute ones, each
// once, in that order.
std::vector<std::filesystem::path> discord_socket_dirs(const EnvironmentLookup& lookup);
std::vector<std::filesystem::path> discord_socket_dirs();

// For each folder: discord-ipc-0..9 in the folder itself, then in the
// Flatpak ("app/com.discordapp.Discord") and Snap ("snap.discord") folders.
std::vector<std::filesystem::path>
discord_socket_candidates(const std::vector<std::filesystem::path>& dirs);

class DiscordIpcClient {
public:
    // No I/O happens here.
    DiscordIpcClient(std::string application_id, DiscordIpcOptions options);
    ~DiscordIpcClient();
    DiscordIpcClient(const DiscordIpcClient&) = delete;
    DiscordIpcClient& operator=(const DiscordIpcClient&) = delete;

    // Opens the first candidate socket that is a socket owned by this user
    // and accepts the connection from a peer running as this user, then
    // shakes hands. Fails when none does or Discord refuses the handshake.
    [[nodiscard]] Result<void> connect();

    // Sets this process's activity (a JSON object).
    [[nodiscard]] Result<void> set_activity(const json::Value& activity);
    // Removes this process's activity.
    [[nodiscard]] Result<void> clear_activity();

    bool connected() const { return m_socket >= 0; }

private:
    struct Frame {
        std::uint32_t opcode = 0;
        json::Value payload;
    };
    using Deadline = std::chrono::steady_clock::time_point;

    [[nodiscard]] Result<void> send_frame(std::uint32_t opcode, std::string_view payload);
    [[nodiscard]] Result<void> read_exact(void* buffer, std::size_t size, Deadline deadline);
    [[nodiscard]] Result<Frame> read_frame(Deadline deadline);
    // Reads until the frame `accept` takes, answering pings on the way.
    [[nodiscard]] Result<Frame> await_frame(const std::function<bool(const Frame&)>& accept);
    [[nodiscard]] Result<void> command(json::Value args);
    void close();

    std::string m_application_id;
    DiscordIpcOptions m_options;
    int m_socket = -1;
    std::uint64_t m_next_nonce = 1;
};

} // namespace lumisong
