// The Linux updater in the program an update started: its word that it
// runs, its wait for the program it replaces, and its move into that
// program's place once it is up, within the start's bound.

#include "base/thread_name.h"
#include "update/updater.h"
#include "update/updater_linux_internal.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <optional>
#include <signal.h>
#include <string>
#include <string_view>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace lumisong::platform {

namespace {

// The staged file this program was started from, until it is settled.
struct StartedUpdate {
    enum class Stage { None, Pending, Placed, Abandoned };

    std::mutex mutex;
    std::condition_variable settled;
    Stage stage = Stage::None;         // guarded by mutex
    StagedFiles files;                 // guarded by mutex; closed once settled
    std::filesystem::path folder_path; // set once with files
    std::chrono::steady_clock::time_point deadline;
    std::chrono::milliseconds bound{0};
};

// Never destroyed: the watch thread may read it as the process ends.
StartedUpdate& started_update() {
    static auto* update = new StartedUpdate;
    return *update;
}

std::string late_text(const StartedUpdate& update) {
    return "the update did not come up within " + duration_text(update.bound) +
           " of its start; the old program stays in place";
}

// Ends the pending start as `stage`, closing the files. Under the mutex.
void settle(StartedUpdate& update, StartedUpdate::Stage stage) {
    update.stage = stage;
    ::close(std::exchange(update.files.file, -1));
    ::close(std::exchange(update.files.folder, -1));
    update.settled.notify_all();
}

// Takes what the install handed over (staged_update_variable): its file
// and folder by descriptor, "<file> <folder> <deadline> <bound> <name>",
// the deadline in milliseconds of the steady clock, shared by all processes.
// A variable that does not name this program's own file and a folder is
// left alone: its numbers may be anything's.
void take_staged_update() {
    const char* text = std::getenv(staged_update_variable);
    if (!text)
        return;
    std::string value = text;
    ::unsetenv(staged_update_variable);
    std::string_view rest = value;
    auto number = [&rest]() -> std::optional<long long> {
        std::size_t blank = rest.find(' ');
        if (blank == std::string_view::npos)
            return std::nullopt;
        long long parsed = 0;
        auto [end, error] = std::from_chars(rest.data(), rest.data() + blank, parsed);
        if (error != std::errc() || end != rest.data() + blank)
            return std::nullopt;
        rest.remove_prefix(blank + 1);
        return parsed;
    };
    auto file = number(), folder = number(), deadline = number(), bound = number();
    if (!file || !folder || !deadline || !bound || *file <= 2 || *folder <= 2 ||
        *file > INT32_MAX || *folder > INT32_MAX || rest.find('/') != std::string_view::npos)
        return;
    auto program_name = staged_program_name(rest);
    struct stat own {
    }, running{}, directory{};
    if (!program_name || ::fstat(static_cast<int>(*file), &own) != 0 ||
        ::stat("/proc/self/exe", &running) != 0 || !S_ISREG(own.st_mode) ||
        !same_file(own, running) || ::fstat(static_cast<int>(*folder), &directory) != 0 ||
        !S_ISDIR(directory.st_mode))
        return;
    StartedUpdate& update = started_update();
    std::lock_guard lock(update.mutex);
    update.files = {static_cast<int>(*folder), static_cast<int>(*file), std::string(rest),
                    *program_name};
    // Held here, not by what this program starts.
    (void)::fcntl(update.files.file, F_SETFD, FD_CLOEXEC);
    (void)::fcntl(update.files.folder, F_SETFD, FD_CLOEXEC);
    update.folder_path = running_executable().parent_path();
    update.deadline = std::chrono::steady_clock::time_point(std::chrono::milliseconds(*deadline));
    update.bound = std::chrono::milliseconds(*bound);
    update.stage = StartedUpdate::Stage::Pending;
}

} // namespace

void report_started() {
    take_staged_update();
    const char* text = std::getenv(started_answer_variable);
    if (!text)
        return;
    std::string value = text;
    ::unsetenv(started_answer_variable);
    // Started through its staged file's descriptor, the kernel would name
    // this process after that descriptor's number for as long as it runs.
    // The kernel cuts the name to 15 bytes.
    (void)::prctl(PR_SET_NAME, running_executable().filename().c_str());
    int fd = -1;
    auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), fd);
    if (error != std::errc() || end != value.data() + value.size() || fd <= 2)
        return;
    // Only the writing end of a pipe: a stray variable must not make this
    // write into a file or socket that happens to have that number.
    struct stat info {};
    int flags = ::fcntl(fd, F_GETFL);
    if (::fstat(fd, &info) != 0 || !S_ISFIFO(info.st_mode) || flags < 0 ||
        (flags & O_ACCMODE) != O_WRONLY)
        return;
    // An old program that is gone by now must not end this one.
    struct sigaction ignore {
    }, before{};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ignore, &before);
    char byte = 1;
    while (::write(fd, &byte, 1) < 0 && errno == EINTR) {
    }
    ::close(fd);
    ::sigaction(SIGPIPE, &before, nullptr);
}

bool wait_for_previous_program(std::chrono::milliseconds bound) {
    report_started();
    auto pid_of = [](std::string_view text) {
        int pid = 0;
        auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), pid);
        if (error != std::errc() || end != text.data() + text.size() || pid <= 1 ||
            pid == ::getpid())
            return 0;
        return pid;
    };
    std::vector<int> pids;
    if (const char* text = std::getenv(previous_program_variable)) {
        if (int pid = pid_of(text))
            pids.push_back(pid);
        ::unsetenv(previous_program_variable);
    }
    if (const char* text = std::getenv(previous_helpers_variable)) {
        std::string list = text;
        ::unsetenv(previous_helpers_variable);
        // The helpers count only for a program that names itself.
        if (!pids.empty()) {
            std::string_view rest = list;
            while (!rest.empty()) {
                std::size_t space = rest.find(' ');
                if (int pid = pid_of(rest.substr(0, space)))
                    pids.push_back(pid);
                rest.remove_prefix(space == std::string_view::npos ? rest.size() : space + 1);
            }
        }
    }
    auto deadline = std::chrono::steady_clock::now() + bound;
    bool all_ended = true;
    for (int pid : pids) {
        auto left = std::max(std::chrono::milliseconds(0),
                             std::chrono::duration_cast<std::chrono::milliseconds>(
                                 deadline - std::chrono::steady_clock::now()));
        all_ended = wait_for_exit(pid, left) && all_ended;
    }
    return all_ended;
}

Result<bool> place_started_update() {
    StartedUpdate& update = started_update();
    std::lock_guard lock(update.mutex);
    switch (update.stage) {
    case StartedUpdate::Stage::None:
        return false;
    case StartedUpdate::Stage::Placed:
        return true;
    case StartedUpdate::Stage::Abandoned:
        return fail(late_text(update));
    case StartedUpdate::Stage::Pending:
        break;
    }
    if (std::chrono::steady_clock::now() > update.deadline) {
        remove_staged(update.files);
        settle(update, StartedUpdate::Stage::Abandoned);
        return fail(late_text(update));
    }
    if (auto placed = place_staged(update.files, update.folder_path); !placed) {
        remove_staged(update.files);
        settle(update, StartedUpdate::Stage::Abandoned);
        return tl::unexpected(std::move(placed.error()));
    }
    settle(update, StartedUpdate::Stage::Placed);
    return true;
}

void watch_update_start(std::function<void(const std::string&)> on_late) {
    StartedUpdate& update = started_update();
    {
        std::lock_guard lock(update.mutex);
        if (update.stage != StartedUpdate::Stage::Pending)
            return;
    }
    // Ends once the start is settled; nothing joins it, as the program
    // ends with _exit.
    static std::thread* watch = new std::thread([on_late = std::move(on_late)] {
        set_current_thread_name("lumisong-update");
        StartedUpdate& update = started_update();
        std::unique_lock lock(update.mutex);
        if (update.settled.wait_until(lock, update.deadline, [&update] {
                return update.stage != StartedUpdate::Stage::Pending;
            }))
            return;
        remove_staged(update.files);
        settle(update, StartedUpdate::Stage::Abandoned);
        std::string why = late_text(update);
        lock.unlock();
        on_late(why);
    });
    (void)watch;
}

} // namespace lumisong::platform
