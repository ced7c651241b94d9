// The engine's costs through the manual output device:
//
//   build/bench/bench/bench_player_bench
//
// - PlaybackCpu/<file>: CPU time of the whole process (decoding, equaliser,
//   visualiser ring, conversion and mixing, the audio thread's cycles) per
//   second of audio pulled; cpu_ms_per_audio_s is the figure (target: 20).
// - PlayToFirstFrame/<file>: wall time from Player::play of a complete
//   buffer to the first pull that carries the track's frames, with the
//   previous track playing (target: 100 ms; worst_ms is the slowest).

#include "audio_out/audio_output_manual.h"
#include "player/player.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <ctime>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

namespace {

using namespace lumisong;
using namespace std::chrono_literals;

const char* const bench_files[] = {"bench_320.mp3", "bench.m4a", "bench.flac"};
constexpr std::size_t rate = 44100;
constexpr std::size_t pull_frames = 1024; // one device callback's worth

const std::vector<std::uint8_t>& file_bytes(const std::string& name) {
    static std::map<std::string, std::vector<std::uint8_t>> cache;
    auto& bytes = cache[name];
    if (bytes.empty()) {
        std::ifstream file(std::string(LUMISONG_FIXTURE_DIR) + "/audio/" + name, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(file), {});
    }
    return bytes;
}

double process_cpu_seconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

bool wait_for_plays(const Player& player, std::uint32_t plays) {
    const auto limit = std::chrono::steady_clock::now() + 10s;
    while (player.status().plays < plays) {
        if (std::chrono::steady_clock::now() > limit)
            return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

void PlaybackCpu(benchmark::State& state) {
    const std::string name = bench_files[state.range(0)];
    state.SetLabel(name);
    auto output = std::make_shared<platform::ManualAudioOutput>(platform::AudioFormat{rate, 2});
    auto player = Player::start({.output = output});
    if (!player) {
        state.SkipWithError(player.error().text.c_str());
        return;
    }
    // The equaliser on with every band moved, so that it filters.
    const std::array<float, 10> gains = {3, -2, 4, -1, 2, 5, -3, 1, 2, -4};
    player->set_eq(gains, true);
    std::uint32_t plays = 0;
    double cpu = 0;
    std::size_t audio_seconds = 0;
    for (auto _ : state) {
        // 60 s per track: a fresh one every 50 s of audio, not timed.
        if (audio_seconds % 50 == 0) {
            state.PauseTiming();
            player->play(StreamBuffer::from_bytes(file_bytes(name)), false);
            const bool started = wait_for_plays(*player, ++plays);
            state.ResumeTiming();
            if (!started) {
                state.SkipWithError("the track did not start");
                return;
            }
        }
        const double before = process_cpu_seconds();
        for (std::size_t done = 0; done < rate; done += pull_frames)
            benchmark::DoNotOptimize(output->pull(std::min(pull_frames, rate - done)));
        cpu += process_cpu_seconds() - before;
        ++audio_seconds;
    }
    state.counters["cpu_ms_per_audio_s"] = cpu * 1000.0 / static_cast<double>(audio_seconds);
}

void PlayToFirstFrame(benchmark::State& state) {
    const std::string name = bench_files[state.range(0)];
    state.SetLabel(name);
    auto output = std::make_shared<platform::ManualAudioOutput>(platform::AudioFormat{rate, 2});
    auto player = Player::start({.output = output});
    if (!player) {
        state.SkipWithError(player.error().text.c_str());
        return;
    }
    std::uint32_t plays = 0;
    double worst = 0;
    for (auto _ : state) {
        auto buffer = StreamBuffer::from_bytes(file_bytes(name));
        ++plays;
        const auto start = std::chrono::steady_clock::now();
        player->play(std::move(buffer), false);
        // Pulls as a device would until the new track's output gives frames
        // (the status shows the Play in the cycle that opened that output).
        while (true) {
            output->pull(64);
            if (output->last_pull_from_sources() > 0 && player->status().plays == plays)
                break;
        }
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        worst = std::max(worst, seconds);
        state.SetIterationTime(seconds);
        output->pull(rate / 2); // the track plays a while before the next Play
    }
    state.counters["worst_ms"] = worst * 1000.0;
}

} // namespace

BENCHMARK(PlaybackCpu)->DenseRange(0, 2)->Iterations(100)->Unit(benchmark::kMillisecond);
BENCHMARK(PlayToFirstFrame)
    ->DenseRange(0, 2)
    ->Iterations(30)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
