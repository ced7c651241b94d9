// The Linux back-end of the updater: the package is the executable itself,
// written beside the old one, started from there and put in its place by an
// atomic rename once it runs, so a crash, a kill or a full disk never leaves
// a half-written program or one that cannot start in its place, and the
// running process keeps its old file.

#include "update/updater.h"
#include "update/updater_linux_internal.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdint>
#include <cstring>
#include <dirent.h>
#include <elf.h>
#include <fcntl.h>
#include <optional>
#include <set>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/utsname.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace lumisong::platform {

namespace {

// Names beside the program ".<name><infix><rest>": a staged new program
// (rest: mkostemp's six letters and digits), and the old program as an
// earlier version's install kept it until the new one ran (rest: the
// installing process's id and a number).
constexpr std::string_view kStagedInfix = ".update-";
constexpr std::string_view kKeptInfix = ".previous-";

// The program's name when `file` is the name an install stages it under.
std::optional<std::string> staged_program_name(std::string_view file) {
    std::size_t infix = file.rfind(kStagedInfix);
    if (!file.starts_with('.') || infix == std::string_view::npos || infix < 2 ||
        file.size() - infix - kStagedInfix.size() != 6)
        return std::nullopt;
    std::string_view rest = file.substr(infix + kStagedInfix.size());
    if (!std::all_of(rest.begin(), rest.end(),
                     [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }))
        return std::nullopt;
    return std::string(file.substr(1, infix - 1));
}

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

// What the first bytes of an ELF file say it runs on.
struct ElfKind {
    unsigned char word = 0;  // EI_CLASS: 32 or 64 bits
    unsigned char order = 0; // EI_DATA: byte order
    std::uint16_t type = 0;
    std::uint16_t machine = 0;
};

std::optional<ElfKind> elf_kind(std::string_view bytes) {
    if (bytes.size() < 20 || bytes.substr(0, SELFMAG) != std::string_view(ELFMAG, SELFMAG))
        return std::nullopt;
    ElfKind kind;
    kind.word = static_cast<unsigned char>(bytes[EI_CLASS]);
    kind.order = static_cast<unsigned char>(bytes[EI_DATA]);
    auto half = [&](std::size_t at) {
        auto first = static_cast<unsigned char>(bytes[at]);
        auto second = static_cast<unsigned char>(bytes[at + 1]);
        return static_cast<std::uint16_t>(kind.order == ELFDATA2MSB ? first << 8 | second
                                                                    : second << 8 | first);
    };
    kind.type = half(16);
    kind.machine = half(18);
    return kind;
}

std::string word_name(unsigned char word) {
    return word == ELFCLASS32 ? "32-bit" : word == ELFCLASS64 ? "64-bit" : "of unknown width";
}

std::string order_name(unsigned char order) {
    return order == ELFDATA2LSB   ? "little-endian"
           : order == ELFDATA2MSB ? "big-endian"
                                  : "of unknown byte order";
}

std::string machine_name(std::uint16_t machine) {
    switch (machine) {
    case EM_X86_64:
        return "x86_64";
    case EM_386:
        return "i386";
    case EM_AARCH64:
        return "aarch64";
    case EM_ARM:
        return "arm";
    case EM_RISCV:
        return "riscv";
    case EM_PPC64:
        return "ppc64";
    case EM_S390:
        return "s390x";
    }
    return "machine " + std::to_string(machine);
}

// Why `package` cannot run where this program runs, or nullopt when it can.
std::optional<std::string> foreign_package(std::string_view package) {
    char head[20];
    ssize_t got = -1;
    if (int fd = ::open("/proc/self/exe", O_RDONLY | O_CLOEXEC); fd >= 0) {
        do {
            got = ::pread(fd, head, sizeof head, 0);
        } while (got < 0 && errno == EINTR);
        ::close(fd);
    }
    auto running = elf_kind(std::string_view(head, got > 0 ? static_cast<std::size_t>(got) : 0));
    if (!running)
        return "the running program cannot be read";
    auto kind = elf_kind(package);
    if (!kind)
        return "the package is not a Linux program";
    if (kind->word != running->word)
        return "the package is a " + word_name(kind->word) + " program, this one is " +
               word_name(running->word);
    if (kind->order != running->order)
        return "the package is for " + order_name(kind->order) + " machines, this one is " +
               order_name(running->order);
    if (kind->type != ET_EXEC && kind->type != ET_DYN)
        return "the package is not an executable program";
    if (kind->machine != running->machine)
        return "the package is for another machine (" + machine_name(kind->machine) +
               "), this one is " + machine_name(running->machine);
    return std::nullopt;
}

void flush_folder(const std::filesystem::path& folder) {
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        (void)::fsync(fd);
        ::close(fd);
    }
}

// Whether ".<name>.previous-<rest>" was kept by an install whose process
// has ended: rest is "<pid>-<n>".
bool kept_by_ended_install(std::string_view rest) {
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
    return pid != ::getpid() && process_ended(pid);
}

// Which of `files` (full paths) a process has open or runs, among the
// processes whose descriptors this one may read (its user's). The links in
// /proc are read, not followed: a stat would wait on a file system that
// hangs. Processes that end meanwhile are left out.
std::set<std::string> files_in_use(const std::set<std::string>& files) {
    std::set<std::string> used;
    auto note = [&](int folder, const char* entry) {
        char target[PATH_MAX];
        ssize_t length = ::readlinkat(folder, entry, target, sizeof target);
        if (length > 0 && static_cast<std::size_t>(length) < sizeof target) {
            std::string path(target, static_cast<std::size_t>(length));
            if (files.contains(path))
                used.insert(std::move(path));
        }
    };
    DIR* processes = ::opendir("/proc");
    if (!processes)
        return files; // nothing known: all may be in use
    while (dirent* process = ::readdir(processes)) {
        if (!std::isdigit(static_cast<unsigned char>(process->d_name[0])))
            continue;
        int folder =
            ::openat(::dirfd(processes), process->d_name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (folder < 0)
            continue;
        note(folder, "exe");
        int descriptors = ::openat(folder, "fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (DIR* open = descriptors >= 0 ? ::fdopendir(descriptors) : nullptr) {
            while (dirent* descriptor = ::readdir(open))
                if (descriptor->d_name[0] != '.')
                    note(::dirfd(open), descriptor->d_name);
            ::closedir(open);
        } else if (descriptors >= 0) {
            ::close(descriptors);
        }
        ::close(folder);
    }
    ::closedir(processes);
    return used;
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
        std::filesystem::path place(text);
        // Started from where an install staged it, before it was put in
        // place, or for good when its installer was killed meanwhile.
        if (auto name = staged_program_name(place.filename().string()))
            return place.parent_path() / *name;
        return place;
    }();
    return path;
}

StagedUpdate::StagedUpdate(std::filesystem::path program, std::filesystem::path file,
                           int held) noexcept
    : m_program(std::move(program)), m_file(std::move(file)), m_held(held) {}

StagedUpdate::StagedUpdate(StagedUpdate&& other) noexcept
    : m_program(std::move(other.m_program)), m_file(std::exchange(other.m_file, {})),
      m_held(std::exchange(other.m_held, -1)) {}

StagedUpdate::~StagedUpdate() {
    if (!m_file.empty())
        ::unlink(m_file.c_str());
    if (m_held >= 0)
        ::close(m_held);
}

Result<void> StagedUpdate::place() {
    if (m_file.empty())
        return {};
    if (::rename(m_file.c_str(), m_program.c_str()) != 0)
        return fail(install_error("cannot replace the program", errno, m_program));
    m_file.clear();
    // The rename itself is durable only once the folder is flushed.
    flush_folder(m_program.parent_path());
    return {};
}

Result<StagedUpdate> stage_update(const UpdaterSettings& settings, std::string_view package) {
    if (package.empty())
        return fail("cannot install the update: the package is empty");
    // A package that cannot run here would leave no program that starts.
    if (auto why = foreign_package(package))
        return fail("cannot install the update: " + *why);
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
    name.append(resolved.filename().string()).append(kStagedInfix).append("XXXXXX");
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
    // Held open from here to its rename, but not for writing: a file open
    // for writing cannot be started ("Text file busy").
    int held = ::open(temporary.path.c_str(), O_RDONLY | O_CLOEXEC);
    if (held < 0)
        return fail(install_error("cannot write the new program", errno, folder));
    int closed = ::close(temporary.fd);
    temporary.fd = -1;
    if (closed != 0) {
        int cause = errno;
        ::close(held);
        return fail(install_error("cannot write the new program", cause, folder));
    }
    std::filesystem::path file = std::exchange(temporary.path, {});
    return StagedUpdate(resolved, std::move(file), held);
}

Result<void> install_staged(StagedUpdate staged, const StartOptions& options) {
    // Until it is in place, a kill or a power cut leaves the old program.
    return start_program_as(staged.file(), staged.program(), options,
                            [&staged] { return staged.place(); });
}

void remove_install_leftovers(const std::filesystem::path& program) {
    const std::string name = program.filename().string();
    const std::string kept_prefix = "." + name + std::string(kKeptInfix);
    std::error_code error;
    // As /proc names the files processes hold: links resolved.
    const std::filesystem::path folder = std::filesystem::canonical(program.parent_path(), error);
    if (error)
        return;
    std::set<std::string> staged;
    for (std::filesystem::directory_iterator entries(folder, error), end; !error && entries != end;
         entries.increment(error)) {
        const std::filesystem::path& path = entries->path();
        std::string file = path.filename().string();
        bool is_staged = staged_program_name(file) == name;
        if (!is_staged && !file.starts_with(kept_prefix))
            continue;
        struct stat info {};
        if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
            continue;
        if (is_staged) {
            if (info.st_uid == ::geteuid())
                staged.insert(path.string());
        } else if (kept_by_ended_install(std::string_view(file).substr(kept_prefix.size()))) {
            ::unlink(path.c_str());
        }
    }
    if (staged.empty())
        return;
    std::set<std::string> used = files_in_use(staged);
    for (const auto& path : staged)
        if (!used.contains(path))
            ::unlink(path.c_str());
}

} // namespace lumisong::platform
