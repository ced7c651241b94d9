/*
 * Checks page_processes in two ways: on hand-written parent tables, and on real processes read
 * through read_processes. The tables cover lines of parents that lead back to the caller and lines
 * that break off, loop or pass through another program. The second test builds such lines from
 * renamed programs, waits until they show up in /proc, and ends them afterwards.
 */
#include "desktop/page_processes.h"
#include "support/process.h"
#include "support/temp_dir.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <signal.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

namespace lumisong::platform {
namespace {

// No table has an entry for this id: the walk up the parents stops on reaching it, before looking
// it up.
constexpr pid_t kSelf = 100;

TEST(PageProcesses, AreTheWebProcessesItStartedWithTheSandboxBetween) {
    struct Case {
        const char* name;
        ProcessTable table;
        // In ascending order, as the result is sorted before it is compared.
        std::vector<pid_t> found;
    } cases[] = {
        {"its own child", {{200, {kSelf, "WebKitWebProces"}}}, {200}},
        {"through the sandbox",
         {{200, {201, "WebKitWebProces"}}, {201, {202, "bwrap"}}, {202, {kSelf, "bwrap"}}},
         {200, 201, 202}},
        // An updated program this one started, with its own page.
        {"through another program",
         {{200, {201, "WebKitWebProces"}},
          {201, {202, "bwrap"}},
          {202, {203, "bwrap"}},
          {203, {kSelf, "lumisong"}}},
         {}},
        {"another's", {{200, {300, "WebKitWebProces"}}, {300, {1, "lumisong"}}}, {}},
        {"a line longer than the sandbox's",
         {{200, {201, "WebKitWebProces"}},
          {201, {202, "bwrap"}},
          {202, {203, "bwrap"}},
          {203, {204, "bwrap"}},
          {204, {205, "bwrap"}},
          {205, {kSelf, "bwrap"}}},
         {}},
        // Ids reused while the table was read.
        {"a loop of parents",
         {{200, {201, "WebKitWebProces"}}, {201, {202, "bwrap"}}, {202, {201, "bwrap"}}},
         {}},
        {"a parent that ended", {{200, {201, "WebKitWebProces"}}}, {}},
        {"another program's name", {{200, {kSelf, "WebKitNetworkPr"}}}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The full name has 16 bytes and is cut to 15 before comparing, so it matches the tables'
        // "WebKitWebProces".
        auto found = page_processes(c.table, kSelf, "WebKitWebProcess");
        std::sort(found.begin(), found.end());
        EXPECT_EQ(found, c.found);
    }
}

// Real processes under this one, named as the web view's would be: a web
// process of its own, one in a sandbox, and one of a program it started.
TEST(PageProcesses, AreFoundAmongTheRunningProcesses) {
    testing::TempDir dir("lumisong-pages");
    auto web = dir / "WebKitWebProcess";
    // The kernel names a process after the file it runs, so a copy of sleep under this name passes
    // for a web process.
    std::filesystem::copy_file("/bin/sleep", web);
    // Programs that start their arguments and stay their parent.
    for (const char* name : {"bwrap", "lumisong"}) {
        // The "&" and wait keep the shell alive as the parent; a plain exec would replace it and
        // leave no line to walk.
        std::ofstream(dir / name) << "#!/bin/sh\n\"$@\" &\nwait\n";
        std::filesystem::permissions(dir / name, std::filesystem::perms::owner_all);
    }
    std::vector<pid_t> started{
        testing::start_process({web.string(), "60"}),
        testing::start_process({(dir / "bwrap").string(), web.string(), "60"}),
        testing::start_process({(dir / "lumisong").string(), web.string(), "60"}),
    };
    for (pid_t pid : started)
        ASSERT_GT(pid, 0);
    // The web processes the two programs started, once they have.
    auto grandchildren = [&](const ProcessTable& table) {
        std::vector<pid_t> found;
        for (const auto& [pid, process] : table)
            if (process.name == "WebKitWebProces" &&
                (process.parent == started[1] || process.parent == started[2]))
                found.push_back(pid);
        return found;
    };
    ProcessTable table = read_processes();
    // A fresh child still bears its parent's name until it runs the copy, so the table is read
    // again, for about ten seconds at most.
    for (int i = 0; i < 1000 && grandchildren(table).size() < 2; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        table = read_processes();
    }
    auto below = grandchildren(table);
    ASSERT_EQ(below.size(), 2u);
    // The table is ordered by id, which does not tell whose child comes first; the parent does.
    pid_t sandboxed = table[below[0]].parent == started[1] ? below[0] : below[1];

    auto found = page_processes(table, ::getpid(), "WebKitWebProcess");
    std::sort(found.begin(), found.end());
    // The third program and its child are left out, because that line passes through "lumisong"
    // rather than "bwrap".
    std::vector<pid_t> expected{started[0], started[1], sandboxed};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(found, expected);

    for (pid_t pid : below)
        ::kill(pid, SIGKILL);
    for (pid_t pid : started)
        testing::stop_process(pid);
}

} // namespace
} // namespace lumisong::platform
