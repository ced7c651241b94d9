// The Linux back-end of the updater: the package is the executable itself,
// installed by an atomic rename in its own folder, so a crash or a full disk
// never leaves a half-written program behind and the running process keeps
// its old file.

#include "update/updater.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <signal.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace lumisong::platform {

namespace {

std::string install_error(const std::string& what, int error, const std::filesystem::path& where) {
    return "cannot install the update: " + what + ": " + std::strerror(error) + " (" +
           where.string() + ")";
}

// Closes a descriptor and removes the temporary file unless released.
struct TemporaryFile {
    int fd = -1;
    std::string path;
    ~TemporaryFile() {
        if (fd >= 0)
            ::close(fd);
        if (!path.empty())
            ::unlink(path.c_str());
    }
};

bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

// This process's arguments after the program name, as it was started.
std::vector<std::string> own_arguments() {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(in)), {});
    std::vector<std::string> arguments;
    std::size_t start = 0;
    while (start < all.size()) {
        std::size_t end = all.find('\0', start);
        if (end == std::string::npos)
            end = all.size();
        arguments.push_back(all.substr(start, end - start));
        start = end + 1;
    }
    if (!arguments.empty())
        arguments.erase(arguments.begin());
    return arguments;
}

std::string cannot_start(int error) {
    return "the update is installed but cannot be started: " + std::string(std::strerror(error));
}

} // namespace

std::string machine_architecture() {
    utsname name{};
    if (::uname(&name) != 0)
        return "x86_64";
    return name.machine;
}

std::filesystem::path running_executable() {
    // Read before any update renames the file: afterwards the link names
    // the old, deleted inode.
    static const std::filesystem::path path = [] {
        std::error_code error;
        auto resolved = std::filesystem::read_symlink("/proc/self/exe", error);
        if (error)
            return std::filesystem::path();
        // Replaced by someone else since it started: the path is still the place.
        std::string text = resolved.string();
        constexpr std::string_view deleted = " (deleted)";
        if (text.ends_with(deleted))
            text.resize(text.size() - deleted.size());
        return std::filesystem::path(text);
    }();
    return path;
}

Result<std::filesystem::path> install_update(const UpdaterSettings& settings,
                                             std::string_view package) {
    if (package.empty())
        return fail("cannot install the update: the package is empty");
    std::filesystem::path target =
        settings.install_target.empty() ? running_executable() : settings.install_target;
    if (target.empty())
        return fail("cannot install the update: the installed program cannot be found");
    std::error_code error;
    // A link to the program is kept; the file it names is replaced.
    std::filesystem::path resolved = std::filesystem::canonical(target, error);
    if (error)
        return fail(install_error("the installed program cannot be found", error.value(), target));
    std::filesystem::path folder = resolved.parent_path();

    TemporaryFile temporary;
    std::string name = ".";
    name.append(resolved.filename().string()).append(".update-XXXXXX");
    temporary.path = (folder / name).string();
    temporary.fd = ::mkostemp(temporary.path.data(), O_CLOEXEC);
    if (temporary.fd < 0) {
        int cause = errno;
        temporary.path.clear();
        return fail(install_error("cannot create a file beside the program", cause, folder));
    }
    if (!write_all(temporary.fd, package) || ::fchmod(temporary.fd, 0755) != 0 ||
        ::fsync(temporary.fd) != 0)
        return fail(install_error("cannot write the new program", errno, folder));
    if (::close(temporary.fd) != 0) {
        temporary.fd = -1;
        return fail(install_error("cannot write the new program", errno, folder));
    }
    temporary.fd = -1;
    if (::rename(temporary.path.c_str(), resolved.c_str()) != 0)
        return fail(install_error("cannot replace the program", errno, resolved));
    temporary.path.clear();
    // The rename itself is durable only once the folder is flushed.
    int folder_fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder_fd >= 0) {
        (void)::fsync(folder_fd);
        ::close(folder_fd);
    }
    return resolved;
}

// The program is started as a grandchild in a session of its own: once the
// middle process has ended it is nobody's child here, so nothing this
// program does as it ends (ending the processes below it) reaches it.
Result<void> start_program(const std::filesystem::path& program) {
    std::string path = program.string();
    std::vector<std::string> arguments = own_arguments();
    std::vector<char*> argv{path.data()};
    for (auto& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);

    // Carries errno from a failed fork or exec; closed unwritten on success.
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0)
        return fail(cannot_start(errno));
    pid_t middle = ::fork();
    if (middle < 0) {
        int cause = errno;
        ::close(report[0]);
        ::close(report[1]);
        return fail(cannot_start(cause));
    }
    if (middle == 0) {
        // Only async-signal-safe calls from here: this process had threads.
        ::setsid();
        pid_t started = ::fork();
        if (started != 0) {
            if (started < 0) {
                int cause = errno;
                (void)!::write(report[1], &cause, sizeof cause);
            }
            ::_exit(0);
        }
        // The new program starts with default signal handling and no
        // blocked signals, whatever this one has set.
        struct sigaction defaults {};
        defaults.sa_handler = SIG_DFL;
        ::sigaction(SIGPIPE, &defaults, nullptr);
        ::sigaction(SIGCHLD, &defaults, nullptr);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::execve(path.c_str(), argv.data(), environ);
        int cause = errno;
        (void)!::write(report[1], &cause, sizeof cause);
        ::_exit(127);
    }
    ::close(report[1]);
    int status = 0;
    while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) {
    }
    int cause = 0;
    ssize_t got = 0;
    do {
        got = ::read(report[0], &cause, sizeof cause);
    } while (got < 0 && errno == EINTR);
    ::close(report[0]);
    if (got == static_cast<ssize_t>(sizeof cause))
        return fail(cannot_start(cause));
    return {};
}

} // namespace lumisong::platform
