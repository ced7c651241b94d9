#pragma once

// A stand-in for the Discord desktop client's IPC socket: listens on a Unix
// socket path, records every frame that arrives and answers as scripted.
// Connections are served one after the other on the server's own thread.
// Any thread may read the record or change the script.
//
//   FakeDiscordIpc discord(dir / "discord-ipc-0");
//   ... the client connects and sets an activity ...
//   ASSERT_TRUE(discord.wait_for_frames(2));
//   EXPECT_EQ(discord.frames()[1].json()["cmd"], "SET_ACTIVITY");

#include "base/json_read.h"

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace lumisong::testing {

class FakeDiscordIpc {
public:
    enum class Script {
        Answer,          // READY to the handshake, a reply to each command
        RefuseHandshake, // CLOSE {code 4000, "Invalid Client ID"} to the handshake
        CloseAfterReply, // like Answer, then closes the connection after the first reply
        NeverAnswer,     // reads everything, answers nothing
        PingBeforeReply, // a PING before each reply; waits for the PONG
        ErrorReply,      // evt "ERROR" to each command
    };

    struct Frame {
        int connection = 0; // 1 for the first accepted connection
        std::uint32_t opcode = 0;
        std::string payload;
        json::Value json() const { return json::Value::parse(payload, nullptr, false); }
    };

    explicit FakeDiscordIpc(std::filesystem::path socket_path, Script script = Script::Answer);
    // Closes the socket and every connection, and removes the socket file.
    ~FakeDiscordIpc();
    FakeDiscordIpc(const FakeDiscordIpc&) = delete;
    FakeDiscordIpc& operator=(const FakeDiscordIpc&) = delete;

    void set_script(Script script);
    std::vector<Frame> frames() const;
    int connections() const;
    // Waits until `count` frames have arrived; false after half a minute.
    bool wait_for_frames(std::size_t count) const;

private:
    void serve();
    void serve_connection(int fd, int number);
    bool send_frame(int fd, std::uint32_t opcode, const std::string& payload);
    bool read_frame(int fd, int number, Frame& frame);

    std::filesystem::path m_path;
    int m_listener = -1;
    int m_stop[2] = {-1, -1};
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    Script m_script;             // protected by m_mutex
    std::vector<Frame> m_frames; // protected by m_mutex
    int m_connections = 0;       // protected by m_mutex
    std::thread m_thread;
};

} // namespace lumisong::testing
