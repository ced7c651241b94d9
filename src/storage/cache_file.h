#pragma once

// Files of the disk caches: read without following links, written whole under
// a temporary name and renamed, so a half-written file is never read.

#include "base/result.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace lumisong::platform {

// Fresh: modified not later than `now` (a file dated ahead was written under
// another clock), and at most `max_age` whole seconds before it (fractions
// dropped).
bool cache_file_is_fresh(std::chrono::system_clock::time_point modified,
                         std::chrono::system_clock::time_point now, std::chrono::seconds max_age);

// A temporary file of another process's cache write is taken for one still
// under way while its time is within this of the clock's; older, or dated
// further ahead, it is what a crash left behind.
inline constexpr std::chrono::seconds cache_part_grace{60};

// The name of a temporary file of write_cache_file: "<target>.part-<pid>-<n>".
struct CachePartName {
    std::string_view target; // the name the file was to take
    long pid = 0;            // of the process that wrote it
};

// nullopt for any name write_cache_file does not give a temporary file.
std::optional<CachePartName> cache_part_name(std::string_view name);

struct CacheFileInfo {
    std::uint64_t size = 0;
    std::chrono::system_clock::time_point modified;
};

// Facts of a regular file (not a link); nullopt when it isn't one.
std::optional<CacheFileInfo> cache_file_info(const std::filesystem::path& path);

// A regular file opened for reading, not through a link, and its facts as
// of the opening. Owns the descriptor until release().
class OpenCacheFile {
public:
    OpenCacheFile(int fd, CacheFileInfo info) : m_fd(fd), m_info(info) {}
    OpenCacheFile(OpenCacheFile&& other) noexcept : m_fd(other.release()), m_info(other.m_info) {}
    OpenCacheFile& operator=(OpenCacheFile&&) = delete;
    OpenCacheFile(const OpenCacheFile&) = delete;
    ~OpenCacheFile();

    [[nodiscard]] const CacheFileInfo& info() const { return m_info; }
    // The descriptor, for the caller to close.
    int release() {
        int fd = m_fd;
        m_fd = -1;
        return fd;
    }

private:
    int m_fd = -1;
    CacheFileInfo m_info;
};

// Opens the file as read_cache_file does, reading nothing: its bytes can be
// read in place, also after its name is removed or replaced.
[[nodiscard]] Result<OpenCacheFile> open_cache_file(const std::filesystem::path& path);

// The whole file; fails for links and anything but a regular file (a FIFO
// put in its place fails at once instead of blocking the reader).
[[nodiscard]] Result<std::string> read_cache_file(const std::filesystem::path& path);
// The same as bytes, for callers that keep them as such (a cached track).
[[nodiscard]] Result<std::vector<std::uint8_t>>
read_cache_file_bytes(const std::filesystem::path& path);

// Writes `bytes` to a fresh temporary file in the same folder, then renames
// it over `path`. Readers see the old file or the whole new one, never a part.
[[nodiscard]] Result<void> write_cache_file(const std::filesystem::path& path,
                                            std::string_view bytes);
// The same for bytes held in several parts, written one after the other, so
// a large file needs no joined copy in memory.
[[nodiscard]] Result<void>
write_cache_file_parts(const std::filesystem::path& path,
                       std::span<const std::span<const std::uint8_t>> parts);

} // namespace lumisong::platform
