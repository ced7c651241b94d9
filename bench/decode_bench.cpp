// Decoding, equaliser and visualiser costs, and FFmpeg's own command-line
// decoder on the same files in the same run for comparison.
//
//   build/bench/bench/bench_decode_bench
//
// prints the Google Benchmark table, then per file the ratio of our decode
// time to `ffmpeg -threads 1 -i FILE -f null -` (the whole process, and the
// time ffmpeg itself reports with -benchmark, which leaves out start-up).

#include "decode/track_decoder.h"
#include "player/eq_source.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

namespace {

using namespace lumisong;

const char* const bench_files[] = {"bench_320.mp3", "bench.m4a", "bench.flac"};
constexpr double bench_seconds = 60.0; // every bench file holds 60 s of 44.1 kHz stereo

std::string fixture_path(const std::string& name) {
    return std::string(LUMISONG_FIXTURE_DIR) + "/audio/" + name;
}

const std::vector<std::uint8_t>& file_bytes(const std::string& name) {
    static std::map<std::string, std::vector<std::uint8_t>> cache;
    auto& bytes = cache[name];
    if (bytes.empty()) {
        std::ifstream file(fixture_path(name), std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(file), {});
    }
    return bytes;
}

// A cached track: its buffer is complete from the start.
std::shared_ptr<StreamBuffer> complete_buffer(const std::string& name) {
    return StreamBuffer::from_bytes(file_bytes(name));
}

std::unique_ptr<TrackDecoder> open_complete(benchmark::State& state,
                                            const std::shared_ptr<StreamBuffer>& buffer) {
    auto decoder = TrackDecoder::open(std::make_unique<StreamReader>(buffer));
    if (!decoder) {
        state.SkipWithError(decoder.error().text.c_str());
        return nullptr;
    }
    return std::move(*decoder);
}

void audio_counter(benchmark::State& state, double seconds_per_iteration) {
    // An inverted rate: milliseconds of CPU time per second of audio (the
    // table prints it with an "s" after it).
    state.counters["ms_per_audio_s"] =
        benchmark::Counter(double(state.iterations()) * seconds_per_iteration / 1000.0,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Open and decode to the end from a complete buffer (a cached track).
void BM_Decode(benchmark::State& state, std::string name) {
    auto buffer = complete_buffer(name);
    std::size_t frames = 0;
    for (auto _ : state) {
        auto decoder = open_complete(state, buffer);
        if (!decoder)
            return;
        frames = 0;
        do {
            frames += decoder->samples_left() / decoder->channel_count();
            benchmark::DoNotOptimize(decoder->samples().data());
        } while (decoder->refill());
    }
    state.counters["frames"] = double(frames);
    audio_counter(state, bench_seconds);
}

// What the output pulls: decode, the equaliser on (every band in use) and
// the visualiser tap, in 10 ms blocks.
void BM_DecodeEqViz(benchmark::State& state, std::string name) {
    auto ring = std::make_shared<VizRing>();
    auto eq = std::make_shared<EqSettings>();
    eq->set(EqGains{3, -2, 5, 1, -4, 6, 2, -1, 4, -3}, true);
    auto tap = std::make_shared<std::atomic<bool>>(true);
    std::vector<std::int16_t> block(441 * 2);
    auto buffer = complete_buffer(name);
    for (auto _ : state) {
        auto decoder = open_complete(state, buffer);
        if (!decoder)
            return;
        EqSource source(std::move(decoder), ring, tap, eq);
        while (source.read(block) > 0)
            benchmark::DoNotOptimize(block.data());
    }
    audio_counter(state, bench_seconds);
}

void BM_VizSpectrum(benchmark::State& state) {
    VizRing ring;
    std::vector<float> noise(VizRing::capacity);
    std::uint32_t seed = 1;
    for (float& sample : noise) {
        seed = seed * 1664525u + 1013904223u;
        sample = float(seed >> 8) / float(1 << 24) * 2.0f - 1.0f;
    }
    ring.push(noise);
    auto bands = static_cast<std::uint32_t>(state.range(0));
    for (auto _ : state)
        benchmark::DoNotOptimize(ring.spectrum(bands));
}

void BM_VizSamples(benchmark::State& state) {
    VizRing ring;
    ring.push(std::vector<float>(VizRing::capacity, 0.25f));
    for (auto _ : state)
        benchmark::DoNotOptimize(ring.samples());
}

struct CliTime {
    double process_s = 0;   // the whole ffmpeg process
    double reported_s = -1; // ffmpeg's own -benchmark rtime
};

CliTime run_ffmpeg(const std::string& path) {
    std::string command =
        "ffmpeg -nostdin -hide_banner -benchmark -threads 1 -i '" + path + "' -f null - 2>&1";
    auto start = std::chrono::steady_clock::now();
    CliTime time;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        std::array<char, 512> line{};
        while (fgets(line.data(), line.size(), pipe)) {
            if (const char* at = std::strstr(line.data(), "rtime="))
                time.reported_s = std::atof(at + 6);
        }
        pclose(pipe);
    }
    time.process_s =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return time;
}

// The reference: FFmpeg's command-line decoder, one thread, to a null output.
void BM_FfmpegCli(benchmark::State& state, std::string name) {
    double reported = 0;
    for (auto _ : state) {
        auto time = run_ffmpeg(fixture_path(name));
        state.SetIterationTime(time.process_s);
        reported += time.reported_s;
    }
    state.counters["reported_s"] = reported / double(state.iterations());
}

// Keeps the fastest run of each benchmark, for the comparison at the end.
class Collector : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& run : runs) {
            if (run.run_type != Run::RT_Iteration)
                continue;
            const std::string& name = run.run_name.function_name;
            keep_fastest(best, name, run.real_accumulated_time / double(run.iterations));
            if (auto counter = run.counters.find("reported_s"); counter != run.counters.end())
                keep_fastest(reported, name, counter->second.value);
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> best;     // seconds
    std::map<std::string, double> reported; // seconds

private:
    static void keep_fastest(std::map<std::string, double>& into, const std::string& name,
                             double seconds) {
        auto [it, fresh] = into.try_emplace(name, seconds);
        if (!fresh)
            it->second = std::min(it->second, seconds);
    }
};

} // namespace

int main(int argc, char** argv) {
    for (const char* file : bench_files) {
        benchmark::RegisterBenchmark(("BM_Decode/" + std::string(file)).c_str(), BM_Decode, file)
            ->Unit(benchmark::kMillisecond)
            ->Repetitions(10)
            ->Iterations(1);
        benchmark::RegisterBenchmark(("BM_FfmpegCli/" + std::string(file)).c_str(), BM_FfmpegCli,
                                     file)
            ->Unit(benchmark::kMillisecond)
            ->UseManualTime()
            ->Repetitions(10)
            ->Iterations(1);
        benchmark::RegisterBenchmark(("BM_DecodeEqViz/" + std::string(file)).c_str(),
                                     BM_DecodeEqViz, file)
            ->Unit(benchmark::kMillisecond)
            ->Iterations(3);
    }
    benchmark::RegisterBenchmark("BM_VizSpectrum", BM_VizSpectrum)
        ->Arg(72)
        ->Arg(256)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("BM_VizSamples", BM_VizSamples)->Unit(benchmark::kMicrosecond);

    benchmark::Initialize(&argc, argv);
    Collector collector;
    benchmark::RunSpecifiedBenchmarks(&collector);

    std::printf("\nDecode time against ffmpeg -threads 1 -f null (fastest of 10; limit 1.25):\n");
    for (const char* file : bench_files) {
        auto ours = collector.best.find("BM_Decode/" + std::string(file));
        auto cli = collector.best.find("BM_FfmpegCli/" + std::string(file));
        if (ours == collector.best.end() || cli == collector.best.end())
            continue;
        double reported = collector.reported["BM_FfmpegCli/" + std::string(file)];
        std::printf("  %-14s ours %7.1f ms  ffmpeg process %7.1f ms (ratio %.2f)  "
                    "ffmpeg -benchmark %7.1f ms (ratio %.2f)\n",
                    file, ours->second * 1e3, cli->second * 1e3, ours->second / cli->second,
                    reported * 1e3, reported > 0 ? ours->second / reported : 0.0);
    }
    benchmark::Shutdown();
    return 0;
}
