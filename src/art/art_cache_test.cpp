#include "art/art_cache.h"
#include "support/art_test_support.h"

#include <algorithm>
#include <unistd.h>

#include <gtest/gtest.h>

namespace lumisong {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::system_clock;
using testing::CacheHome;

const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + "pixels";

TEST(ArtCache, FreshForLessThanOneDay) {
    const Clock::time_point now = Clock::time_point(1'700'000'000s) + 250ms;
    struct Case {
        const char* name;
        Clock::duration age; // now - modified
        bool fresh;
    };
    const Case cases[] = {
        {"just written", 0s, true},
        {"an hour", 1h, true},
        {"86,399 seconds", 86'399s, true},
        {"fractions are dropped", 86'399s + 999ms, true},
        {"exactly one day", 86'400s, false},
        {"a week", 24h * 7, false},
        {"a nanosecond in the future", -1ns, false},
        {"an hour in the future", -1h, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(cover_is_fresh(now - c.age, now), c.fresh);
    }
}

TEST(ArtCache, FolderFileNameAndFallback) {
    CacheHome home;
    EXPECT_EQ(cover_cache_file("al-12", 300), home.art() / "al-12_300");
    EXPECT_TRUE(std::filesystem::is_directory(home.art()));
    EXPECT_EQ(cover_cache_file("al-12", 0), home.art() / "al-12_0");

    home.block(false);
    auto fallback = cover_cache_file("al-12", 64);
    EXPECT_EQ(fallback, home.tmp() / "lumisong-art" / "al-12_64");
    struct stat info {};
    ASSERT_EQ(lstat((home.tmp() / "lumisong-art").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    home.block(true);
    EXPECT_EQ(cover_cache_file("al-12", 64), std::nullopt);
}

TEST(ArtCache, ReadsOnlyFreshImagesWithoutFollowingLinks) {
    CacheHome home;
    auto folder = home.art();
    std::filesystem::create_directories(folder);
    auto file = [&](const char* name) { return folder / name; };

    testing::write_file(file("fresh_300"), png);
    testing::write_file(file("stale_300"), png);
    ASSERT_TRUE(testing::set_modified(file("stale_300"), -86'400s - 60s));
    testing::write_file(file("future_300"), png);
    ASSERT_TRUE(testing::set_modified(file("future_300"), 3600s));
    testing::write_file(file("text_300"), R"({"subsonic-response":{"status":"failed"}})");
    testing::write_file(file("empty_300"), "");
    testing::write_file(home.root() / "elsewhere", png);
    std::filesystem::create_symlink(home.root() / "elsewhere", file("link_300"));
    std::filesystem::create_directory(file("folder_300"));

    const auto now = Clock::now();
    EXPECT_EQ(read_fresh_cover(file("fresh_300"), now), png);
    for (const char* name : {"stale_300", "future_300", "text_300", "empty_300", "link_300",
                             "folder_300", "missing_300"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(read_fresh_cover(file(name), now), std::nullopt);
    }
}

TEST(ArtCache, StoreReplacesWholeAndLeavesNoTemporaryFile) {
    CacheHome home;
    auto target = *cover_cache_file("al-1", 300);
    ASSERT_TRUE(store_cover(target, png));
    EXPECT_EQ(testing::file_text(target), png);
    ASSERT_TRUE(store_cover(target, "\xff\xd8\xff new"));
    EXPECT_EQ(testing::file_text(target), "\xff\xd8\xff new");
    EXPECT_EQ(CacheHome::names(home.art()), std::vector<std::string>{"al-1_300"});

    // A link planted in place of the file is replaced, not written through.
    testing::write_file(home.root() / "victim", "keep me");
    std::filesystem::remove(target);
    std::filesystem::create_symlink(home.root() / "victim", target);
    ASSERT_TRUE(store_cover(target, png));
    EXPECT_EQ(testing::file_text(home.root() / "victim"), "keep me");
    EXPECT_FALSE(std::filesystem::is_symlink(target));

    std::filesystem::remove_all(home.art());
    EXPECT_FALSE(store_cover(target, png)) << "the folder is gone";
}

TEST(ArtCache, PruneDeletesStaleCopiesFirstThenTheOldest) {
    // Each copy is 10 bytes; ages in hours before now (negative: ahead).
    struct File {
        const char* name;
        int age_h;
    };
    const std::vector<File> files = {
        {"new_300", 1}, {"older_300", 5}, {"oldest_300", 20}, {"stale_300", 30}, {"ahead_300", -2},
    };
    struct Case {
        const char* name;
        std::uint64_t budget;
        std::vector<std::string> kept;
        std::optional<std::uint64_t> target = std::nullopt;
    };
    const std::vector<Case> cases = {
        {"within budget nothing goes",
         50,
         {"ahead_300", "new_300", "older_300", "oldest_300", "stale_300"}},
        {"the stale copy goes first", 40, {"ahead_300", "new_300", "older_300", "oldest_300"}},
        {"a copy dated ahead goes before older fresh ones",
         30,
         {"new_300", "older_300", "oldest_300"}},
        {"then the oldest", 20, {"new_300", "older_300"}},
        {"exactly the budget is within it", 10, {"new_300"}},
        {"nothing fits", 9, {}},
        {"past the budget it goes down to the target", 40, {"new_300", "older_300"}, 20},
        {"within the budget the target is not looked at",
         50,
         {"ahead_300", "new_300", "older_300", "oldest_300", "stale_300"},
         20},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CacheHome home;
        auto folder = home.art();
        for (const auto& file : files) {
            testing::write_file(folder / file.name, "0123456789");
            ASSERT_TRUE(testing::set_modified(folder / file.name, -std::chrono::hours(file.age_h)));
        }
        auto left = prune_art_cache(folder, c.budget, Clock::now(), c.target);
        EXPECT_EQ(CacheHome::names(folder), c.kept);
        EXPECT_EQ(left, 10 * c.kept.size()) << "the sum of what is left";
    }
}

TEST(ArtCache, PruneLeavesLinksFoldersAndOtherNamesAlone) {
    CacheHome home;
    auto folder = home.art();
    const std::string big(100, 'x');
    testing::write_file(folder / "al-1_300", big);
    // What a store killed mid-write three days ago left, and names no copy has.
    const std::string left_behind = "al-2_300.part-" + std::to_string(::getpid() + 1) + "-0";
    testing::write_file(folder / left_behind, big);
    testing::write_file(folder / "notes.txt", big);
    testing::write_file(folder / "al-3_", big);
    testing::write_file(folder / "_300", big);
    for (const auto& name :
         {left_behind, std::string("notes.txt"), std::string("al-3_"), std::string("_300")})
        ASSERT_TRUE(testing::set_modified(folder / name, -72h));
    testing::write_file(home.root() / "elsewhere", big);
    std::filesystem::create_symlink(home.root() / "elsewhere", folder / "link_300");
    std::filesystem::create_directory(folder / "folder_300");

    EXPECT_EQ(prune_art_cache(folder, 100, Clock::now()), 100u) << "within the budget";
    EXPECT_EQ(CacheHome::names(folder),
              (std::vector<std::string>{"_300", "al-1_300", "al-3_", "folder_300", "link_300",
                                        "notes.txt"}));
    EXPECT_EQ(prune_art_cache(folder, 0, Clock::now()), 0u);
    EXPECT_EQ(CacheHome::names(folder),
              (std::vector<std::string>{"_300", "al-3_", "folder_300", "link_300", "notes.txt"}));
    EXPECT_EQ(testing::file_text(home.root() / "elsewhere"), big);
}

TEST(ArtCache, PruneRemovesWhatAKilledStoreLeftAndSparesStoresUnderWay) {
    // The prune's clock runs two hours ahead, so a file written now by this
    // process is a two-hour-old store of its own.
    const auto now = Clock::now() + 2h;
    const std::string mine = ".part-" + std::to_string(::getpid()) + "-0";
    const std::string other = ".part-" + std::to_string(::getpid() + 1) + "-3";
    struct Case {
        std::string name;
        Clock::duration written; // before the prune's now; negative: after it
        bool kept;
    };
    const std::vector<Case> cases = {
        {"al-1_300" + mine, 2h, true},        // a slow store of this process
        {"al-2_300" + mine, 2h + 72h, false}, // an earlier process with the same pid
        {"al-3_300" + other, 30s, true},      // another process's store under way
        {"al-4_300" + other, 120s, false},    // another process killed mid-write
        {"al-5_300" + other, -1h, false},     // dated ahead: no store under way writes so
        {"notes.txt" + other, 72h, true},     // no copy's: not the cache's to judge
        {"al-6_300.part-x", 72h, true},       // no store names a file so
    };
    CacheHome home;
    auto folder = home.art();
    testing::write_file(folder / "al-9_300", std::string(10, 'c'));
    std::vector<std::string> kept = {"al-9_300"};
    for (const auto& c : cases) {
        testing::write_file(folder / c.name, std::string(1000, 'p'));
        ASSERT_TRUE(testing::set_modified(
            folder / c.name,
            std::chrono::duration_cast<std::chrono::seconds>(now - c.written - Clock::now())));
        if (c.kept)
            kept.push_back(c.name);
    }
    std::sort(kept.begin(), kept.end());

    EXPECT_EQ(prune_art_cache(folder, 100, now), 10u)
        << "what was left goes within the budget, and no part is counted";
    EXPECT_EQ(CacheHome::names(folder), kept);
    EXPECT_EQ(prune_art_cache(folder, 0, now), 0u);
    std::erase(kept, "al-9_300");
    EXPECT_EQ(CacheHome::names(folder), kept) << "stores under way survive any budget";
}

TEST(ArtCache, TheKeptTotalCallsForOnePruneAtATimeAndOnlyPastTheBudget) {
    ArtCacheTotal total;
    const std::filesystem::path folder = "/covers";
    constexpr std::uint64_t budget = 100;
    // A store (replaced, size, what stored() answers) or, without a size,
    // the end of the prune it called for with that prune's result.
    struct Step {
        const char* name;
        std::uint64_t replaced = 0, size = 0;
        bool prune = false;
        std::optional<std::uint64_t> left{};
    };
    const std::vector<Step> steps = {
        {"the first store lists the folder", 0, 10, true},
        {"no second prune while one runs", 0, 10, false},
        {"50 left, and the 10 stored meanwhile", 0, 0, false, 50},
        {"up to the budget: no prune", 0, 40, false},
        {"past it", 0, 1, true},
        {"80 left", 0, 0, false, 80},
        {"a replaced copy counts only its new size", 30, 30, false},
        {"so 20 more are within", 0, 20, false},
        {"past it again", 0, 1, true},
        {"a prune that cannot list the folder", 0, 0, false, std::nullopt},
        {"is tried again at the next store", 0, 1, true},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        if (step.size == 0)
            total.pruned(folder, step.left);
        else
            EXPECT_EQ(total.stored(folder, step.replaced, step.size, budget), step.prune);
    }
    EXPECT_TRUE(total.stored("/elsewhere", 0, 1, budget)) << "another folder has its own";
    EXPECT_FALSE(total.stored(folder, 0, 1, budget)) << "and this one's prune still runs";
}

} // namespace
} // namespace lumisong
