/*
 * Starts child programs with posix_spawn and pipes, writes their standard input, and either
 * collects their output or leaves them running; two further functions read this process's own
 * threads from /proc. Both run_process and start_process go through spawn and then feed, which
 * closes the input pipe so that the child sees end of file. run_process then polls the two output
 * pipes until they close or a minute is over, and reaps the child itself. A pid from start_process
 * stays unreaped until the caller hands it to stop_process.
 */
#include "support/process.h"

#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace lumisong::testing {

namespace {

// Goes through a map so that a change replaces the inherited variable instead of adding a second
// entry: with HOME=/root inherited and {"HOME", "/tmp/x"} in `changes`, only HOME=/tmp/x comes
// out.
std::vector<std::string> environment_with(const EnvironmentChanges& changes) {
    std::map<std::string, std::string> env;
    for (char** entry = environ; *entry; ++entry) {
        std::string text(*entry);
        auto equals = text.find('=');
        if (equals != std::string::npos)
            env[text.substr(0, equals)] = text.substr(equals + 1);
    }
    for (const auto& [name, value] : changes)
        env[name] = value;
    std::vector<std::string> out;
    for (const auto& [name, value] : env)
        out.push_back(name + "=" + value);
    return out;
}

// The result points into the strings of `texts`, which must outlive it and stay unchanged.
// posix_spawn finds the end of each list by the closing null.
std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> out;
    for (auto& text : texts)
        out.push_back(text.data());
    out.push_back(nullptr);
    return out;
}

// The parent's ends of the pipes, for the caller to close. A pid of -1 means nothing runs; without
// capture `out` and `err` stay -1.
struct Spawned {
    pid_t pid = -1;
    int in = -1, out = -1, err = -1;
};

Spawned spawn(const std::vector<std::string>& argv, const EnvironmentChanges& changes,
              bool capture) {
    int in[2], out[2] = {-1, -1}, err[2] = {-1, -1};
    // Close-on-exec keeps the parent's ends out of the child, which would otherwise hold its own
    // input open and never see end of file. The dup2 copies on 0, 1 and 2 lose that flag and
    // survive.
    if (::pipe2(in, O_CLOEXEC) != 0)
        return {};
    if (capture && (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0))
        return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    if (capture) {
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    } else {
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    }
    std::vector<std::string> args = argv;
    std::vector<std::string> env = environment_with(changes);
    auto arg_pointers = pointers(args);
    auto env_pointers = pointers(env);
    pid_t pid = -1;
    if (::posix_spawnp(&pid, args[0].c_str(), &actions, nullptr, arg_pointers.data(),
                       env_pointers.data()) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    // While the parent held these write ends, run_process would never read end of file, even after
    // the child's exit.
    if (capture) {
        ::close(out[1]);
        ::close(err[1]);
    }
    return Spawned{pid, in[1], out[0], err[0]};
}

void feed(int fd, std::string_view input) {
    // A program that exits without reading must not kill the test.
    struct sigaction ignore {
    }, old{};
    // A write to a pipe nobody reads now returns an error, which ends the loop below. The setting
    // holds for the whole process until the old one is put back.
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ignore, &old);
    std::size_t done = 0;
    while (done < input.size()) {
        ssize_t wrote = ::write(fd, input.data() + done, input.size() - done);
        if (wrote <= 0)
            break;
        done += static_cast<std::size_t>(wrote);
    }
    ::sigaction(SIGPIPE, &old, nullptr);
    ::close(fd);
}

} // namespace

ProcessOutput run_process(const std::vector<std::string>& argv, const EnvironmentChanges& env,
                          std::string_view input) {
    ProcessOutput result;
    Spawned child = spawn(argv, env, true);
    if (child.pid < 0) {
        result.err = "cannot start " + argv[0];
        return result;
    }
    feed(child.in, input);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    pollfd fds[2] = {{child.out, POLLIN, 0}, {child.err, POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    int open = 2;
    bool killed = false;
    while (open > 0) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // The time left is worked out anew each round from a fixed deadline, so neither steady
        // output nor an interrupted poll extends the minute.
        if (left.count() <= 0) {
            ::kill(child.pid, SIGKILL);
            killed = true;
            break;
        }
        if (::poll(fds, 2, static_cast<int>(left.count())) < 0)
            continue;
        for (int i = 0; i < 2; ++i) {
            // A bare hang-up counts as an event too: the read then returns 0, which is what closes
            // the pipe.
            if (fds[i].fd < 0 || !fds[i].revents)
                continue;
            char buffer[4096];
            ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
            if (got > 0) {
                sinks[i]->append(buffer, static_cast<std::size_t>(got));
            } else {
                ::close(fds[i].fd);
                // poll passes over negative descriptors, so the finished output no longer wakes
                // the loop.
                fds[i].fd = -1;
                --open;
            }
        }
    }
    for (auto& fd : fds) {
        if (fd.fd >= 0)
            ::close(fd.fd);
    }
    int status = 0;
    ::waitpid(child.pid, &status, 0);
    if (!killed && WIFEXITED(status))
        result.exit_code = WEXITSTATUS(status);
    return result;
}

pid_t start_process(const std::vector<std::string>& argv, const EnvironmentChanges& env,
                    std::string_view input) {
    Spawned child = spawn(argv, env, false);
    if (child.pid < 0)
        return -1;
    feed(child.in, input);
    return child.pid;
}

void stop_process(pid_t pid) {
    // The -1 of a failed start must stop here: kill would take 0 or -1 as a whole group of
    // processes.
    if (pid <= 0)
        return;
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
}

bool has_thread_named(std::string_view name) {
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string text;
        if (std::getline(comm, text) && text == name)
            return true;
    }
    return false;
}

// Adds up the threads alive at the call, so two readings compare only while the same threads live.
long long sleeps_of_thread_named(std::string_view name) {
    long long sleeps = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string text;
        if (!std::getline(comm, text) || text != name)
            continue;
        std::ifstream status(task.path() / "status");
        constexpr std::string_view key = "voluntary_ctxt_switches:";
        // "voluntary_ctxt_switches: 42" adds 42; the "nonvoluntary_ctxt_switches:" line does not
        // start with the key and is left out.
        for (std::string line; std::getline(status, line);)
            if (line.starts_with(key))
                sleeps += std::stoll(line.substr(key.size()));
    }
    return sleeps;
}

} // namespace lumisong::testing
