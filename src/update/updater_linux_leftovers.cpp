// The Linux updater's clean-up at a start: what installs beside the program
// left because they were killed, failed or the power failed.

#include "update/updater.h"
#include "update/updater_linux_internal.h"

#include <cerrno>
#include <charconv>
#include <chrono>
#include <dirent.h>
#include <fcntl.h>
#include <optional>
#include <string>
#include <string_view>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace lumisong::platform {

namespace {

// How far a process's start, known to a clock tick (10 ms), and a file's
// change time, set from the kernel's coarse clock, may stray from the truth.
constexpr std::chrono::milliseconds kStartSlack{50};

// Removes a staged file that nothing holds. Its install and the program
// started from it hold it locked shared until they are done with it, so it
// goes only when the lock can be had exclusively. Opened without following
// a link and checked to be the file listed, so nothing else is removed.
void remove_if_unheld(int folder, const char* name, const struct stat& listed) {
    int fd = ::openat(folder, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return;
    struct stat opened {
    }, named{};
    if (::fstat(fd, &opened) == 0 && same_file(opened, listed) &&
        ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
        ::fstatat(folder, name, &named, AT_SYMLINK_NOFOLLOW) == 0 && same_file(named, opened))
        (void)::unlinkat(folder, name, 0);
    ::close(fd);
}

std::chrono::nanoseconds since_epoch(const timespec& time) {
    return std::chrono::seconds(time.tv_sec) + std::chrono::nanoseconds(time.tv_nsec);
}

// When process `pid` started, on the wall clock; nullopt when it cannot be
// read (it may have ended meanwhile).
std::optional<std::chrono::nanoseconds> process_start(int pid) {
    auto fields = process_stat_fields(pid);
    if (!fields)
        return std::nullopt;
    // The state is the third field, the start (in clock ticks since boot)
    // the 22nd.
    std::string_view rest = *fields;
    for (int field = 3; field < 22; ++field) {
        std::size_t blank = rest.find(' ');
        if (blank == std::string_view::npos)
            return std::nullopt;
        rest.remove_prefix(blank + 1);
    }
    unsigned long long ticks = 0;
    auto [number_end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), ticks);
    if (error != std::errc() || number_end == rest.data())
        return std::nullopt;
    long per_second = ::sysconf(_SC_CLK_TCK);
    if (per_second <= 0)
        return std::nullopt;
    timespec wall{}, boot{};
    if (::clock_gettime(CLOCK_REALTIME, &wall) != 0 || ::clock_gettime(CLOCK_BOOTTIME, &boot) != 0)
        return std::nullopt;
    auto since_boot =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(
            static_cast<double>(ticks) / static_cast<double>(per_second)));
    return since_epoch(wall) - since_epoch(boot) + since_boot;
}

// Whether ".<name>.previous-<rest>" was kept by an install that has ended:
// rest is "<pid>-<n>", and that process is gone, or the id now belongs to a
// process that started after the copy was made (pids are reused).
bool kept_by_ended_install(std::string_view rest, const struct stat& copy) {
    std::size_t dash = rest.find('-');
    if (dash == std::string_view::npos || dash == 0 || dash + 1 == rest.size())
        return false;
    int pid = 0, attempt = 0;
    auto [pid_end, pid_error] = std::from_chars(rest.data(), rest.data() + dash, pid);
    auto [attempt_end, attempt_error] =
        std::from_chars(rest.data() + dash + 1, rest.data() + rest.size(), attempt);
    if (pid_error != std::errc() || pid_end != rest.data() + dash || attempt_error != std::errc() ||
        attempt_end != rest.data() + rest.size() || pid <= 0)
        return false;
    // An install of a program still running may still need its copy.
    if (pid == ::getpid())
        return false;
    if (process_ended(pid))
        return true;
    // The copy's change time is when it was made, or later.
    auto started = process_start(pid);
    return started && *started > since_epoch(copy.st_ctim) + kStartSlack;
}

} // namespace

void remove_install_leftovers(const std::filesystem::path& program) {
    const std::string name = program.filename().string();
    const std::string kept_prefix = "." + name + std::string(kKeptInfix);
    int folder = ::open(program.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0)
        return;
    int listing = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* entries = listing >= 0 ? ::fdopendir(listing) : nullptr;
    if (!entries) {
        if (listing >= 0)
            ::close(listing);
        ::close(folder);
        return;
    }
    while (dirent* entry = ::readdir(entries)) {
        std::string_view file = entry->d_name;
        bool is_staged = staged_program_name(file) == name;
        bool is_kept = file.starts_with(kept_prefix);
        if (!is_staged && !is_kept)
            continue;
        // Only this user's files, and no link or folder, are an install's.
        struct stat listed {};
        if (::fstatat(folder, entry->d_name, &listed, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(listed.st_mode) || listed.st_uid != ::geteuid())
            continue;
        if (is_staged)
            remove_if_unheld(folder, entry->d_name, listed);
        else if (kept_by_ended_install(file.substr(kept_prefix.size()), listed))
            (void)::unlinkat(folder, entry->d_name, 0);
    }
    ::closedir(entries);
    ::close(folder);
}

} // namespace lumisong::platform
