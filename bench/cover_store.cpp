// Covers fetched through the art scheme into a cover folder that already
// holds 50,000 copies, against the same into an empty folder, in the same
// run: the time per cover from the request to the end of its store (and of
// any prune it starts), one cover after another, 200 new covers a round.
// The first cover of a round, which finds the folder's total by listing it
// once, is timed apart (first_cover_ms).
//
// Target: full_ratio (time per cover in the full folder over the same in
// the empty one) at most 1.2.

#include "art/art_scheme.h"
#include "base/runtime.h"
#include "support/art_test_support.h"
#include "support/temp_dir.h"
#include "support/test_music_server.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>

#include <benchmark/benchmark.h>

namespace {

using namespace lumisong;
namespace lt = lumisong::testing;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int covers_per_round = 200;
constexpr int copies_in_full_folder = 50'000;
constexpr std::size_t cover_bytes = 30'000;   // a real grid cover
constexpr std::size_t old_copy_bytes = 2'000; // 100 MB of copies: far under budget

struct Rig {
    lt::TempDir home{"lumisong-bench"};
    lt::TestMusicServer server;
    SignedInClient client;
    Runtime runtime{4};
    int round = 0;
    std::string error;

    Rig() {
        auto signed_in = NavidromeClient::create(server.base_url(), "demo", "demo");
        if (!signed_in) {
            error = "no client";
            return;
        }
        client.replace(std::move(*signed_in));
        // Every cover id gets an image of its own size.
        std::string image = std::string("\xff\xd8\xff\xe0", 4) + std::string(cover_bytes - 4, 'j');
        server.set_fault("getCoverArt", lt::Fault::raw_body(image, "image/jpeg"));

        fs::path full = art_folder("full");
        std::error_code failed;
        fs::create_directories(full, failed);
        const std::string copy =
            std::string("\xff\xd8\xff\xe0", 4) + std::string(old_copy_bytes, 'o');
        for (int i = 0; i < copies_in_full_folder && !failed; ++i) {
            std::ofstream out(
                full / ("al-" + std::to_string(i / 4) + "_" + std::to_string(64 << (i % 4))),
                std::ios::binary);
            out << copy;
            if (!out)
                error = "cannot fill the full folder";
        }
    }

    fs::path art_folder(const std::string& name) const {
        return home / name / LUMISONG_APP_ID / "art";
    }

    struct Timing {
        double answer = 0; // seconds from the request to its answer
        double stored = 0; // seconds from the request to the end of its store
        bool ok = true;
    };

    Timing one(const std::string& id) {
        std::promise<ArtResponse> promise;
        auto answered = promise.get_future();
        std::promise<void> done;
        auto stored = done.get_future();
        const auto start = Clock::now();
        spawn_art_request(runtime.executor(), client, "art://localhost/" + id,
                          std::make_unique<lt::PromiseResponder>(std::move(promise)),
                          art_cache_budget, [&done] { done.set_value(); });
        Timing timing;
        auto answer = answered.get();
        timing.answer = std::chrono::duration<double>(Clock::now() - start).count();
        stored.wait();
        timing.stored = std::chrono::duration<double>(Clock::now() - start).count();
        timing.ok = answer.status == 200;
        return timing;
    }

    struct Round {
        double first = 0, answer = 0, stored = 0; // seconds per cover
        bool ok = true;
    };

    // The covers of one round into the cache home `name`.
    Round covers(const std::string& name) {
        ::setenv("XDG_CACHE_HOME", (home / name).c_str(), 1);
        const std::string prefix = "r" + std::to_string(round) + "-" + name + "-";
        Round result;
        auto first = one(prefix + "first");
        result.first = first.stored;
        result.ok = first.ok;
        for (int i = 0; i < covers_per_round; ++i) {
            auto timing = one(prefix + std::to_string(i));
            result.answer += timing.answer / covers_per_round;
            result.stored += timing.stored / covers_per_round;
            result.ok = result.ok && timing.ok;
        }
        return result;
    }
};

Rig& rig() {
    static Rig* shared = new Rig();
    return *shared;
}

void BM_CoversIntoAFullFolderAgainstAnEmptyOne(benchmark::State& state) {
    Rig& r = rig();
    if (!r.error.empty()) {
        state.SkipWithError(r.error.c_str());
        return;
    }
    double empty = 0, full = 0, empty_answer = 0, full_answer = 0, first = 0;
    for (auto _ : state) {
        ++r.round;
        // A new empty folder every round; the full one keeps its 50,000.
        auto e = r.covers("empty-" + std::to_string(r.round));
        auto f = r.covers("full");
        if (!e.ok || !f.ok) {
            state.SkipWithError("a cover was not served");
            return;
        }
        state.SetIterationTime(f.stored * covers_per_round);
        empty += e.stored;
        full += f.stored;
        empty_answer += e.answer;
        full_answer += f.answer;
        first = std::max(first, f.first);
    }
    const double rounds = static_cast<double>(state.iterations());
    state.counters["empty_per_cover_ms"] = empty / rounds * 1000.0;
    state.counters["full_per_cover_ms"] = full / rounds * 1000.0;
    state.counters["full_ratio"] = empty > 0 ? full / empty : 0;
    state.counters["answer_ratio"] = empty_answer > 0 ? full_answer / empty_answer : 0;
    state.counters["first_cover_ms"] = first * 1000.0;
    state.counters["within_target"] = empty > 0 && full <= 1.2 * empty ? 1 : 0;
}

BENCHMARK(BM_CoversIntoAFullFolderAgainstAnEmptyOne)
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
    std::error_code ignored;
    fs::remove_all(rig().home.path(), ignored);
    std::_Exit(0);
}
