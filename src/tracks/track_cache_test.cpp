// The track cache's rules on real files: freshness by whole seconds, reads
// that follow no link, whole writes, and pruning to the budget with files of
// set sizes (sparse, so 2 GiB costs nothing) and set times.

#include "support/cache_home.h"
#include "tracks/track_cache.h"

#include <algorithm>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

namespace lumisong {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::CacheHome;

constexpr std::uint64_t gib2 = 2'147'483'648ull;

// A sparse file of `size` bytes dated `age` ago.
void make_file(const fs::path& path, std::uint64_t size, std::chrono::seconds age) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
    ::close(fd);
    ASSERT_TRUE(testing::set_modified(path, -age));
}

// The folder's names in the order the listing gives them.
std::vector<std::string> listing(const fs::path& dir) {
    std::vector<std::string> names;
    DIR* d = opendir(dir.c_str());
    while (dirent* e = readdir(d)) {
        std::string name = e->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
    }
    closedir(d);
    return names;
}

TEST(TrackCache, FreshForUnderSevenDaysInWholeSeconds) {
    auto now = std::chrono::system_clock::now();
    struct Case {
        const char* name;
        std::chrono::system_clock::duration age;
        bool fresh;
    } cases[] = {
        {"just written", 0s, true},
        {"604,799 s", 604'799s, true},
        {"604,799.9 s", 604'799s + 900ms, true},
        {"604,800 s", 604'800s, false},
        {"a year", 8760h, false},
        {"a second ahead", -1s, false},
        {"a nanosecond ahead", -1ns, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(
            track_is_fresh(
                now - std::chrono::duration_cast<std::chrono::system_clock::duration>(c.age), now),
            c.fresh);
    }
}

class TrackCacheFiles : public ::testing::Test {
protected:
    void SetUp() override {
        auto folder = tracks_dir();
        ASSERT_TRUE(folder);
        m_dir = *folder;
    }

    CacheHome m_home;
    fs::path m_dir;
};

TEST_F(TrackCacheFiles, FolderIsTracksInTheCacheHome) {
    EXPECT_EQ(m_dir, m_home.root() / "cache" / LUMISONG_APP_ID / "tracks");
    // Without a usable cache home: the private folder in the temporary folder.
    testing::write_file(m_home.root() / "file", "x");
    testing::ScopedEnv no_cache("XDG_CACHE_HOME", (m_home.root() / "file").string());
    EXPECT_EQ(tracks_dir(), m_home.tmp() / "lumisong-tracks");
}

TEST_F(TrackCacheFiles, ReadsFreshRegularFilesOnly) {
    testing::write_file(m_dir / "fresh", "abc");
    ASSERT_TRUE(testing::set_modified(m_dir / "fresh", -604'799s));
    testing::write_file(m_dir / "stale", "abc");
    ASSERT_TRUE(testing::set_modified(m_dir / "stale", -604'800s));
    testing::write_file(m_dir / "future", "abc");
    ASSERT_TRUE(testing::set_modified(m_dir / "future", 60s));
    testing::write_file(m_home.root() / "elsewhere", "secret");
    fs::create_symlink(m_home.root() / "elsewhere", m_dir / "link");
    fs::create_directory(m_dir / "folder");
    testing::write_file(m_dir / "empty", "");

    auto now = std::chrono::system_clock::now();
    EXPECT_EQ(read_fresh_track(m_dir / "fresh", now), (std::vector<std::uint8_t>{'a', 'b', 'c'}));
    EXPECT_EQ(read_fresh_track(m_dir / "empty", now), std::vector<std::uint8_t>{});
    for (const char* name : {"stale", "future", "link", "folder", "missing"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(read_fresh_track(m_dir / name, now), std::nullopt);
    }
}

TEST_F(TrackCacheFiles, StoresWholeFilesUnderTheirOwnName) {
    std::vector<std::uint8_t> a(300'000, 'a'), b{'b'};
    std::vector<std::span<const std::uint8_t>> parts{a, b};
    testing::write_file(m_dir / "tr-1", "old");
    ASSERT_TRUE(store_track(m_dir / "tr-1", parts));
    auto stored = testing::file_text(m_dir / "tr-1");
    ASSERT_TRUE(stored);
    EXPECT_EQ(*stored, std::string(300'000, 'a') + "b");
    EXPECT_EQ(listing(m_dir), std::vector<std::string>{"tr-1"}); // no temporary left

    EXPECT_FALSE(store_track(m_dir / "missing" / "tr-1", parts));
}

TEST_F(TrackCacheFiles, PrunesOldestFirstDownToTheBudget) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::uint64_t, int>> files; // size, age in days; named f0, f1, ...
        std::vector<std::string> kept;
    } cases[] = {
        {"exactly the budget", {{gib2 - 10, 3}, {10, 1}}, {"f0", "f1"}},
        {"one byte over: the oldest goes", {{gib2 - 10, 1}, {10, 3}, {1, 2}}, {"f0", "f2"}},
        {"only as many as needed", {{10, 5}, {10, 4}, {gib2 - 15, 1}}, {"f1", "f2"}},
        {"everything if need be", {{gib2 + 1, 1}}, {}},
        {"empty folder", {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
        for (std::size_t i = 0; i < c.files.size(); ++i)
            make_file(m_dir / std::string("f").append(std::to_string(i)), c.files[i].first,
                      std::chrono::hours(24 * c.files[i].second));
        prune_track_cache(m_dir);
        auto names = listing(m_dir);
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, c.kept);
    }
}

TEST_F(TrackCacheFiles, EqualTimesGoInListingOrder) {
    // Four files of one instant, and a newer one that tips the total.
    timespec same[2] = {{0, UTIME_OMIT}, {1'700'000'000, 123}};
    for (const char* name : {"a", "b", "c", "d"}) {
        make_file(m_dir / name, gib2 / 4, 0s);
        ASSERT_EQ(utimensat(AT_FDCWD, (m_dir / name).c_str(), same, 0), 0);
    }
    make_file(m_dir / "new", 1, 0s);
    auto before = listing(m_dir);
    auto first_old = *std::find_if(before.begin(), before.end(),
                                   [](const std::string& name) { return name != "new"; });

    prune_track_cache(m_dir);
    std::vector<std::string> expected;
    for (const auto& name : before)
        if (name != first_old)
            expected.push_back(name);
    EXPECT_EQ(listing(m_dir), expected);
}

TEST_F(TrackCacheFiles, WritesInProgressSurviveAPrune) {
    // Temporary files of cache writes, as this process and another one name
    // them; a write under way holds its file locked, and the test holds the
    // lock where a row says so. Neither the file's age nor its pid counts.
    const std::string mine = ".part-" + std::to_string(::getpid()) + "-0";
    const std::string other = ".part-" + std::to_string(::getpid() + 1) + "-3";
    struct Case {
        std::string name;
        std::chrono::seconds age;
        bool held;
        bool kept;
    } cases[] = {
        {"tr-1" + mine, 3600s, true, true},   // a slow write of this process
        {"tr-2" + mine, 0s, false, false},    // an earlier process with the same pid
        {"tr-3" + other, 72h, true, true},    // a long write, or its disk's clock far off
        {"tr-4" + other, -3600s, true, true}, // its disk's clock ahead
        {"tr-5" + other, 0s, false, false},   // left behind by a crash a moment ago
        {"tr-6" + other, 120s, false, false}, // and a while ago
    };
    make_file(m_dir / "tr-7", 1000, 0s); // a cached track
    std::vector<std::string> kept;
    std::vector<std::unique_ptr<testing::HeldLock>> locks;
    for (const auto& c : cases) {
        make_file(m_dir / c.name, 1000, c.age);
        if (c.held) {
            locks.push_back(std::make_unique<testing::HeldLock>(m_dir / c.name));
            ASSERT_TRUE(locks.back()->held());
        }
        if (c.kept)
            kept.push_back(c.name);
    }
    // Within the budget, what a crash left goes all the same, and the writes
    // under way are not counted: 3000 bytes of them leave 1000 within 1000.
    auto sorted_listing = [&] {
        auto names = listing(m_dir);
        std::sort(names.begin(), names.end());
        return names;
    };
    prune_track_cache(m_dir, 1000);
    auto with_track = kept;
    with_track.push_back("tr-7");
    std::sort(with_track.begin(), with_track.end());
    EXPECT_EQ(sorted_listing(), with_track);

    prune_track_cache(m_dir, 0);
    EXPECT_EQ(sorted_listing(), kept) << "writes under way survive any budget";
}

TEST_F(TrackCacheFiles, FoldersAndLinksAreNeitherCountedNorDeleted) {
    fs::create_directory(m_dir / "sub");
    make_file(m_dir / "sub" / "huge", 4 * gib2, 30s);
    make_file(m_home.root() / "victim", 4 * gib2, 30s);
    fs::create_symlink(m_home.root() / "victim", m_dir / "link");
    fs::create_directory_symlink(m_dir / "sub", m_dir / "sub-link");
    make_file(m_dir / "track", gib2, 60s);

    prune_track_cache(m_dir);
    auto names = listing(m_dir);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"link", "sub", "sub-link", "track"}));
    EXPECT_TRUE(fs::exists(m_dir / "sub" / "huge"));
    EXPECT_TRUE(fs::exists(m_home.root() / "victim"));

    // A folder that cannot be listed is left alone.
    prune_track_cache(m_dir / "missing");
}

} // namespace
} // namespace lumisong
