// Memory of track downloads: the growth of the peak resident set while a
// large track streams from a loopback server into its buffer and on into the
// track cache (target: at most 1.1 x the track's size + 256 KiB), and while a
// listener skips through 20 uncached songs one a second, each skip a play and
// a preparation of the next song (target: at most 4 downloads' worth; the
// "unshared" run is one download per call, as before downloads were shared).
// The server runs in a child process, so its own copy of the body is not
// counted.

#include "tracks/track_download.h"

#include "base/runtime.h"
#include "decode/stream_buffer.h"
#include "navidrome/navidrome_client.h"
#include "support/http_test_server.h"
#include "tracks/track_source.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <random>
#include <signal.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/use_future.hpp>
#include <benchmark/benchmark.h>

namespace {

using namespace lumisong;

// A field of /proc/self/status in bytes ("VmRSS", "VmHWM").
std::uint64_t status_bytes(const std::string& field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field + ":", 0) == 0)
            return std::strtoull(line.c_str() + field.size() + 1, nullptr, 10) * 1024;
    }
    return 0;
}

// Starts the peak resident set again from the current one.
bool reset_peak() {
    std::ofstream refs("/proc/self/clear_refs");
    refs << "5";
    return static_cast<bool>(refs.flush());
}

struct ServerProcess {
    pid_t pid = -1;
    int stop_fd = -1;
    std::uint16_t port = 0;

    // Forks a child serving `size` bytes of audio-looking noise at every path,
    // `throttle` bytes every 25 ms when that is not 0.
    static ServerProcess start(std::size_t size, std::size_t throttle = 0) {
        int port_pipe[2], stop_pipe[2];
        if (pipe(port_pipe) != 0 || pipe(stop_pipe) != 0)
            std::abort();
        ServerProcess process;
        process.pid = fork();
        if (process.pid == 0) {
            close(port_pipe[0]);
            close(stop_pipe[1]);
            std::string body(size, '\0');
            std::mt19937 random(7);
            for (auto& byte : body)
                byte = static_cast<char>(random());
            body[0] = '\xff';
            body[1] = '\xfb';
            {
                testing::HttpTestServer server([&body, throttle](const testing::HttpRequest&) {
                    testing::HttpResponse response;
                    response.headers = {{"Content-Type", "audio/mpeg"}};
                    response.body = body;
                    response.throttle_bytes = throttle;
                    response.throttle_interval = std::chrono::milliseconds(throttle ? 25 : 0);
                    return response;
                });
                std::uint16_t port = server.port();
                (void)!write(port_pipe[1], &port, sizeof port);
                char byte;
                (void)!read(stop_pipe[0], &byte, 1); // until the parent closes its end
            }
            _exit(0);
        }
        close(port_pipe[1]);
        close(stop_pipe[0]);
        process.stop_fd = stop_pipe[1];
        if (read(port_pipe[0], &process.port, sizeof process.port) != sizeof process.port)
            std::abort();
        close(port_pipe[0]);
        return process;
    }

    void stop() {
        close(stop_fd);
        int status = 0;
        waitpid(pid, &status, 0);
    }
};

void BM_TrackDownloadPeakMemory(benchmark::State& state) {
    const std::size_t size = static_cast<std::size_t>(state.range(0)) << 20;
    auto server = ServerProcess::start(size);
    net::init_http_globally();
    auto client =
        NavidromeClient::create("http://127.0.0.1:" + std::to_string(server.port), "demo", "demo");
    if (!client) {
        state.SkipWithError("no client");
        server.stop();
        return;
    }
    std::string dir_pattern =
        (std::filesystem::temp_directory_path() / "lumisong-bench-XXXXXX").string();
    std::filesystem::path dir = mkdtemp(dir_pattern.data());
    Runtime runtime(2);

    double growth = 0;
    for (auto _ : state) {
        std::uint64_t before = status_bytes("VmRSS");
        if (!reset_peak()) {
            state.SkipWithError("cannot reset the peak resident set");
            break;
        }
        {
            auto buffer = StreamBuffer::create();
            auto done = asio::co_spawn(runtime.executor(),
                                       download_track(*client, "big", dir, dir / "big", buffer),
                                       asio::use_future);
            done.get();
            if (buffer->complete_len() != size)
                state.SkipWithError("download did not complete");
            // The largest growth counts: memory freed by one round may stay
            // resident and lower the next round's figure.
            growth = std::max(growth, static_cast<double>(status_bytes("VmHWM") - before));
        }
        std::filesystem::remove(dir / "big");
    }
    const double limit = 1.1 * static_cast<double>(size) + 256.0 * 1024;
    state.counters["track_MiB"] = static_cast<double>(size) / (1 << 20);
    state.counters["peak_growth_MiB"] = growth / (1 << 20);
    state.counters["growth_per_track_byte"] = growth / static_cast<double>(size);
    state.counters["within_limit"] = growth <= limit ? 1 : 0;

    std::filesystem::remove_all(dir);
    server.stop();
}

BENCHMARK(BM_TrackDownloadPeakMemory)->Arg(50)->Iterations(3)->Unit(benchmark::kMillisecond);

// Skipping through 20 uncached songs of 8 MiB, one a second, each sent at
// 2.5 MiB/s (a download takes 3.2 s). Each skip plays song i and prepares
// song i + 1, as player_play and the feeder do; the player and the prepared
// track hold their two buffers, earlier ones are let go. Arg 0: a download of
// its own per call; arg 1: the track source's shared, bounded downloads.
void BM_SkipThroughUncachedSongs(benchmark::State& state) {
    const bool shared = state.range(0) != 0;
    constexpr std::size_t size = 8u << 20;
    constexpr int songs = 20;
    auto server = ServerProcess::start(size, 64 * 1024);
    net::init_http_globally();
    std::string dir_pattern =
        (std::filesystem::temp_directory_path() / "lumisong-bench-XXXXXX").string();
    std::filesystem::path home = mkdtemp(dir_pattern.data());
    ::setenv("XDG_CACHE_HOME", home.c_str(), 1);
    auto client =
        NavidromeClient::create("http://127.0.0.1:" + std::to_string(server.port), "demo", "demo");
    if (!client) {
        state.SkipWithError("no client");
        server.stop();
        return;
    }
    SignedInClient signed_in;
    signed_in.replace(*client);
    Runtime runtime(4);

    double growth = 0;
    for (auto _ : state) {
        std::filesystem::remove_all(home);
        std::uint64_t before = status_bytes("VmRSS");
        if (!reset_peak()) {
            state.SkipWithError("cannot reset the peak resident set");
            break;
        }
        auto fetch = [&](const std::string& id) {
            if (!shared) {
                auto buffer = StreamBuffer::create();
                asio::co_spawn(runtime.executor(),
                               download_track(*client, id, std::nullopt, std::nullopt, buffer),
                               asio::detached);
                return buffer;
            }
            auto sourced =
                asio::co_spawn(runtime.executor(), track_source(signed_in, id), asio::use_future)
                    .get();
            return sourced ? *sourced : std::shared_ptr<StreamBuffer>();
        };
        std::shared_ptr<StreamBuffer> playing, prepared;
        for (int i = 0; i < songs; ++i) {
            playing = fetch("song" + std::to_string(i));
            prepared = fetch("song" + std::to_string(i + 1));
            std::this_thread::sleep_for(std::chrono::seconds(1));
            growth = std::max(growth, static_cast<double>(status_bytes("VmHWM") - before));
        }
        playing.reset();
        prepared.reset();
        growth = std::max(growth, static_cast<double>(status_bytes("VmHWM") - before));
    }
    const double one = 1.1 * static_cast<double>(size) + 256.0 * 1024;
    state.counters["peak_growth_MiB"] = growth / (1 << 20);
    state.counters["downloads_worth"] = growth / one;
    state.counters["within_4"] = growth <= 4 * one ? 1 : 0;
    server.stop();
    std::filesystem::remove_all(home);
}

BENCHMARK(BM_SkipThroughUncachedSongs)
    ->ArgName("shared")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kSecond);

} // namespace

BENCHMARK_MAIN();
