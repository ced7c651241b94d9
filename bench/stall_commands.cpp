// With the current song's download stalled before the song could open (the
// server sent 16 bytes, then nothing): how long the status takes to show the
// play asked for, and how long player_pause takes to show in the status.
// Target: at most 100 ms each. The engine plays on a manual output; an
// answer that takes more than 2 s counts as 2000 ms.

#include "audio_out/audio_output_manual.h"
#include "player/player.h"
#include "support/fixtures.h"

#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::vector<std::uint8_t> fixture(const char* name) {
    std::ifstream file(lumisong::testing::fixture_dir() / "audio" / name, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), {}};
}

// Milliseconds until `done` holds, at most 2000.
double ms_until(const std::function<bool()>& done) {
    const auto start = Clock::now();
    while (!done() && Clock::now() - start < 2s)
        std::this_thread::sleep_for(1ms);
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void BM_CommandsWhileTheSongsServerStalls(benchmark::State& state) {
    const auto tone = fixture("tone44s.wav");
    const auto mp3 = fixture("long_lame.mp3");
    if (tone.empty() || mp3.empty()) {
        state.SkipWithError(
            "needs the generated fixtures (build the project, or set LUMISONG_FIXTURES)");
        return;
    }
    double status_ms = 0, pause_ms = 0, worst = 0;
    for (auto _ : state) {
        auto output = std::make_shared<lumisong::platform::ManualAudioOutput>();
        lumisong::PlayerOptions options;
        options.output = output;
        auto player = lumisong::Player::start(options);
        player->play(lumisong::StreamBuffer::from_bytes(tone), false);
        ms_until([&] { return player->status().plays == 1; });

        auto stalled = lumisong::StreamBuffer::create();
        stalled->set_total_len(mp3.size());
        stalled->push(std::span(mp3).first(16));
        player->play(stalled, false, 5.0);
        const double shown = ms_until([&] { return player->status().position_secs == 5.0; });
        player->send(lumisong::PlayerCommand::Resume{});
        ms_until([&] { return !player->status().paused; });
        player->send(lumisong::PlayerCommand::Pause{});
        const double paused = ms_until([&] { return player->status().paused; });
        state.SetIterationTime((shown + paused) / 1000.0);
        status_ms += shown;
        pause_ms += paused;
        worst = std::max({worst, shown, paused});
        // Lets an engine that waits for the download go.
        stalled->fail();
    }
    const double rounds = static_cast<double>(state.iterations());
    state.counters["status_ms"] = status_ms / rounds;
    state.counters["pause_ms"] = pause_ms / rounds;
    state.counters["worst_ms"] = worst;
}

BENCHMARK(BM_CommandsWhileTheSongsServerStalls)
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
