#include "storage/cache_file.h"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lumisong::platform {

namespace {

struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0)
            ::close(fd);
    }
};

// Opens a regular file for reading and fills `info`. O_NONBLOCK: opening a
// FIFO put in the file's place must not wait for a writer; it changes nothing
// for a file.
Result<void> open_regular(const std::filesystem::path& path, Fd& file, struct stat& info) {
    file.fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (file.fd < 0)
        return fail("cannot open cache file");
    if (fstat(file.fd, &info) != 0 || !S_ISREG(info.st_mode))
        return fail("not a regular file");
    return {};
}

// Reads the whole regular file into a fresh container of bytes (std::string
// or std::vector<std::uint8_t>).
template <class Bytes> Result<Bytes> read_whole(const std::filesystem::path& path) {
    Fd file;
    struct stat info {};
    if (auto opened = open_regular(path, file, info); !opened)
        return tl::unexpected(opened.error());
    Bytes bytes;
    bytes.resize(static_cast<std::size_t>(info.st_size));
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::read(file.fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return fail("cannot read cache file");
        done += static_cast<std::size_t>(n);
    }
    return bytes;
}

CacheFileInfo info_of(const struct stat& info) {
    CacheFileInfo out;
    out.size = static_cast<std::uint64_t>(info.st_size);
    out.device = static_cast<std::uint64_t>(info.st_dev);
    out.inode = static_cast<std::uint64_t>(info.st_ino);
    out.modified = std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::seconds(info.st_mtim.tv_sec) +
            std::chrono::nanoseconds(info.st_mtim.tv_nsec)));
    return out;
}

bool same_file(const struct stat& info, std::uint64_t device, std::uint64_t inode) {
    return static_cast<std::uint64_t>(info.st_dev) == device &&
           static_cast<std::uint64_t>(info.st_ino) == inode;
}

// `name` names the file open as `fd`, not a link.
bool names_open_file(const std::filesystem::path& name, int fd) {
    struct stat opened {};
    struct stat named {};
    return fstat(fd, &opened) == 0 && lstat(name.c_str(), &named) == 0 &&
           same_file(named, static_cast<std::uint64_t>(opened.st_dev),
                     static_cast<std::uint64_t>(opened.st_ino));
}

enum class Lock {
    Taken,
    Busy,      // someone else holds it
    Unlockable // the disk keeps no locks
};

// The file's exclusive lock, never waited for. It goes with the last
// descriptor of this opening.
Lock lock_now(int fd) {
    int locked = -1;
    do {
        locked = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (locked != 0 && errno == EINTR);
    if (locked == 0)
        return Lock::Taken;
    return errno == EWOULDBLOCK ? Lock::Busy : Lock::Unlockable;
}

// Creates the temporary file of a write to `path` and takes its lock. A
// prune that lists it between the creation and the lock finds it unheld and
// removes it; the name then no longer holds this file, and another is made.
bool create_held_part(const std::filesystem::path& path, Fd& file,
                      std::filesystem::path& temporary) {
    // The temporary name holds a "." and a "-", so it never takes the name of
    // another cache entry; O_EXCL never opens one that someone planted.
    static std::atomic<unsigned> counter{0};
    for (int attempt = 0; attempt < 4; ++attempt) {
        temporary = path;
        temporary +=
            ".part-" + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1));
        file.fd =
            ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (file.fd < 0)
            return false;
        switch (lock_now(file.fd)) {
        case Lock::Taken:
            if (names_open_file(temporary, file.fd))
                return true;
            break;
        case Lock::Unlockable:
            return true; // nothing to hold, and no prune removes what it cannot lock
        case Lock::Busy:
            break; // a prune holds it, to remove it
        }
        ::close(file.fd);
        file.fd = -1;
    }
    return false;
}

bool write_all(int fd, std::span<const std::uint8_t> bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace

std::optional<CacheFileInfo> cache_file_info(const std::filesystem::path& path) {
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return std::nullopt;
    return info_of(info);
}

OpenCacheFile::~OpenCacheFile() {
    if (m_fd >= 0)
        ::close(m_fd);
}

Result<OpenCacheFile> open_cache_file(const std::filesystem::path& path) {
    Fd file;
    struct stat info {};
    if (auto opened = open_regular(path, file, info); !opened)
        return tl::unexpected(opened.error());
    OpenCacheFile open(file.fd, info_of(info));
    file.fd = -1;
    return open;
}

Result<std::string> read_cache_file(const std::filesystem::path& path) {
    return read_whole<std::string>(path);
}

Result<std::vector<std::uint8_t>> read_cache_file_bytes(const std::filesystem::path& path) {
    return read_whole<std::vector<std::uint8_t>>(path);
}

Result<void> write_cache_file(const std::filesystem::path& path, std::string_view bytes) {
    std::span<const std::uint8_t> whole(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                        bytes.size());
    return write_cache_file_parts(path, std::span(&whole, 1));
}

Result<void> write_cache_file_parts(const std::filesystem::path& path,
                                    std::span<const std::span<const std::uint8_t>> parts) {
    // The lock is held until the file is renamed or removed: closing the
    // descriptor comes last on every path.
    Fd file;
    std::filesystem::path temporary;
    if (!create_held_part(path, file, temporary))
        return fail("cannot create cache file");
    for (auto part : parts) {
        if (!write_all(file.fd, part)) {
            ::unlink(temporary.c_str());
            return fail("cannot write cache file");
        }
    }
    // The bytes reach the disk before the name does: after a power cut the
    // name holds the old file or the whole new one, never an empty one.
    if (::fsync(file.fd) != 0 || ::rename(temporary.c_str(), path.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return fail("cannot write cache file");
    }
    return {};
}

PartFileFate remove_unheld_part_file(const std::filesystem::path& path,
                                     const CacheFileInfo& listed) {
    // O_NONBLOCK: a FIFO put in the file's place must not wait for a writer.
    Fd file{::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK)};
    if (file.fd < 0)
        return errno == ENOENT || errno == ELOOP ? PartFileFate::Gone : PartFileFate::Stuck;
    struct stat opened {};
    if (fstat(file.fd, &opened) != 0)
        return PartFileFate::Stuck;
    if (!same_file(opened, listed.device, listed.inode))
        return PartFileFate::Gone;
    switch (lock_now(file.fd)) {
    case Lock::Taken:
        break;
    case Lock::Busy:
    case Lock::Unlockable: // no write could have held it: it may be under way
        return PartFileFate::Held;
    }
    // A write that let go of its lock renamed the file into place or removed
    // it first: only a name that still holds this file is removed.
    if (!names_open_file(path, file.fd))
        return PartFileFate::Gone;
    return ::unlink(path.c_str()) == 0 ? PartFileFate::Removed : PartFileFate::Stuck;
}

} // namespace lumisong::platform
