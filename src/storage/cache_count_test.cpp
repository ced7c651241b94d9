/*
 * Checks the shared count file from both sides: through read() and write(), and by looking at or
 * preparing its bytes directly. Every access starts with take(), and the lock lasts as long as the
 * object it returns, so the blocks and loop bodies here decide when the lock is given back.
 */
#include "storage/cache_count.h"
#include "support/temp_dir.h"

#include <fstream>
#include <limits>
#include <string>
#include <sys/stat.h>

#include <gtest/gtest.h>

namespace lumisong::platform {
namespace {

namespace fs = std::filesystem;

// Reads the bytes without taking the lock, so it works while a count is held; flock binds only
// those who ask for it.
std::string text_of(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(LockedCacheCount, KeepsOneCountUnderALockNobodyWaitsFor) {
    testing::TempDir dir{"lumisong-count"};
    const auto path = dir / ".total";
    {
        auto count = LockedCacheCount::take(path);
        ASSERT_TRUE(count);
        EXPECT_EQ(count->read(), std::nullopt) << "a new file holds no count";
        count->write(123'456);
        EXPECT_EQ(count->read(), 123'456u);
        // "7\n" overwrites only the first two bytes of "123456\n"; without the cut to the new
        // length, "7\n3456\n" would remain.
        count->write(7);
        EXPECT_EQ(text_of(path), "7\n") << "a shorter count leaves nothing of the longer";

        // A flock lock belongs to one opening of the file, so a second open() conflicts even
        // within the same process.
        auto other = LockedCacheCount::take(path);
        ASSERT_FALSE(other) << "another holder, also of this process, is refused at once";
        EXPECT_EQ(other.error(), LockedCacheCount::Refusal::Busy);
    }
    auto again = LockedCacheCount::take(path);
    ASSERT_TRUE(again) << "given back with its holder";
    EXPECT_EQ(again->read(), 7u);
    again->write(std::nullopt);
    EXPECT_EQ(again->read(), std::nullopt);
    EXPECT_EQ(text_of(path), "");
}

TEST(LockedCacheCount, ReadsOnlyAWholeCount) {
    testing::TempDir dir{"lumisong-count"};
    const auto path = dir / ".total";
    struct Case {
        const char* name;
        std::string text;
        std::optional<std::uint64_t> count;
    };
    // "12\n\n" ends in a line end, but the number stops at the first one, before the expected end.
    // The 30 digits fill the 24-byte buffer and are refused before any parsing.
    const Case cases[] = {
        {"zero", "0\n", 0},
        {"the largest", "18446744073709551615\n", std::numeric_limits<std::uint64_t>::max()},
        {"empty", "", std::nullopt},
        {"no line end", "12", std::nullopt},
        {"a longer count's tail left by a crash", "12\n3", std::nullopt},
        {"two line ends", "12\n\n", std::nullopt},
        {"a sign", "+12\n", std::nullopt},
        {"not a number", "x\n", std::nullopt},
        {"too large", "18446744073709551616\n", std::nullopt},
        {"too long", std::string(30, '1') + "\n", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The temporary stream closes at the end of this statement, so the text is in the file
        // before take() opens it.
        std::ofstream(path, std::ios::binary | std::ios::trunc) << c.text;
        auto count = LockedCacheCount::take(path);
        ASSERT_TRUE(count);
        EXPECT_EQ(count->read(), c.count);
    }
}

TEST(LockedCacheCount, NothingButARegularFileServes) {
    testing::TempDir dir{"lumisong-count"};
    std::ofstream(dir / "victim") << "keep me";
    fs::create_symlink(dir / "victim", dir / "link");
    fs::create_directory(dir / "folder");
    // Nobody writes to it: an open that waited for a writer would never end.
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    // The link, the folder and the path without a parent folder already fail to open. The FIFO can
    // be opened and is refused by the check for a regular file.
    for (const char* name : {"link", "folder", "fifo", "missing/.total"}) {
        SCOPED_TRACE(name);
        auto count = LockedCacheCount::take(dir / name);
        ASSERT_FALSE(count);
        EXPECT_EQ(count.error(), LockedCacheCount::Refusal::Unusable);
    }
    EXPECT_EQ(text_of(dir / "victim"), "keep me");
}

} // namespace
} // namespace lumisong::platform
