#pragma once

// A number that every process using one cache folder shares: a decimal count
// in a small file of that folder, read and replaced only under an exclusive
// lock of that file (flock). The lock is never waited for, so a process that
// stopped while holding it holds up no other. Each object holds its own lock,
// also against another object of the same process; an object belongs to one
// thread at a time.

#include <cstdint>
#include <filesystem>
#include <optional>

#include <tl/expected.hpp>

namespace lumisong::platform {

class LockedCacheCount {
public:
    enum class Refusal {
        Busy,     // someone else holds the lock now
        Unusable, // no lock can be had: no such file can be made, or the disk has no locks
    };

    // Opens the count file (created 0600 when missing, a link never
    // followed, anything but a regular file refused) and takes its lock.
    [[nodiscard]] static tl::expected<LockedCacheCount, Refusal>
    take(const std::filesystem::path& path);

    LockedCacheCount(LockedCacheCount&& other) noexcept;
    LockedCacheCount& operator=(LockedCacheCount&&) = delete;
    LockedCacheCount(const LockedCacheCount&) = delete;
    // Releases the lock.
    ~LockedCacheCount();

    // nullopt when the file holds no count: new, emptied, or left half
    // written by a crash.
    [[nodiscard]] std::optional<std::uint64_t> read() const;
    // Replaces the count; nullopt empties the file. Nothing is synced: after
    // a power cut the file may hold an older count or none.
    void write(std::optional<std::uint64_t> count);

private:
    explicit LockedCacheCount(int fd) : m_fd(fd) {}
    int m_fd = -1;
};

} // namespace lumisong::platform
