#pragma once

// A PulseAudio daemon of a test's or benchmark's own, with one null sink as
// its default output, on a socket in a temporary folder: a program that sets
// PULSE_SERVER to server() plays there and nowhere else, so it may be
// stopped, restarted or frozen without touching the run's shared server.

#include "support/process.h"
#include "support/temp_dir.h"

#include <filesystem>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace lumisong::testing {

class PrivateSoundServer {
public:
    struct Options {
        unsigned rate = 48000;
        std::string format = "s16le";
        // A sink that rewinds rewrites what it has already shown its monitor,
        // and the monitor cannot take it back: frames then seem lost.
        bool rewinds = true;
        // Without shared memory every frame crosses the socket (a sanitizer
        // build reads no other process's pages); a benchmark keeps it.
        bool shared_memory = false;
    };

    PrivateSoundServer() : PrivateSoundServer(Options{}) {}
    explicit PrivateSoundServer(Options options);
    ~PrivateSoundServer();
    PrivateSoundServer(const PrivateSoundServer&) = delete;
    PrivateSoundServer& operator=(const PrivateSoundServer&) = delete;

    // A daemon again on the same socket, as after a restart of the sound
    // server; false when it did not come up.
    bool start();
    // The daemon ends, as the sound server does when it restarts.
    void end();

    [[nodiscard]] bool ready() const { return m_ready; }
    [[nodiscard]] pid_t pid() const { return m_daemon; }
    // PULSE_SERVER's value for this server.
    [[nodiscard]] const std::string& server() const { return m_server; }
    // A stopped daemon takes connections and never answers.
    void freeze(bool frozen) const;
    [[nodiscard]] std::filesystem::path path(std::string_view name) const { return m_dir / name; }
    ProcessOutput pactl(std::vector<std::string> args) const;
    // parec on the null sink's monitor, in the sink's own format, once it
    // records; the caller ends it with stop_process.
    pid_t record(const std::filesystem::path& to) const;

private:
    Options m_options;
    TempDir m_dir{"lumisong-pulse"};
    std::string m_server;
    pid_t m_daemon = -1;
    bool m_ready = false;
};

} // namespace lumisong::testing
