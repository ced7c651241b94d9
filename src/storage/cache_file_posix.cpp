#include "storage/cache_file.h"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <string>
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
    out.modified = std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::seconds(info.st_mtim.tv_sec) +
            std::chrono::nanoseconds(info.st_mtim.tv_nsec)));
    return out;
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
    // The temporary name holds a "." and a "-", so it never takes the name of
    // another cache entry; O_EXCL never opens one that someone planted.
    auto temporary = path;
    static std::atomic<unsigned> counter{0};
    temporary += ".part-" + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1));
    Fd file{::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600)};
    if (file.fd < 0)
        return fail("cannot create cache file");
    for (auto part : parts) {
        if (!write_all(file.fd, part)) {
            ::unlink(temporary.c_str());
            return fail("cannot write cache file");
        }
    }
    // The bytes reach the disk before the name does: after a power cut the
    // name holds the old file or the whole new one, never an empty one.
    if (::fsync(file.fd) != 0 || ::close(file.fd) != 0) {
        file.fd = -1;
        ::unlink(temporary.c_str());
        return fail("cannot write cache file");
    }
    file.fd = -1;
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return fail("cannot write cache file");
    }
    return {};
}

} // namespace lumisong::platform
