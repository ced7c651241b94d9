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

// The name of a temporary file of write_cache_file: "<target>.part-<pid>-<n>".
// The pid only keeps the names of two processes apart: whether a write is
// still under way is told by the file's lock (remove_unheld_part_file).
struct CachePartName {
    std::string_view target; // the name the file was to take
    long pid = 0;            // of the process that wrote it
};

// nullopt for any name write_cache_file does not give a temporary file.
std::optional<CachePartName> cache_part_name(std::string_view name);

struct CacheFileInfo {
    std::uint64_t size = 0;
    std::chrono::system_clock::time_point modified;
    // Which file it is: while it exists, no other has the same pair.
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
};

// Facts of a regular file (not a link); nullopt when it isn't one.
std::optional<CacheFileInfo> cache_file_info(const std::filesystem::path& path);

// What a prune made of a temporary file of write_cache_file that it listed.
enum class PartFileFate {
    Removed, // no write held it: what a killed write left, now gone
    Held,    // a write holds it (or its disk keeps no locks): left alone
    Gone,    // no longer the file listed: renamed into place, removed, replaced
    Stuck,   // no write holds it, but it could not be removed
};

// Removes the temporary file `path`, listed with the facts `listed`, when no
// write holds it. A write holds its temporary file locked (flock) from its
// creation until its rename or removal, whatever the file's age, the
// writer's clock or its pid; a writer that dies lets go with its descriptors.
// The file is opened without following a link and must be the one listed;
// its lock is taken without waiting, so a stopped writer holds up no prune.
PartFileFate remove_unheld_part_file(const std::filesystem::path& path,
                                     const CacheFileInfo& listed);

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

// Writes `bytes` to a fresh temporary file in the same folder, held locked
// until it is renamed over `path` or removed (see remove_unheld_part_file).
// Readers see the old file or the whole new one, never a part.
[[nodiscard]] Result<void> write_cache_file(const std::filesystem::path& path,
                                            std::string_view bytes);
// The same for bytes held in several parts, written one after the other, so
// a large file needs no joined copy in memory.
[[nodiscard]] Result<void>
write_cache_file_parts(const std::filesystem::path& path,
                       std::span<const std::span<const std::uint8_t>> parts);

} // namespace lumisong::platform
