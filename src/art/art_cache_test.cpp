#include "art/art_cache.h"
#include "support/art_test_support.h"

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

} // namespace
} // namespace lumisong
