// Costs of the lyrics and update checks that run on the runtime's threads:
// LRC parsing of a long synced text, and verifying a package's signature.
//
//   build/bench/bench/bench_lyrics_bench

#include "lyrics/lrc_parser.h"
#include "support/minisign_signer.h"
#include "update/updater_signature.h"

#include <string>

#include <benchmark/benchmark.h>

namespace {

using namespace lumisong;

// A long song's LRC: 400 timed lines, a few with two tags, and metadata.
std::string long_lrc() {
    std::string text = "[ar:Someone]\n[ti:Something]\n";
    for (int i = 0; i < 400; ++i) {
        int centis = i * 137;
        char tag[32];
        std::snprintf(tag, sizeof tag, "[%02d:%02d.%02d]", centis / 6000, (centis / 100) % 60,
                      centis % 100);
        text += tag;
        if (i % 10 == 0)
            text += "[59:00.00]";
        text += " a line of words with \xC3\xA9 and [brackets] in it\n";
    }
    return text;
}

void parse_lrc_text(benchmark::State& state) {
    std::string text = long_lrc();
    for (auto _ : state)
        benchmark::DoNotOptimize(lyrics::parse_lrc(text));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(parse_lrc_text);

void verify_package(benchmark::State& state) {
    static testing::MinisignSigner signer;
    std::string package(static_cast<std::size_t>(state.range(0)), 'x');
    auto key = platform::parse_minisign_public_key(signer.public_key_base64()).value();
    auto signature =
        platform::parse_minisign_signature(signer.sign(package, "version:1.0.0")).value();
    for (auto _ : state)
        benchmark::DoNotOptimize(platform::verify_minisign(key, signature, package));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * package.size()));
}
BENCHMARK(verify_package)->Arg(64 << 20)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
