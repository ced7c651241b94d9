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
#include <spawn.h>
#include <sys/stat.h>
#include <sys/utsname.h>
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

Result<void> start_program(const std::filesystem::path& program) {
    std::string path = program.string();
    std::vector<std::string> arguments = own_arguments();
    std::vector<char*> argv{path.data()};
    for (auto& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);

    // The new program starts with default signal handling and no blocked
    // signals, whatever this one has set.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults, none;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGCHLD);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    pid_t pid = 0;
    int error = posix_spawn(&pid, path.c_str(), nullptr, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    if (error != 0)
        return fail("the update is installed but cannot be started: " +
                    std::string(std::strerror(error)));
    return {};
}

} // namespace lumisong::platform
