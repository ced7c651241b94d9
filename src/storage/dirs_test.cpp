/*
 * Checks the folder lookup and the cache file functions against a real file system. Each test that
 * touches the disk works in a temporary folder of its own, and the folder tests steer the lookup
 * through environment variables. The file tests write, read back and then put links, FIFOs or
 * replaced files in the way; the name parser is run over a table of good and bad names. The last
 * test plays a prune step by step: list a file, let something happen to it, then try to remove it.
 */
#include "storage/cache_file.h"
#include "storage/dirs.h"
#include "support/cache_home.h"

#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace lumisong::platform {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;

// The pid in the name keeps two runs at the same time apart. The destructor also runs when an
// ASSERT leaves the test early, so the next test of this process starts with an empty folder.
struct TempRoot {
    fs::path path = fs::temp_directory_path() / ("lumisong-dirs-test-" + std::to_string(getpid()));
    TempRoot() { fs::create_directories(path); }
    ~TempRoot() { fs::remove_all(path); }
};

TEST(Dirs, FollowXdgThenHome) {
    TempRoot root;
    {
        ScopedEnv cache("XDG_CACHE_HOME", (root.path / "c").c_str());
        ScopedEnv data("XDG_DATA_HOME", (root.path / "d").c_str());
        EXPECT_EQ(app_cache_dir(), root.path / "c" / "dev.ferncroft.lumisong");
        EXPECT_EQ(app_data_dir(), root.path / "d" / "dev.ferncroft.lumisong");
    }
    {
        // Only a value that begins with "/" is taken, so this one is passed over and HOME decides.
        ScopedEnv cache("XDG_CACHE_HOME", "relative/path");
        ScopedEnv home("HOME", root.path.c_str());
        EXPECT_EQ(app_cache_dir(), root.path / ".cache" / "dev.ferncroft.lumisong");
    }
    {
        ScopedEnv cache("XDG_CACHE_HOME", std::nullopt);
        ScopedEnv home("HOME", std::nullopt);
        EXPECT_EQ(app_cache_dir(), std::nullopt);
    }
}

TEST(Dirs, CacheFolderFallsBackToAPrivateTemporaryFolder) {
    TempRoot root;
    ScopedEnv cache("XDG_CACHE_HOME", std::nullopt);
    ScopedEnv home("HOME", std::nullopt);
    // Set only after root has its path: temp_directory_path reads TMPDIR, and from here on the
    // fallback folder lands inside root.
    ScopedEnv tmp("TMPDIR", root.path.c_str());

    auto folder = cache_folder("art", "lumisong-art");
    ASSERT_TRUE(folder);
    EXPECT_EQ(*folder, root.path / "lumisong-art");
    struct stat info {};
    ASSERT_EQ(stat(folder->c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    // Another user's trap: a link, or a folder open to others, is refused.
    fs::create_directories(root.path / "elsewhere");
    // mkdir fails with EEXIST on the link, which alone is no refusal; the lstat that follows sees
    // a link instead of a folder.
    fs::create_symlink(root.path / "elsewhere", root.path / "lumisong-tracks");
    EXPECT_EQ(cache_folder("tracks", "lumisong-tracks"), std::nullopt);
    fs::create_directories(root.path / "lumisong-open");
    // The umask would trim the mode given at creation, so it is set explicitly.
    chmod((root.path / "lumisong-open").c_str(), 0777);
    EXPECT_EQ(cache_folder("open", "lumisong-open"), std::nullopt);
}

TEST(CacheFile, WritesWholeFilesAndRefusesLinks) {
    TempRoot root;
    auto path = root.path / "al-1_300";
    ASSERT_TRUE(write_cache_file(path, "first"));
    ASSERT_TRUE(write_cache_file(path, "second"));
    EXPECT_EQ(read_cache_file(path).value(), "second");
    EXPECT_EQ(cache_file_info(path)->size, 6u);
    // A temporary file that outlived its rename would make this count 2 or more.
    std::size_t entries = 0;
    for ([[maybe_unused]] auto& entry : fs::directory_iterator(root.path))
        ++entries;
    EXPECT_EQ(entries, 1u); // no temporary left behind

    fs::create_symlink(path, root.path / "link");
    EXPECT_FALSE(read_cache_file(root.path / "link"));
    EXPECT_FALSE(cache_file_info(root.path / "link"));
    // The temporary file is created beside its target, so a missing folder already fails there; a
    // write creates no folders.
    EXPECT_FALSE(write_cache_file(root.path / "missing-folder" / "x", "y"));
}

TEST(CacheFile, WritesPartsInOrderAndRefusesAFifo) {
    TempRoot root;
    auto path = root.path / "tr-1";
    // The empty part in the middle must neither end the write nor count as a failure.
    std::vector<std::uint8_t> first{'a', 'b'}, empty, last{'c'};
    std::vector<std::span<const std::uint8_t>> parts{first, empty, last};
    ASSERT_TRUE(write_cache_file_parts(path, parts));
    EXPECT_EQ(read_cache_file_bytes(path).value(), (std::vector<std::uint8_t>{'a', 'b', 'c'}));
    // With no parts at all the write still succeeds and replaces the three bytes with an empty
    // file.
    ASSERT_TRUE(write_cache_file_parts(path, {}));
    EXPECT_EQ(read_cache_file_bytes(path).value(), std::vector<std::uint8_t>{});

    // Nobody writes to it: a read that waited for a writer would never end.
    ASSERT_EQ(mkfifo((root.path / "fifo").c_str(), 0600), 0);
    EXPECT_FALSE(read_cache_file_bytes(root.path / "fifo"));
    EXPECT_FALSE(read_cache_file(root.path / "fifo"));
}

TEST(CacheFile, ATemporaryNameTellsItsTargetAndItsWriter) {
    struct Case {
        std::string name;
        std::optional<std::pair<std::string, long>> part; // target and pid
    };
    // The refused names each break one rule: no mark, nothing before it, no second dash, an empty
    // pid or counter, pid zero, a sign, a stray letter, and a pid of twenty nines that overflows
    // long.
    const Case cases[] = {
        {"al-1_300.part-12-0", std::pair<std::string, long>{"al-1_300", 12}},
        {"tr-1.part-4194304-17", std::pair<std::string, long>{"tr-1", 4194304}},
        {"a.part-1.part-2-3", std::pair<std::string, long>{"a.part-1", 2}},
        {"al-1_300", std::nullopt},
        {".part-12-0", std::nullopt},
        {"al.part-12", std::nullopt},
        {"al.part--0", std::nullopt},
        {"al.part-12-", std::nullopt},
        {"al.part-0-0", std::nullopt},
        {"al.part-+12-0", std::nullopt},
        {"al.part-12-0x", std::nullopt},
        {"al.part-99999999999999999999-0", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto part = cache_part_name(c.name);
        // Has to be an ASSERT: the lines below read c.part whenever a name was parsed.
        ASSERT_EQ(part.has_value(), c.part.has_value());
        if (part) {
            EXPECT_EQ(part->target, c.part->first);
            EXPECT_EQ(part->pid, c.part->second);
        }
    }
}

TEST(CacheFile, APartFileIsRemovedOnlyWhenItIsTheOneListedAndNobodyHoldsIt) {
    struct Case {
        const char* name;
        // What happens to the listed file before the prune comes to it.
        std::function<void(const fs::path& part, const fs::path& folder)> meanwhile;
        PartFileFate fate;
        bool part_left; // something still has the part's name
    };
    // Declared outside the cases so that the lock taken by one of them is still held when its
    // function has returned and the prune comes.
    std::optional<testing::HeldLock> lock;
    const std::vector<Case> cases = {
        {"nobody holds it", [](const fs::path&, const fs::path&) {}, PartFileFate::Removed, false},
        {"its write holds it", [&](const fs::path& part, const fs::path&) { lock.emplace(part); },
         PartFileFate::Held, true},
        {"renamed into place",
         [](const fs::path& part, const fs::path& folder) {
             fs::rename(part, folder / "al-1_300");
         },
         PartFileFate::Gone, false},
        {"removed", [](const fs::path& part, const fs::path&) { fs::remove(part); },
         PartFileFate::Gone, false},
        {"another file in its place",
         [](const fs::path& part, const fs::path& folder) {
             // The new file is made while the old one still exists, so the two cannot share an
             // inode number; removing the old one first could let the number be used again and
             // make them look the same.
             std::ofstream(folder / "other") << "another";
             fs::rename(folder / "other", part);
         },
         PartFileFate::Gone, true},
        {"a link in its place",
         [](const fs::path& part, const fs::path& folder) {
             fs::remove(part);
             std::ofstream(folder / "victim") << "keep me";
             // Opening the part's name now fails with ELOOP because links are not followed, which
             // counts as Gone, and neither the link nor its target is touched.
             fs::create_symlink(folder / "victim", part);
         },
         PartFileFate::Gone, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempRoot root;
        const auto part = root.path / "al-1_300.part-12-0";
        std::ofstream(part) << "half a cover";
        // Taken before the meanwhile step, as a prune takes its facts when it lists the folder;
        // device and inode then tell whether the name still holds that file.
        auto listed = cache_file_info(part);
        ASSERT_TRUE(listed);
        c.meanwhile(part, root.path);
        EXPECT_EQ(remove_unheld_part_file(part, *listed), c.fate);
        // symlink_status looks at the name itself, so a link left in place counts whatever it
        // points to.
        EXPECT_EQ(fs::exists(fs::symlink_status(part)), c.part_left);
        // Lets go before the next case, which expects its own file to be unheld.
        lock.reset();
        if (fs::exists(root.path / "victim")) {
            EXPECT_EQ(read_cache_file(root.path / "victim").value(), "keep me");
        }
    }
}

} // namespace
} // namespace lumisong::platform
