// The Linux back-end of the updater: the package is the executable itself,
// written beside the old one, started from there and put in its place by an
// atomic rename once it is up, so a crash, a kill or a full disk never leaves
// a half-written program or one that cannot start in its place, and the
// running process keeps its old file.

#include "update/updater.h"
#include "update/updater_linux_internal.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <elf.h>
#include <fcntl.h>
#include <optional>
#include <string>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/utsname.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace lumisong::platform {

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

Result<void> place_staged(const StagedFiles& staged, const std::filesystem::path& folder_path) {
    struct stat own {
    }, named{};
    if (::fstat(staged.file, &own) != 0)
        return fail(
            install_error("cannot replace the program", errno, folder_path / staged.program_name));
    if (::fstatat(staged.folder, staged.name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT)
            return fail(
                install_error("cannot replace the program", errno, folder_path / staged.name));
        return fail("cannot install the update: the staged program was removed (" +
                    (folder_path / staged.name).string() + ")");
    }
    if (!same_file(own, named))
        return fail("cannot install the update: the staged program was replaced (" +
                    (folder_path / staged.name).string() + ")");
    if (::renameat(staged.folder, staged.name.c_str(), staged.folder,
                   staged.program_name.c_str()) != 0)
        return fail(
            install_error("cannot replace the program", errno, folder_path / staged.program_name));
    // The rename itself is durable only once the folder is flushed.
    (void)::fsync(staged.folder);
    return {};
}

void remove_staged(const StagedFiles& staged) {
    struct stat own {
    }, named{};
    if (::fstat(staged.file, &own) == 0 &&
        ::fstatat(staged.folder, staged.name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        same_file(own, named))
        (void)::unlinkat(staged.folder, staged.name.c_str(), 0);
}

namespace {

// The staged file being written: closes its descriptors and removes it
// unless released.
struct TemporaryFile {
    StagedFiles files;
    int writing = -1;
    ~TemporaryFile() {
        if (!files.name.empty() && (files.file >= 0 || writing >= 0)) {
            StagedFiles named = files;
            if (named.file < 0)
                named.file = writing;
            remove_staged(named);
        }
        for (int fd : {writing, files.file, files.folder})
            if (fd >= 0)
                ::close(fd);
    }
};

// Six letters and digits, as mkstemp's.
std::string random_suffix() {
    static constexpr std::string_view letters =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    unsigned char bytes[6] = {};
    std::size_t got = 0;
    while (got < sizeof bytes) {
        ssize_t read = ::getrandom(bytes + got, sizeof bytes - got, 0);
        if (read < 0 && errno == EINTR)
            continue;
        if (read <= 0)
            break;
        got += static_cast<std::size_t>(read);
    }
    std::string suffix;
    for (unsigned char byte : bytes)
        suffix += letters[byte % letters.size()];
    return suffix;
}

bool lock_shared(int fd) {
    int locked = 0;
    do {
        locked = ::flock(fd, LOCK_SH);
    } while (locked != 0 && errno == EINTR);
    return locked == 0;
}

// The file `fd` is open for, again, read-only: through the descriptor, or
// where /proc is missing by its name, checked to be the same file.
int reopen_read_only(int fd, const StagedFiles& files) {
    std::string through = "/proc/self/fd/" + std::to_string(fd);
    int again = ::open(through.c_str(), O_RDONLY | O_CLOEXEC);
    if (again >= 0 || errno != ENOENT)
        return again;
    again = ::openat(files.folder, files.name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    struct stat first {
    }, second{};
    if (again >= 0 &&
        (::fstat(fd, &first) != 0 || ::fstat(again, &second) != 0 || !same_file(first, second))) {
        ::close(again);
        errno = ESTALE;
        return -1;
    }
    return again;
}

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

StagedUpdate::StagedUpdate(std::filesystem::path program, int folder, std::string name,
                           int held) noexcept
    : m_program(std::move(program)), m_folder(folder), m_name(std::move(name)), m_held(held) {}

StagedUpdate::StagedUpdate(StagedUpdate&& other) noexcept
    : m_program(std::move(other.m_program)), m_folder(std::exchange(other.m_folder, -1)),
      m_name(std::exchange(other.m_name, {})), m_held(std::exchange(other.m_held, -1)) {}

StagedUpdate::~StagedUpdate() {
    if (!m_name.empty() && m_folder >= 0 && m_held >= 0)
        remove_staged({m_folder, m_held, m_name, m_program.filename().string()});
    for (int fd : {m_held, m_folder})
        if (fd >= 0)
            ::close(fd);
}

std::filesystem::path StagedUpdate::file() const {
    if (m_name.empty())
        return {};
    return m_program.parent_path() / m_name;
}

Result<void> StagedUpdate::place() {
    if (m_name.empty())
        return {};
    auto placed = place_staged({m_folder, m_held, m_name, m_program.filename().string()},
                               m_program.parent_path());
    if (!placed)
        return placed;
    m_name.clear();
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
    const std::filesystem::path folder_path = resolved.parent_path();

    TemporaryFile temporary;
    temporary.files.program_name = resolved.filename().string();
    temporary.files.folder = ::open(folder_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (temporary.files.folder < 0)
        return fail(install_error("cannot create a file beside the program", errno, folder_path));
    struct stat old {};
    if (::fstatat(temporary.files.folder, temporary.files.program_name.c_str(), &old, 0) != 0)
        return fail(install_error("the installed program cannot be found", errno, target));
    for (int attempt = 0;; ++attempt) {
        std::string name = ".";
        name.append(temporary.files.program_name).append(kStagedInfix).append(random_suffix());
        int fd = ::openat(temporary.files.folder, name.c_str(),
                          O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 && errno == EEXIST && attempt < 100)
            continue;
        if (fd < 0)
            return fail(
                install_error("cannot create a file beside the program", errno, folder_path));
        // Locked from here to its rename. A clean-up at another start that
        // locked it first has removed it: then it is written anew.
        struct stat made {};
        if (!lock_shared(fd) || ::fstat(fd, &made) != 0) {
            int cause = errno;
            ::close(fd);
            return fail(install_error("cannot write the new program", cause, folder_path));
        }
        if (made.st_nlink == 0) {
            ::close(fd);
            if (attempt < 100)
                continue;
            return fail(install_error("cannot write the new program", ENOENT, folder_path));
        }
        temporary.writing = fd;
        temporary.files.name = std::move(name);
        break;
    }
    if (!write_all(temporary.writing, package))
        return fail(install_error("cannot write the new program", errno, folder_path));
    // Held from here on not for writing: a file open for writing cannot be
    // started ("Text file busy"). Reopened before its mode may forbid it.
    temporary.files.file = reopen_read_only(temporary.writing, temporary.files);
    if (temporary.files.file < 0 || !lock_shared(temporary.files.file))
        return fail(install_error("cannot write the new program", errno, folder_path));
    // The old program's permission bits; set-id bits are never carried over
    // to a downloaded file.
    if (::fchmod(temporary.writing, old.st_mode & 0777) != 0 || ::fsync(temporary.writing) != 0)
        return fail(install_error("cannot write the new program", errno, folder_path));
    int closed = ::close(std::exchange(temporary.writing, -1));
    if (closed != 0)
        return fail(install_error("cannot write the new program", errno, folder_path));
    StagedFiles files = std::exchange(temporary.files, {});
    return StagedUpdate(resolved, files.folder, std::move(files.name), files.file);
}

Result<void> install_staged(StagedUpdate staged, const StartOptions& options) {
    StagedFiles files{staged.m_folder, staged.m_held, staged.m_name,
                      staged.m_program.filename().string()};
    // Until the new program is up and has moved itself, a kill or a power
    // cut leaves the old program.
    auto started = start_program_as(staged.file(), staged.m_program, options, &files);
    if (!started)
        return started;
    // The new program holds the file now (the same open file, so the same
    // lock); this process lets go of it without removing it.
    staged.m_name.clear();
    return {};
}

} // namespace lumisong::platform
