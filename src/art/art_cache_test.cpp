#include "art/art_cache.h"
#include "support/art_test_support.h"

#include <algorithm>
#include <barrier>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <future>
#include <limits>
#include <memory>
#include <poll.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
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
    // A store under way holds its temporary file locked; the test holds the
    // lock where a row says so. Neither the file's age nor its pid counts.
    const std::string mine = ".part-" + std::to_string(::getpid()) + "-0";
    const std::string other = ".part-" + std::to_string(::getpid() + 1) + "-3";
    struct Case {
        std::string name;
        std::chrono::seconds written; // before now; negative: after it
        bool held;
        bool kept;
    };
    const std::vector<Case> cases = {
        {"al-1_300" + mine, 2h, true, true},      // a slow store of this process
        {"al-2_300" + mine, 0s, false, false},    // an earlier process with the same pid
        {"al-3_300" + other, 72h, true, true},    // a long store, or its disk's clock far off
        {"al-4_300" + other, -1h, true, true},    // its disk's clock ahead
        {"al-5_300" + other, 0s, false, false},   // a store killed a moment ago
        {"al-6_300" + other, 120s, false, false}, // a store killed a while ago
        {"notes.txt" + other, 72h, false, true},  // no copy's: not the cache's to judge
        {"al-7_300.part-x", 72h, false, true},    // no store names a file so
    };
    CacheHome home;
    auto folder = home.art();
    testing::write_file(folder / "al-9_300", std::string(10, 'c'));
    std::vector<std::string> kept = {"al-9_300"};
    std::vector<std::unique_ptr<testing::HeldLock>> locks;
    for (const auto& c : cases) {
        testing::write_file(folder / c.name, std::string(1000, 'p'));
        ASSERT_TRUE(testing::set_modified(folder / c.name, -c.written));
        if (c.held) {
            locks.push_back(std::make_unique<testing::HeldLock>(folder / c.name));
            ASSERT_TRUE(locks.back()->held());
        }
        if (c.kept)
            kept.push_back(c.name);
    }
    std::sort(kept.begin(), kept.end());

    EXPECT_EQ(prune_art_cache(folder, 100, Clock::now()), 10u)
        << "what was left goes within the budget, and no part is counted";
    EXPECT_EQ(CacheHome::names(folder), kept);
    EXPECT_EQ(prune_art_cache(folder, 0, Clock::now()), 0u);
    std::erase(kept, "al-9_300");
    EXPECT_EQ(CacheHome::names(folder), kept) << "stores under way survive any budget";

    locks.clear();
    EXPECT_EQ(prune_art_cache(folder, 0, Clock::now()), 0u);
    EXPECT_EQ(CacheHome::names(folder),
              (std::vector<std::string>{"al-7_300.part-x", "notes.txt" + other}))
        << "once their stores let go";
}

// Stores `size` bytes as the cover `id` through keep_cover.
void store(ArtCacheTotal& total, const std::filesystem::path& folder, const std::string& id,
           std::size_t size, std::uint64_t budget) {
    ASSERT_TRUE(
        keep_cover(folder / cover_file_name(id, 300), std::string(size, 'c'), budget, total));
}

TEST(ArtCache, AStoreKilledMidWriteGoesAtTheNextPruneAndIsNeverCounted) {
    CacheHome home;
    auto folder = home.art();
    std::filesystem::create_directories(folder);
    const std::string bytes(1 << 20, 'k');
    // Another process whose store is killed after its first 4 KiB: the
    // kernel ends it at its file-size limit.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const rlimit none{0, 0}, small{4096, 4096};
        ::setrlimit(RLIMIT_CORE, &none);
        ::setrlimit(RLIMIT_FSIZE, &small);
        (void)store_cover(folder / "al-1_300", bytes);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << status;
    auto names = testing::cover_names(folder);
    ASSERT_EQ(names.size(), 1u);
    const auto part = folder / names[0];
    EXPECT_TRUE(names[0].starts_with("al-1_300.part-" + std::to_string(child) + "-"));
    EXPECT_EQ(std::filesystem::file_size(part), 4096u);

    // Young as it is, nobody holds it: the next store's listing removes it.
    ArtCacheTotal total;
    store(total, folder, "al-1", 100, art_cache_budget);
    EXPECT_EQ(testing::cover_names(folder), std::vector<std::string>{"al-1_300"});
    EXPECT_EQ(testing::counted_bytes(folder), 100u);
}

// The write end of a pipe that a store's child process tells through, from
// its signal handler, that its store is held.
int held_store_tells = -1;

// At its file-size limit the store's next write raises SIGXFSZ: the store
// stops there, mid-write, its temporary file open and locked, until the
// process is killed.
extern "C" void hold_the_store(int) {
    const char held = 'h';
    (void)!::write(held_store_tells, &held, 1);
    for (;;)
        ::pause();
}

// A child process, killed and reaped when this goes.
struct Child {
    pid_t pid = -1;
    Child() = default;
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child() { end(); }
    // SIGKILL, then the exit status.
    int end() {
        int status = 0;
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            pid = -1;
        }
        return status;
    }
};

// One byte from `fd` within a minute (a child that never tells fails the
// test instead of hanging it).
bool told(int fd) {
    pollfd ready{fd, POLLIN, 0};
    char byte = 0;
    return ::poll(&ready, 1, 60'000) == 1 && ::read(fd, &byte, 1) == 1;
}

TEST(ArtCache, AStoreHeldMidWriteKeepsItsPartFileWhateverItsAgeUntilItsProcessDies) {
    CacheHome home;
    auto folder = home.art();
    std::filesystem::create_directories(folder);
    int tells[2];
    ASSERT_EQ(::pipe2(tells, O_CLOEXEC), 0);
    // Another copy of the program: its store of a large cover is held after
    // its first 4 KiB, as a slow disk holds it.
    Child store_process;
    store_process.pid = ::fork();
    ASSERT_GE(store_process.pid, 0);
    if (store_process.pid == 0) {
        held_store_tells = tells[1];
        struct sigaction hold {};
        hold.sa_handler = hold_the_store;
        ::sigaction(SIGXFSZ, &hold, nullptr);
        const rlimit none{0, 0}, small{4096, 4096};
        ::setrlimit(RLIMIT_CORE, &none);
        ::setrlimit(RLIMIT_FSIZE, &small);
        (void)store_cover(folder / "al-1_300", std::string(1 << 20, 'k'));
        ::_exit(0);
    }
    ::close(tells[1]);
    ASSERT_TRUE(told(tells[0])) << "the store was never held";
    ::close(tells[0]);
    auto names = testing::cover_names(folder);
    ASSERT_EQ(names.size(), 1u);
    const auto part = folder / names[0];
    EXPECT_TRUE(names[0].starts_with("al-1_300.part-" + std::to_string(store_process.pid) + "-"));

    // Three days old by its time: a disk whose clock is far off, or a write
    // that long. This copy's prunes leave it, and do not count it.
    EXPECT_EQ(std::filesystem::file_size(part), 4096u);
    ASSERT_TRUE(testing::set_modified(part, -72h));
    ArtCacheTotal total;
    store(total, folder, "al-2", 100, art_cache_budget);
    EXPECT_EQ(testing::counted_bytes(folder), 100u) << "a store under way is not counted";
    EXPECT_EQ(prune_art_cache(folder, 0, Clock::now()), 0u);
    EXPECT_EQ(testing::cover_names(folder), std::vector<std::string>{names[0]})
        << "removed under its store";

    const int status = store_process.end();
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    EXPECT_EQ(prune_art_cache(folder, 0, Clock::now()), 0u);
    EXPECT_TRUE(testing::cover_names(folder).empty()) << "left once its store is gone";
}

TEST(ArtCache, TwoCachesOverOneFolderStayWithinTheBudgetOnDisk) {
    // Two running copies of the program, each with its own total: a stores
    // where the letter is a, b where it is b.
    constexpr std::size_t size = 100;
    constexpr std::uint64_t budget = 10 * size;
    struct Case {
        const char* name;
        std::string order;
    };
    auto repeat = [](const std::string& part, int times) {
        std::string whole;
        for (int i = 0; i < times; ++i)
            whole += part;
        return whole;
    };
    const Case cases[] = {
        {"in turn", repeat("ab", 20)},
        {"the second joins once the first is near its budget", repeat("a", 9) + repeat("ab", 10)},
        {"one after the other", repeat("a", 15) + repeat("b", 15)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CacheHome home;
        auto folder = home.art();
        std::filesystem::create_directories(folder);
        ArtCacheTotal a, b;
        for (std::size_t i = 0; i < c.order.size(); ++i) {
            SCOPED_TRACE(i);
            store(c.order[i] == 'a' ? a : b, folder, "al-" + std::to_string(i), size, budget);
            EXPECT_LE(testing::cover_bytes(folder), budget);
            EXPECT_EQ(testing::counted_bytes(folder), testing::cover_bytes(folder));
        }
    }
}

TEST(ArtCache, AStoreNeverWaitsForTheCountAndIsCountedByTheNext) {
    CacheHome home;
    auto folder = home.art();
    std::filesystem::create_directories(folder);
    constexpr std::uint64_t budget = 1000;
    ArtCacheTotal total;
    // The count's lock as another process holds it while it prunes.
    struct Held {
        int fd = -1;
        ~Held() {
            if (fd >= 0)
                ::close(fd);
        }
    };
    std::optional<Held> held;
    // A store, or (without an id) the count taken or given back by another
    // process; then what the count file says.
    struct Step {
        const char* name;
        const char* id;
        std::size_t size;
        std::uint64_t counted;
    };
    const std::vector<Step> steps = {
        {"the first store lists the folder", "al-1", 100, 100},
        {"another process takes the count", nullptr, 0, 100},
        {"a store meanwhile is not counted yet", "al-2", 100, 100},
        {"nor one that replaces a copy", "al-1", 40, 100},
        {"the count is given back", nullptr, 0, 100},
        {"the next store counts them too, the replaced copy not taken off", "al-3", 100, 340},
        {"past the budget the folder is listed and the count set right", "al-4", 700, 940},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        if (step.id) {
            // On a thread of its own: a store that waited for the count would
            // fail here, not hang the test.
            auto stored = std::async(std::launch::async,
                                     [&] { store(total, folder, step.id, step.size, budget); });
            ASSERT_EQ(stored.wait_for(1min), std::future_status::ready) << "the store waited";
        } else if (held) {
            held.reset();
        } else {
            held.emplace();
            held->fd = ::open((folder / art_count_file_name).c_str(), O_RDWR | O_CLOEXEC);
            ASSERT_GE(held->fd, 0);
            ASSERT_EQ(::flock(held->fd, LOCK_EX | LOCK_NB), 0);
        }
        EXPECT_EQ(testing::counted_bytes(folder), step.counted);
    }
    EXPECT_EQ(testing::cover_bytes(folder), 940u);
}

TEST(ArtCache, ACopyStoppedWhileItHoldsTheCountDoesNotSwitchTheBudgetOff) {
    CacheHome home;
    auto folder = home.art();
    std::filesystem::create_directories(folder);
    const auto count_file = folder / art_count_file_name;
    int tells[2];
    ASSERT_EQ(::pipe2(tells, O_CLOEXEC), 0);
    // Another copy of the program takes the count's lock and is stopped
    // while it holds it.
    Child holder;
    holder.pid = ::fork();
    ASSERT_GE(holder.pid, 0);
    if (holder.pid == 0) {
        const int fd = ::open(count_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0)
            ::_exit(1);
        const char held = 'h';
        (void)!::write(tells[1], &held, 1);
        ::raise(SIGSTOP);
        ::_exit(0);
    }
    ::close(tells[1]);
    ASSERT_TRUE(told(tells[0])) << "the count was never taken";
    ::close(tells[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(holder.pid, &status, WUNTRACED), holder.pid);
    ASSERT_TRUE(WIFSTOPPED(status)) << status;

    constexpr std::size_t size = 10 << 10;
    constexpr std::uint64_t budget = 10 * size;
    ArtCacheTotal total;
    for (int i = 0; i < 60; ++i) {
        SCOPED_TRACE(i);
        store(total, folder, "al-" + std::to_string(i), size, budget);
        // An eighth of the budget may wait for a listing.
        ASSERT_LE(testing::cover_bytes(folder), budget + budget / 8);
    }
    EXPECT_EQ(testing::counted_bytes(folder), std::nullopt) << "nobody could count";

    holder.end();
    store(total, folder, "al-60", size, budget);
    EXPECT_LE(testing::cover_bytes(folder), budget);
    EXPECT_EQ(testing::counted_bytes(folder), testing::cover_bytes(folder))
        << "set right once the count is free";
}

TEST(ArtCache, ACountNearTheTopOfItsRangeIsListedAgainNotWrappedRound) {
    constexpr std::uint64_t budget = 1000, top = std::numeric_limits<std::uint64_t>::max();
    struct Case {
        const char* name;
        std::uint64_t count; // what the count file says before the second store
        std::uint64_t counted;
    };
    const Case cases[] = {
        {"within the budget it is added to", 800, 900},
        {"past the budget the folder is listed", 901, 200},
        {"a count above the budget is listed", 5000, 200},
        {"the largest count", top, 200},
        {"one the store would take to nothing", top - 99, 200},
        {"one the store would take just past the top", top - 98, 200},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CacheHome home;
        auto folder = home.art();
        std::filesystem::create_directories(folder);
        ArtCacheTotal total;
        store(total, folder, "al-1", 100, budget);
        ASSERT_EQ(testing::counted_bytes(folder), 100u);
        testing::write_file(folder / art_count_file_name, std::to_string(c.count) + "\n");
        store(total, folder, "al-2", 100, budget);
        EXPECT_EQ(testing::counted_bytes(folder), c.counted);
        EXPECT_EQ(testing::cover_bytes(folder), 200u);
    }
}

TEST(ArtCache, StoresFromManyThreadsAtOnceAreEachCountedOnce) {
    CacheHome home;
    auto folder = home.art();
    std::filesystem::create_directories(folder);
    ArtCacheTotal total;
    // Listed first: what is stored while a listing runs is counted whole,
    // also when the listing saw it, so only then is every store counted
    // exactly once.
    store(total, folder, "first", 10, art_cache_budget);
    // Rounds of stores let go together; after each, nothing may still wait
    // to be counted.
    constexpr int threads = 8, rounds = 40;
    std::barrier together(threads + 1);
    std::vector<std::thread> storing;
    for (int t = 0; t < threads; ++t) {
        storing.emplace_back([&, t] {
            for (int round = 0; round < rounds; ++round) {
                together.arrive_and_wait();
                store(total, folder, "al-" + std::to_string(t) + "-" + std::to_string(round),
                      100 + t, art_cache_budget);
                together.arrive_and_wait();
            }
        });
    }
    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE(round);
        together.arrive_and_wait();
        together.arrive_and_wait();
        EXPECT_EQ(testing::counted_bytes(folder), testing::cover_bytes(folder));
    }
    for (auto& thread : storing)
        thread.join();
    EXPECT_EQ(testing::cover_names(folder).size(), std::size_t{threads * rounds + 1});
}

TEST(ArtCache, TheCountIsListedAgainWhereItCannotBeTrusted) {
    constexpr std::size_t size = 100;
    constexpr std::uint64_t budget = 10 * size;
    const std::string count_file(art_count_file_name);
    struct Case {
        const char* name;
        std::function<void(const CacheHome&)> given;
        bool counted_on_disk; // else a folder or link stands in the count's place
    };
    const std::vector<Case> cases = {
        {"no count yet", [](const CacheHome&) {}, true},
        {"a count a crash left half written",
         [&](const CacheHome& home) { testing::write_file(home.art() / count_file, "12\n3"); },
         true},
        {"a count too low, and copies no count was told of",
         [&](const CacheHome& home) {
             testing::write_file(home.art() / count_file, "0\n");
             testing::write_file(home.art() / "old-1_300", std::string(900, 'o'));
         },
         true},
        {"a folder in the count's place",
         [&](const CacheHome& home) {
             std::filesystem::create_directories(home.art() / count_file);
         },
         false},
        {"a link in the count's place",
         [&](const CacheHome& home) {
             testing::write_file(home.root() / "victim", "keep me");
             std::filesystem::create_symlink(home.root() / "victim", home.art() / count_file);
         },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CacheHome home;
        std::filesystem::create_directories(home.art());
        c.given(home);
        ArtCacheTotal total;
        for (int i = 0; i < 15; ++i) {
            SCOPED_TRACE(i);
            store(total, home.art(), "al-" + std::to_string(i), size, budget);
            ASSERT_TRUE(
                testing::set_modified(home.art() / cover_file_name("al-" + std::to_string(i), 300),
                                      -std::chrono::minutes(15 - i)));
            EXPECT_LE(testing::cover_bytes(home.art()), budget);
            if (c.counted_on_disk) {
                EXPECT_EQ(testing::counted_bytes(home.art()), testing::cover_bytes(home.art()));
            }
        }
        if (std::filesystem::exists(home.root() / "victim")) {
            EXPECT_EQ(testing::file_text(home.root() / "victim"), "keep me");
        }
    }
}

} // namespace
} // namespace lumisong
