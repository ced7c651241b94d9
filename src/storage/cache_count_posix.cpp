#include "storage/cache_count.h"

#include <cerrno>
#include <charconv>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lumisong::platform {

tl::expected<LockedCacheCount, LockedCacheCount::Refusal>
LockedCacheCount::take(const std::filesystem::path& path) {
    // O_NONBLOCK: a FIFO put in the file's place must not wait for a writer.
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
    if (fd < 0)
        return tl::unexpected(Refusal::Unusable);
    LockedCacheCount count(fd);
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))
        return tl::unexpected(Refusal::Unusable);
    int locked = -1;
    do {
        locked = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (locked != 0 && errno == EINTR);
    if (locked != 0)
        return tl::unexpected(errno == EWOULDBLOCK ? Refusal::Busy : Refusal::Unusable);
    return count;
}

LockedCacheCount::LockedCacheCount(LockedCacheCount&& other) noexcept : m_fd(other.m_fd) {
    other.m_fd = -1;
}

LockedCacheCount::~LockedCacheCount() {
    if (m_fd >= 0)
        ::close(m_fd); // the lock goes with the descriptor
}

std::optional<std::uint64_t> LockedCacheCount::read() const {
    // Up to 20 digits and a line end; anything longer is not a count.
    char text[24];
    ssize_t n = -1;
    do {
        n = ::pread(m_fd, text, sizeof text, 0);
    } while (n < 0 && errno == EINTR);
    if (n < 2 || static_cast<std::size_t>(n) == sizeof text || text[n - 1] != '\n')
        return std::nullopt;
    std::uint64_t count = 0;
    const char* end = text + n - 1;
    auto [stop, error] = std::from_chars(text, end, count);
    if (error != std::errc() || stop != end)
        return std::nullopt;
    return count;
}

void LockedCacheCount::write(std::optional<std::uint64_t> count) {
    std::string text = count ? std::to_string(*count) + "\n" : std::string();
    ssize_t n = text.empty() ? 0 : ::pwrite(m_fd, text.data(), text.size(), 0);
    // A short write leaves no count: the file is emptied.
    if (n != static_cast<ssize_t>(text.size()) || ::ftruncate(m_fd, n) != 0)
        (void)::ftruncate(m_fd, 0);
}

} // namespace lumisong::platform
