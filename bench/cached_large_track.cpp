// A large cached track against the same track streamed, in the same run:
// the time from player_play to the first frame at a manual device, and the
// growth of the process's peak resident set from the play until the song has
// played out (pulled as fast as the engine decodes). The track is a FLAC of
// about 200 MB (24-bit, 192 kHz, stereo noise, which FLAC barely shrinks),
// made with ffmpeg when the benchmark starts and removed at its end.
//
// Targets: cached first audio at most 1.0 x the streamed one
// (first_audio_ratio), cached growth at most 64 MiB (cached_growth_MiB).
// The server runs in a child process, so its copy of the file is not
// counted; the streamed growth holds the whole downloaded track.

#include "app/app_state.h"
#include "audio_out/audio_output_manual.h"
#include "player/player.h"
#include "support/command_caller.h"
#include "support/temp_dir.h"
#include "support/test_music_server.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <signal.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <benchmark/benchmark.h>

namespace {

using namespace lumisong;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr const char* song = "tr-1-3"; // streams tone.flac, swapped for the large file
constexpr int seconds_of_noise = 170;  // about 200 MB of FLAC

// LUMISONG_FIXTURES when set, else the fixtures this build made.
fs::path fixtures() {
    const char* dir = std::getenv("LUMISONG_FIXTURES");
    return dir ? fs::path(dir) : fs::path(LUMISONG_FIXTURE_DIR);
}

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

bool eventually(const std::function<bool()>& done, std::chrono::seconds limit = 120s) {
    auto deadline = Clock::now() + limit;
    while (!done()) {
        if (Clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// The test music server in a child process, forked before any thread starts.
struct ServerProcess {
    pid_t pid = -1;
    int stop_fd = -1;
    std::uint16_t port = 0;

    static std::optional<ServerProcess> start(const fs::path& library) {
        int port_pipe[2], stop_pipe[2];
        if (pipe(port_pipe) != 0 || pipe(stop_pipe) != 0)
            return std::nullopt;
        ServerProcess process;
        process.pid = fork();
        if (process.pid == 0) {
            close(port_pipe[0]);
            close(stop_pipe[1]);
            {
                testing::TestMusicServerOptions options;
                options.fixtures = library;
                testing::TestMusicServer server(options);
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
        bool told = read(port_pipe[0], &process.port, sizeof process.port) == sizeof process.port;
        close(port_pipe[0]);
        if (!told) {
            process.stop();
            return std::nullopt;
        }
        return process;
    }

    void stop() {
        close(stop_fd);
        int status = 0;
        waitpid(pid, &status, 0);
    }
};

struct Rig {
    testing::TempDir home{"lumisong-bench"};
    fs::path library = home / "fixtures";
    fs::path track = library / "library" / "tracks" / "tone.flac";
    std::optional<ServerProcess> server;
    std::shared_ptr<platform::ManualAudioOutput> output =
        std::make_shared<platform::ManualAudioOutput>();
    std::optional<testing::CommandCaller> caller;
    std::string error;

    Rig() {
        ::setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);
        std::error_code failed;
        fs::create_directories(library, failed);
        if (!failed)
            fs::copy(fixtures() / "library", library / "library", fs::copy_options::recursive,
                     failed);
        if (failed) {
            error = "no fixtures in " + fixtures().native() + " (build the fixtures target)";
            return;
        }
        fs::remove(track, failed);
        // Two channels of independent noise at 24 bits: FLAC keeps it near
        // its raw size.
        std::string noise =
            "anoisesrc=r=192000:a=0.5:c=white:d=" + std::to_string(seconds_of_noise);
        std::string make = "ffmpeg -v error -y -filter_complex '" + noise + ":seed=1[a];" + noise +
                           ":seed=2[b];[a][b]amerge=inputs=2,aformat=sample_fmts=s32' -c:a flac "
                           "-compression_level 0 -bits_per_raw_sample 24 '" +
                           track.native() + "'";
        if (std::system(make.c_str()) != 0 || !fs::exists(track)) {
            error = "ffmpeg could not make the large FLAC";
            return;
        }
        server = ServerProcess::start(library);
        if (!server) {
            error = "the server did not start";
            return;
        }
        caller.emplace();
        PlayerOptions player_options;
        player_options.output = output;
        if (auto started = start_player(caller->state(), std::move(player_options)); !started) {
            error = started.error().text;
            return;
        }
        auto login = caller->call("nd_login",
                                  {{"server", "http://127.0.0.1:" + std::to_string(server->port)},
                                   {"username", "demo"},
                                   {"password", "demo"}});
        if (!login.ok)
            error = "sign-in failed: " + login.text;
    }

    fs::path cached() const { return home / "cache" / LUMISONG_APP_ID / "tracks" / song; }

    bool stop() {
        if (!caller->call("player_stop").ok)
            return false;
        return eventually([&] { return !caller->state().player.status().active; });
    }

    struct Round {
        double first_audio = 0; // seconds
        double growth = 0;      // bytes
        std::string error;
    };

    // Plays the song from a stopped engine to its end.
    Round play() {
        Round round;
        if (!stop()) {
            round.error = "the engine did not stop";
            return round;
        }
        caller->state().prepared_next.replace(std::nullopt);
        const auto status = caller->state().player.status();
        const std::uint64_t before = status_bytes("VmRSS");
        if (!reset_peak()) {
            round.error = "cannot reset the peak resident set";
            return round;
        }
        const auto start = Clock::now();
        auto answer = caller->call("player_play", {{"songId", song}, {"fade", false}});
        if (!answer.ok) {
            round.error = answer.text;
            return round;
        }
        while (true) {
            output->pull(64);
            if (output->last_pull_from_sources() > 0 &&
                caller->state().player.status().plays == status.plays + 1)
                break;
        }
        round.first_audio = std::chrono::duration<double>(Clock::now() - start).count();
        // Plays out: pulls until the song has ended.
        while (caller->state().player.status().ended == status.ended)
            output->pull(48000);
        round.growth =
            static_cast<double>(status_bytes("VmHWM") - std::min(before, status_bytes("VmHWM")));
        return round;
    }
};

Rig& rig() {
    static Rig* shared = new Rig(); // kept to the end: detached downloads may still run
    return *shared;
}

void BM_LargeCachedTrackAgainstStreamed(benchmark::State& state) {
    Rig& r = rig();
    if (!r.error.empty()) {
        state.SkipWithError(r.error.c_str());
        return;
    }
    const double size = static_cast<double>(fs::file_size(r.track));
    double streamed_first = 0, cached_first = 0;
    double streamed_growth = 0, cached_growth = 0;
    for (auto _ : state) {
        // Cached first, so that memory the streamed round freed does not
        // hide the cached round's own.
        std::error_code failed;
        fs::create_directories(r.cached().parent_path(), failed);
        fs::copy_file(r.track, r.cached(), fs::copy_options::overwrite_existing, failed);
        if (failed) {
            state.SkipWithError("cannot put the track in the cache");
            break;
        }
        auto cached = r.play();
        fs::remove(r.cached(), failed);
        auto streamed = r.play();
        for (const auto& round : {cached, streamed})
            if (!round.error.empty()) {
                state.SkipWithError(round.error.c_str());
                return;
            }
        // The download runs on into the cache; the next round waits for it.
        if (!eventually([&] { return fs::exists(r.cached()); })) {
            state.SkipWithError("the download never finished");
            break;
        }
        state.SetIterationTime(cached.first_audio);
        // The slowest start and the largest growth of the rounds count.
        streamed_first = std::max(streamed_first, streamed.first_audio);
        cached_first = std::max(cached_first, cached.first_audio);
        streamed_growth = std::max(streamed_growth, streamed.growth);
        cached_growth = std::max(cached_growth, cached.growth);
    }
    const double mib = 1 << 20;
    state.counters["track_MiB"] = size / mib;
    state.counters["streamed_first_ms"] = streamed_first * 1000.0;
    state.counters["cached_first_ms"] = cached_first * 1000.0;
    state.counters["first_audio_ratio"] = streamed_first > 0 ? cached_first / streamed_first : 0;
    state.counters["streamed_growth_MiB"] = streamed_growth / mib;
    state.counters["cached_growth_MiB"] = cached_growth / mib;
    state.counters["within_target"] =
        cached_first <= streamed_first && cached_growth <= 64 * mib ? 1 : 0;
}

BENCHMARK(BM_LargeCachedTrackAgainstStreamed)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    // The server's child is forked before the engine or the client start threads.
    rig();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    Rig& r = rig();
    if (r.caller)
        r.stop();
    if (r.server)
        r.server->stop();
    // The large files go; detached downloads and the rig's threads are left
    // as they are.
    std::error_code ignored;
    fs::remove_all(r.home.path(), ignored);
    std::_Exit(0);
}
