// What the records cost on a large reply: a generated search3 reply of
// 10,000 songs (with the thirty-odd keys a Navidrome server sends per song)
// is parsed, its songs read into records and written back as the page's
// JSON text, beside nlohmann::json's bare parse and dump of the same bytes
// in the same run. The last line gives the ratio of the two.

#include "base/json_write.h"
#include "navidrome/payload_wrappers.h"
#include "navidrome/song.h"

#include <cstdio>
#include <map>
#include <string>
#include <utility>

#include <benchmark/benchmark.h>

namespace {

using lumisong::json::Value;

constexpr int song_count = 10'000;

std::string generated_reply() {
    std::string text = R"({"subsonic-response":{"status":"ok","version":"1.16.1",)"
                       R"("type":"navidrome","serverVersion":"0.53.3","openSubsonic":true,)"
                       R"("searchResult3":{"song":[)";
    for (int i = 0; i < song_count; ++i) {
        const std::string n = std::to_string(i);
        const std::string album = std::to_string(i / 12);
        if (i != 0)
            text += ',';
        text += R"({"id":"0f3a)" + n + R"(c9e1b2d4a6f8e0c2b4d6f8a0e2c4","parent":"a1b2)" + album +
                R"(","isDir":false,"title":"Song number )" + n +
                R"( \"live\" – Café","album":"Album )" + album + R"(","artist":"Artist )" +
                std::to_string(i % 97) + R"(","track":)" + std::to_string(i % 12 + 1) +
                R"(,"year":)" + std::to_string(1960 + i % 60) +
                R"(,"genre":"Rock","coverArt":"mf-0f3a)" + n + R"(_6410b3ce","size":)" +
                std::to_string(4'000'000 + i * 17) +
                R"(,"contentType":"audio/mpeg","suffix":"mp3","duration":)" +
                std::to_string(120 + i % 300) + R"(,"bitRate":320,"path":"Artist/Album )" + album +
                "/" + n + R"( - Song.mp3","playCount":)" + std::to_string(i % 40) +
                R"(,"discNumber":1,"created":"2023-03-14T17:51:22.112827504Z","albumId":"a1b2)" +
                album + R"(","artistId":"ar)" + std::to_string(i % 97) +
                R"(","type":"music","isVideo":false,"bpm":0,"comment":"","sortName":"song )" + n +
                R"(","mediaType":"song","musicBrainzId":"","genres":[{"name":"Rock"}],)"
                R"("replayGain":{"trackGain":-6.5,"albumGain":-7.1,"trackPeak":0.98},)"
                R"("channelCount":2,"samplingRate":44100,"bitDepth":16)";
        if (i % 5 == 0)
            text += R"(,"starred":"2023-03-27T09:45:27Z","userRating":4)";
        text += '}';
    }
    text += "]}}}";
    return text;
}

const std::string& reply() {
    static const std::string text = generated_reply();
    return text;
}

// The road of a song listing: parse the body, take the payload out of the
// envelope, read it as records, write the songs as the answer's text.
void records_decode_and_write(benchmark::State& state) {
    for (auto _ : state) {
        Value body = Value::parse(reply());
        Value payload = std::move(body["subsonic-response"]["searchResult3"]);
        auto result = lumisong::json::read<lumisong::Result3>(payload);
        if (!result) {
            state.SkipWithError(result.error().text.c_str());
            return;
        }
        std::string answer = lumisong::json::to_json_text(result->song);
        benchmark::DoNotOptimize(answer.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * reply().size()));
}

void nlohmann_parse_and_dump(benchmark::State& state) {
    for (auto _ : state) {
        Value body = Value::parse(reply());
        std::string text = body.dump();
        benchmark::DoNotOptimize(text.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * reply().size()));
}

// The two halves on their own, for where the time goes.
void nlohmann_parse_only(benchmark::State& state) {
    for (auto _ : state) {
        Value body = Value::parse(reply());
        benchmark::DoNotOptimize(&body);
    }
}

void records_read_only(benchmark::State& state) {
    const Value payload = Value::parse(reply())["subsonic-response"]["searchResult3"];
    for (auto _ : state) {
        auto result = lumisong::json::read<lumisong::Result3>(payload);
        benchmark::DoNotOptimize(&result);
    }
}

void records_write_only(benchmark::State& state) {
    const auto songs = lumisong::json::read<lumisong::Result3>(
                           Value::parse(reply())["subsonic-response"]["searchResult3"])
                           ->song;
    for (auto _ : state) {
        std::string answer = lumisong::json::to_json_text(songs);
        benchmark::DoNotOptimize(answer.data());
    }
}

// Remembers each benchmark's median CPU time per iteration for the ratio:
// CPU time and the median of several runs keep other load on the machine
// from swinging it.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& run : runs) {
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median" &&
                !run.error_occurred)
                m_seconds[run.run_name.function_name] = run.GetAdjustedCPUTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }

    double time_of(const std::string& name) const {
        auto found = m_seconds.find(name);
        return found == m_seconds.end() ? 0.0 : found->second;
    }

private:
    std::map<std::string, double> m_seconds;
};

} // namespace

int main(int argc, char** argv) {
    benchmark::RegisterBenchmark("records/decode_and_write", records_decode_and_write)
        ->Unit(benchmark::kMillisecond)
        ->Repetitions(5);
    benchmark::RegisterBenchmark("nlohmann/parse_and_dump", nlohmann_parse_and_dump)
        ->Unit(benchmark::kMillisecond)
        ->Repetitions(5);
    benchmark::RegisterBenchmark("nlohmann/parse_only", nlohmann_parse_only)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("records/read_only", records_read_only)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("records/write_only", records_write_only)
        ->Unit(benchmark::kMillisecond);
    // The reply is made, and the heap grown to hold its tree, before any
    // timing starts: otherwise the first benchmark's first iteration pays
    // for the page faults and the ratio swings by a factor of three.
    const std::size_t reply_size = reply().size();
    benchmark::DoNotOptimize(Value::parse(reply()).size());
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    const double records = reporter.time_of("records/decode_and_write");
    const double baseline = reporter.time_of("nlohmann/parse_and_dump");
    if (records > 0 && baseline > 0)
        std::printf("records decode+write / nlohmann parse+dump: %.2fx (%zu bytes, %d songs)\n",
                    records / baseline, reply_size, song_count);
    return 0;
}
