#include "tracks/track_cache.h"

#include "storage/cache_file.h"
#include "storage/dirs.h"

#include <algorithm>
#include <dirent.h>
#include <memory>
#include <string_view>
#include <unistd.h>

namespace lumisong {

namespace {

struct DirCloser {
    void operator()(DIR* dir) const { closedir(dir); }
};

} // namespace

bool track_is_fresh(std::chrono::system_clock::time_point modified,
                    std::chrono::system_clock::time_point now) {
    return platform::cache_file_is_fresh(modified, now, track_max_age);
}

std::optional<std::filesystem::path> tracks_dir() {
    return platform::cache_folder("tracks", "lumisong-tracks");
}

std::shared_ptr<StreamBuffer> open_fresh_track(const std::filesystem::path& file,
                                               std::chrono::system_clock::time_point now) {
    try {
        // The facts of the file opened, not of whatever the name holds by then.
        auto opened = platform::open_cache_file(file);
        if (!opened || !track_is_fresh(opened->info().modified, now))
            return nullptr;
        auto size = opened->info().size;
        int fd = opened->release();
        try {
            return StreamBuffer::from_file(fd, size);
        } catch (...) {
            ::close(fd);
            return nullptr;
        }
    } catch (...) {
        return nullptr;
    }
}

std::optional<std::vector<std::uint8_t>>
read_fresh_track(const std::filesystem::path& file, std::chrono::system_clock::time_point now) {
    try {
        auto buffer = open_fresh_track(file, now);
        if (!buffer)
            return std::nullopt;
        return buffer->complete_bytes();
    } catch (...) {
        return std::nullopt;
    }
}

bool store_track(const std::filesystem::path& file,
                 std::span<const std::span<const std::uint8_t>> parts) {
    try {
        return platform::write_cache_file_parts(file, parts).has_value();
    } catch (...) {
        return false;
    }
}

void prune_track_cache(const std::filesystem::path& dir, std::uint64_t budget) {
    try {
        // readdir keeps the listing's own order, which decides between files
        // of equal times.
        std::unique_ptr<DIR, DirCloser> listing(opendir(dir.c_str()));
        if (!listing)
            return;
        std::vector<PruneEntry> entries;
        std::uint64_t total = 0;
        while (dirent* entry = readdir(listing.get())) {
            std::string_view name = entry->d_name;
            if (name == "." || name == "..")
                continue;
            auto path = dir / name;
            // Regular files only, links not followed: a link or a folder put
            // here never leads the prune to files elsewhere.
            auto info = platform::cache_file_info(path);
            if (!info)
                continue;
            // A temporary file of a write under way is held by its writer
            // and left uncounted; what a killed write left goes at once.
            if (platform::cache_part_name(name) &&
                platform::remove_unheld_part_file(path, *info) != platform::PartFileFate::Stuck)
                continue;
            total += info->size;
            entries.push_back({std::move(path), info->modified, info->size});
        }
        listing.reset();
        if (total <= budget)
            return;
        std::stable_sort(
            entries.begin(), entries.end(),
            [](const PruneEntry& a, const PruneEntry& b) { return a.modified < b.modified; });
        for (const auto& entry : entries) {
            if (total <= budget)
                break;
            // unlink never removes a folder, nor what a link points to.
            if (::unlink(entry.path.c_str()) == 0)
                total -= std::min(total, entry.len);
        }
    } catch (...) {
        // A prune that cannot go on leaves the folder as it is.
    }
}

} // namespace lumisong
