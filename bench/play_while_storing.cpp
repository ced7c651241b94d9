// The time from player_play to the first frame at a manual device of a
// cached song while a 200 MB track is being written into the track cache
// (the store a finished download makes, with its sync) and covers are being
// fetched and stored (eight at a time, as a grid loads), against the same
// play with nothing else on the disk, in the same run. Each round plays five
// times on the idle disk, then one play after another for as long as the
// write lasts; the means count.
//
// Target: busy_ratio (busy first audio over idle first audio) at most 1.3.

#include "app/app_state.h"
#include "art/art_scheme.h"
#include "audio_out/audio_output_manual.h"
#include "base/blocking_io.h"
#include "player/player.h"
#include "support/art_test_support.h"
#include "support/command_caller.h"
#include "support/temp_dir.h"
#include "support/test_music_server.h"
#include "tracks/track_cache.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include <asio/post.hpp>
#include <benchmark/benchmark.h>

namespace {

using namespace lumisong;
namespace lt = lumisong::testing;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr const char* song = "tr-1-3";
constexpr std::size_t large_track_bytes = 200u << 20;
constexpr int covers_in_flight = 8;

fs::path fixtures() {
    const char* dir = std::getenv("LUMISONG_FIXTURES");
    return dir ? fs::path(dir) : fs::path(LUMISONG_FIXTURE_DIR);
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

struct Rig {
    lt::TempDir home{"lumisong-bench"};
    std::optional<lt::TestMusicServer> server;
    std::shared_ptr<platform::ManualAudioOutput> output =
        std::make_shared<platform::ManualAudioOutput>();
    std::optional<lt::CommandCaller> caller;
    Runtime covers_runtime{2};
    std::vector<std::uint8_t> large_track = std::vector<std::uint8_t>(large_track_bytes);
    int next_cover = 0;
    std::string error;

    Rig() {
        ::setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);
        for (std::size_t i = 0; i < large_track.size(); ++i)
            large_track[i] = static_cast<std::uint8_t>((i * 2654435761u) >> 13);
        std::error_code failed;
        fs::create_directories(tracks(), failed);
        fs::copy_file(fixtures() / "library" / "tracks" / "tone.flac", tracks() / song,
                      fs::copy_options::overwrite_existing, failed);
        if (failed) {
            error = "no fixtures in " + fixtures().native() + " (build the fixtures target)";
            return;
        }
        server.emplace();
        std::string image = std::string("\xff\xd8\xff\xe0", 4) + std::string(30'000, 'j');
        server->set_fault("getCoverArt", lt::Fault::raw_body(image, "image/jpeg"));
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

    fs::path tracks() const { return home / "cache" / LUMISONG_APP_ID / "tracks"; }

    bool stop() {
        if (!caller->call("player_stop").ok)
            return false;
        return eventually([&] { return !caller->state().player.status().active; });
    }

    // Seconds from the play to its first frame, or a negative number.
    double play() {
        if (!stop())
            return -1;
        caller->state().prepared_next.replace(std::nullopt);
        const auto status = caller->state().player.status();
        const auto start = Clock::now();
        if (!caller->call("player_play", {{"songId", song}, {"fade", false}}).ok)
            return -1;
        while (true) {
            output->pull(64);
            if (output->last_pull_from_sources() > 0 &&
                caller->state().player.status().plays == status.plays + 1)
                break;
        }
        return std::chrono::duration<double>(Clock::now() - start).count();
    }

    // Plays one after another for as long as the large track is being
    // written and covers keep loading: the seconds to first audio of each
    // play begun before the write had ended (empty when none could be).
    std::vector<double> busy_plays() {
        std::atomic<bool> writing{false}, written{false};
        asio::post(blocking_io_runtime().executor(), [&] {
            writing = true;
            std::span<const std::uint8_t> whole(large_track);
            (void)store_track(tracks() / "large", std::span(&whole, 1));
            written = true;
        });
        std::atomic<bool> loading{true};
        std::atomic<int> in_flight{0}, stored{0};
        std::thread grid([&] {
            while (loading) {
                if (in_flight >= covers_in_flight) {
                    std::this_thread::sleep_for(100us);
                    continue;
                }
                ++in_flight;
                spawn_art_request(
                    covers_runtime.executor(), caller->state().client,
                    "art://localhost/c-" + std::to_string(next_cover++),
                    std::make_unique<lt::PromiseResponder>(std::promise<ArtResponse>()),
                    art_cache_budget, [&] {
                        ++stored;
                        --in_flight;
                    });
            }
        });
        std::vector<double> plays;
        if (eventually([&] { return writing && stored >= covers_in_flight; })) {
            while (!written) {
                double seconds = play();
                if (seconds < 0) {
                    plays.clear();
                    break;
                }
                plays.push_back(seconds);
            }
        }
        loading = false;
        grid.join();
        if (!eventually([&] { return written && in_flight == 0; }))
            plays.clear();
        return plays;
    }
};

Rig& rig() {
    static Rig* shared = new Rig(); // kept to the end: detached work may still run
    return *shared;
}

void BM_CachedPlayWhileTheDiskIsBusy(benchmark::State& state) {
    Rig& r = rig();
    if (!r.error.empty()) {
        state.SkipWithError(r.error.c_str());
        return;
    }
    double idle = 0, busy = 0, slowest_busy = 0;
    int idle_plays = 0, busy_count = 0;
    for (auto _ : state) {
        for (int i = 0; i < 5; ++i) {
            double seconds = r.play();
            if (seconds < 0) {
                state.SkipWithError("a play did not start");
                return;
            }
            idle += seconds;
            ++idle_plays;
        }
        auto plays = r.busy_plays();
        if (plays.empty()) {
            state.SkipWithError("no play was made while the large track was written");
            return;
        }
        double round = 0;
        for (double seconds : plays) {
            round += seconds;
            slowest_busy = std::max(slowest_busy, seconds);
        }
        state.SetIterationTime(round / static_cast<double>(plays.size()));
        busy += round;
        busy_count += static_cast<int>(plays.size());
    }
    idle /= idle_plays;
    busy /= busy_count;
    state.counters["busy_plays"] = busy_count;
    state.counters["idle_first_ms"] = idle * 1000.0;
    state.counters["busy_first_ms"] = busy * 1000.0;
    state.counters["slowest_busy_ms"] = slowest_busy * 1000.0;
    state.counters["busy_ratio"] = idle > 0 ? busy / idle : 0;
    state.counters["within_target"] = idle > 0 && busy <= 1.3 * idle ? 1 : 0;
}

BENCHMARK(BM_CachedPlayWhileTheDiskIsBusy)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    rig();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    Rig& r = rig();
    if (r.caller)
        r.stop();
    std::error_code ignored;
    fs::remove_all(r.home.path(), ignored);
    std::_Exit(0);
}
