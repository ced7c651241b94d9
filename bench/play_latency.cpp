// Time from player_play to the first frame at the device: the command
// through the dispatcher, the track source (a download from the loopback
// test music server whose replies start after 20 ms, or the track cache),
// the audio thread's Play and the sink's decoding, up to the first pull of a
// manual device that carries the song's frames. The engine is stopped before
// each play, so no earlier song's frames count.
//
// Targets: uncached at most 250 ms (also an MP3 without ID3v2 and a
// throttled download), cached at most 100 ms. worst_ms is the slowest
// round, answer_ms the mean time until the command answered.
//
// The server's library is a copy of the test library with four songs
// swapped for the 60 s benchmark files (and a 40 s MP3 with a large ID3v2
// cover), so the decoder starts on a real-sized stream.

#include "app/app_state.h"
#include "audio_out/audio_output_manual.h"
#include "player/player.h"
#include "support/command_caller.h"
#include "support/temp_dir.h"
#include "support/test_music_server.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>

namespace {

using namespace lumisong;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// LUMISONG_FIXTURES when set, else the fixtures this build made.
fs::path fixtures() {
    const char* dir = std::getenv("LUMISONG_FIXTURES");
    return dir ? fs::path(dir) : fs::path(LUMISONG_FIXTURE_DIR);
}

struct Scenario {
    const char* label;
    const char* song;
    const char* file; // the library file it streams
    bool cached;
    // Bytes per 50 ms the server sends at most; 0: as fast as it can.
    std::size_t throttle = 0;
};

// Songs of the test library and the files they stream here.
const Scenario scenarios[] = {
    {"uncached mp3 (LAME tag, no ID3v2)", "tr-1-1", "gapless-1.mp3", false},
    {"uncached mp3 with a large ID3v2 cover", "tr-1-2", "gapless-2.mp3", false},
    {"uncached flac", "tr-1-3", "tone.flac", false},
    {"uncached m4a (moov at the end)", "tr-2-1", "tone.m4a", false},
    {"uncached mp3, throttled to 640 KiB/s", "tr-1-1", "gapless-1.mp3", false, 32 * 1024},
    // About the rate it plays at (320 kbit/s).
    {"uncached mp3, throttled to 40 KiB/s", "tr-1-1", "gapless-1.mp3", false, 2 * 1024},
    {"cached mp3", "tr-1-1", "gapless-1.mp3", true},
    {"cached flac", "tr-1-3", "tone.flac", true},
};

// Everything the rounds share, built once: a private cache home, the
// server, the dispatcher and the engine on a manual device.
struct Rig {
    testing::TempDir home{"lumisong-bench"};
    fs::path library = home / "fixtures";
    std::optional<testing::TestMusicServer> server;
    std::shared_ptr<platform::ManualAudioOutput> output =
        std::make_shared<platform::ManualAudioOutput>();
    std::optional<testing::CommandCaller> caller;
    std::string error;

    Rig() {
        // Before any thread reads the environment.
        ::setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);
        const fs::path audio = fixtures() / "audio";
        std::error_code failed;
        fs::create_directories(library, failed);
        if (!failed)
            fs::copy(fixtures() / "library", library / "library", fs::copy_options::recursive,
                     failed);
        const std::pair<const char*, const char*> swaps[] = {
            {"bench_320.mp3", "gapless-1.mp3"},
            {"long_id3.mp3", "gapless-2.mp3"},
            {"bench.flac", "tone.flac"},
            {"bench.m4a", "tone.m4a"},
        };
        for (auto [from, to] : swaps)
            if (!failed)
                fs::copy_file(audio / from, library / "library" / "tracks" / to,
                              fs::copy_options::overwrite_existing, failed);
        if (failed) {
            error = "no fixtures in " + fixtures().native() + " (build the fixtures target)";
            return;
        }

        testing::TestMusicServerOptions options;
        options.fixtures = library;
        server.emplace(options);
        caller.emplace();
        PlayerOptions player_options;
        player_options.output = output;
        if (auto started = start_player(caller->state(), std::move(player_options)); !started) {
            error = started.error().text;
            return;
        }
        auto login = caller->call(
            "nd_login",
            {{"server", server->base_url()}, {"username", "demo"}, {"password", "demo"}});
        if (!login.ok)
            error = "sign-in failed: " + login.text;
    }

    fs::path cached(const std::string& song) const {
        return home / "cache" / LUMISONG_APP_ID / "tracks" / song;
    }

    static bool eventually(const std::function<bool()>& done, std::chrono::seconds limit = 60s) {
        auto deadline = Clock::now() + limit;
        while (!done()) {
            if (Clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(1ms);
        }
        return true;
    }

    // Silences the engine: the next frames from sources are the new song's.
    bool stop() {
        if (!caller->call("player_stop").ok)
            return false;
        return eventually([&] { return !caller->state().player.status().active; });
    }
};

Rig& rig() {
    static Rig* shared = new Rig(); // kept to the end: detached downloads may still run
    return *shared;
}

void PlayToFirstFrame(benchmark::State& state) {
    const Scenario& scenario = scenarios[state.range(0)];
    state.SetLabel(scenario.label);
    Rig& r = rig();
    if (!r.error.empty()) {
        state.SkipWithError(r.error.c_str());
        return;
    }
    testing::Fault fault =
        scenario.throttle ? testing::Fault::throttled(scenario.throttle, 50ms) : testing::Fault{};
    // A download slower than the rounds runs on behind them (each round
    // removes the song's file before it plays, and its download takes a
    // minute to write it).
    const bool wait_for_download =
        !scenario.cached && (scenario.throttle == 0 || scenario.throttle >= 16 * 1024);
    fault.delay = 20ms;
    r.server->set_fault("stream", fault);
    // Nothing prepared: every play goes to the track source.
    r.caller->state().prepared_next.replace(std::nullopt);

    double worst = 0;
    double answered = 0;
    std::int64_t rounds = 0;
    for (auto _ : state) {
        if (scenario.cached) {
            if (!fs::exists(r.cached(scenario.song))) {
                fs::create_directories(r.cached(scenario.song).parent_path());
                fs::copy_file(r.library / "library" / "tracks" / scenario.file,
                              r.cached(scenario.song));
            }
        } else {
            fs::remove(r.cached(scenario.song));
        }
        if (!r.stop()) {
            state.SkipWithError("the engine did not stop");
            break;
        }
        const std::uint32_t plays = r.caller->state().player.status().plays + 1;

        const auto start = Clock::now();
        auto answer = r.caller->call("player_play", {{"songId", scenario.song}, {"fade", false}});
        const auto answer_time = Clock::now();
        if (!answer.ok) {
            state.SkipWithError(answer.text.c_str());
            break;
        }
        // Pulls as a device would until the new song's frames come (the
        // status shows the Play in the cycle that opened its output).
        while (true) {
            r.output->pull(64);
            if (r.output->last_pull_from_sources() > 0 &&
                r.caller->state().player.status().plays == plays)
                break;
        }
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        state.SetIterationTime(seconds);
        worst = std::max(worst, seconds);
        answered += std::chrono::duration<double>(answer_time - start).count();
        ++rounds;

        // The download runs on to the end and into the cache; the next
        // round starts without it.
        if (wait_for_download &&
            !Rig::eventually([&] { return fs::exists(r.cached(scenario.song)); })) {
            state.SkipWithError("the download never finished");
            break;
        }
    }
    r.server->clear_faults();
    state.counters["worst_ms"] = worst * 1000.0;
    state.counters["answer_ms"] = rounds ? answered * 1000.0 / static_cast<double>(rounds) : 0;
    const double limit = scenario.cached ? 0.100 : 0.250;
    state.counters["within_target"] = worst <= limit ? 1 : 0;
}

} // namespace

BENCHMARK(PlayToFirstFrame)
    ->DenseRange(0, 5)
    ->Iterations(5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(PlayToFirstFrame)
    ->DenseRange(6, 7)
    ->Iterations(20)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
