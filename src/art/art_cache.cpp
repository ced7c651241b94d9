#include "art/art_cache.h"

#include "art/art_image.h"
#include "storage/cache_count.h"
#include "storage/cache_file.h"
#include "storage/dirs.h"

#include <algorithm>
#include <dirent.h>
#include <memory>
#include <unistd.h>
#include <vector>

namespace lumisong {

namespace {

struct DirCloser {
    void operator()(DIR* dir) const { closedir(dir); }
};

// A name cover_file_name gives: an id of letters, digits, "-" and "_", then
// "_" and digits. A temporary name holds a ".", so it is never one.
bool is_cover_file_name(std::string_view name) {
    auto cut = name.rfind('_');
    if (cut == std::string_view::npos || cut == 0 || cut + 1 == name.size())
        return false;
    auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
    auto in_id = [&](char c) {
        return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' ||
               c == '_';
    };
    return std::all_of(name.begin(), name.begin() + cut, in_id) &&
           std::all_of(name.begin() + cut + 1, name.end(), is_digit);
}

struct Copy {
    std::filesystem::path path;
    std::chrono::system_clock::time_point modified;
    std::uint64_t size = 0;
    bool fresh = false;
};

} // namespace

bool cover_is_fresh(std::chrono::system_clock::time_point modified,
                    std::chrono::system_clock::time_point now) {
    return platform::cache_file_is_fresh(modified, now, cover_max_age);
}

std::optional<std::filesystem::path> art_cache_folder() {
    return platform::cache_folder("art", "lumisong-art");
}

std::string cover_file_name(std::string_view id, std::uint32_t size) {
    return std::string(id) + "_" + std::to_string(size);
}

std::optional<std::filesystem::path> cover_cache_file(std::string_view id, std::uint32_t size) {
    try {
        auto folder = art_cache_folder();
        if (!folder)
            return std::nullopt;
        return *folder / cover_file_name(id, size);
    } catch (...) {
        return std::nullopt;
    }
}

std::optional<std::string> read_fresh_cover(const std::filesystem::path& file,
                                            std::chrono::system_clock::time_point now) {
    try {
        auto info = platform::cache_file_info(file);
        if (!info || !cover_is_fresh(info->modified, now) || info->size > largest_cover_bytes)
            return std::nullopt;
        auto bytes = platform::read_cache_file(file);
        if (!bytes || !looks_like_image(*bytes))
            return std::nullopt;
        return std::move(*bytes);
    } catch (...) {
        return std::nullopt;
    }
}

bool store_cover(const std::filesystem::path& file, std::string_view bytes) {
    try {
        return platform::write_cache_file(file, bytes).has_value();
    } catch (...) {
        return false;
    }
}

std::optional<std::uint64_t> prune_art_cache(const std::filesystem::path& folder,
                                             std::uint64_t budget,
                                             std::chrono::system_clock::time_point now,
                                             std::optional<std::uint64_t> target) {
    try {
        std::unique_ptr<DIR, DirCloser> listing(opendir(folder.c_str()));
        if (!listing)
            return std::nullopt;
        std::vector<Copy> copies;
        std::uint64_t total = 0;
        while (dirent* entry = readdir(listing.get())) {
            std::string_view name = entry->d_name;
            auto part = platform::cache_part_name(name);
            if (part && !is_cover_file_name(part->target))
                continue;
            if (!part && !is_cover_file_name(name))
                continue;
            auto path = folder / name;
            // Regular files only, links not followed.
            auto info = platform::cache_file_info(path);
            if (!info)
                continue;
            if (part) {
                // What a killed store left is never read: it goes at once. A
                // store under way is counted once its copy is in place.
                if (platform::remove_unheld_part_file(path, *info) == platform::PartFileFate::Stuck)
                    total += info->size;
                continue;
            }
            total += info->size;
            copies.push_back(
                {std::move(path), info->modified, info->size, cover_is_fresh(info->modified, now)});
        }
        listing.reset();
        if (total <= budget)
            return total;
        const std::uint64_t down_to = std::min(budget, target.value_or(budget));
        std::stable_sort(copies.begin(), copies.end(), [](const Copy& a, const Copy& b) {
            if (a.fresh != b.fresh)
                return !a.fresh;
            return a.modified < b.modified;
        });
        for (const auto& copy : copies) {
            if (total <= down_to)
                break;
            // unlink never removes a folder, nor what a link points to.
            if (::unlink(copy.path.c_str()) == 0)
                total -= std::min(total, copy.size);
        }
        return total;
    } catch (...) {
        // A prune that cannot go on leaves the folder as it is.
        return std::nullopt;
    }
}

void ArtCacheTotal::stored(const std::filesystem::path& folder, std::uint64_t replaced,
                           std::uint64_t size, std::uint64_t budget, std::uint64_t target) {
    Folder* kept = nullptr;
    {
        std::lock_guard lock(m_mutex);
        kept = &m_folders[folder];
        kept->waiting += size;
        kept->unlisted += size;
        if (kept->counting)
            return;
        kept->counting = true;
    }
    // Counts this store, then what other threads stored meanwhile, until
    // nothing waits or the count is held elsewhere.
    for (bool first = true;; first = false) {
        bool counted = false;
        try {
            counted = count(folder, *kept, first ? replaced : 0, budget, target);
        } catch (...) {
        }
        std::lock_guard lock(m_mutex);
        if (!counted || kept->waiting == 0) {
            kept->counting = false;
            return;
        }
    }
}

bool ArtCacheTotal::count(const std::filesystem::path& folder, Folder& kept, std::uint64_t replaced,
                          std::uint64_t budget, std::uint64_t target) {
    using Refusal = platform::LockedCacheCount::Refusal;
    auto shared = platform::LockedCacheCount::take(folder / art_count_file_name);
    if (!shared && shared.error() == Refusal::Busy) {
        bool list = false;
        {
            std::lock_guard lock(m_mutex);
            list = kept.unlisted > budget / 8;
            if (list)
                kept.unlisted = 0;
        }
        // Whoever holds the count may never give it back. What waits stays
        // waiting, to be added once the count is free: this listing only
        // keeps the disk within its budget, the count errs high.
        if (list)
            (void)prune_art_cache(folder, budget, std::chrono::system_clock::now(), target);
        return false;
    }
    std::uint64_t size = 0;
    bool listed = false;
    {
        std::lock_guard lock(m_mutex);
        size = kept.waiting;
        kept.waiting = 0;
        kept.unlisted = 0;
        listed = kept.listed;
    }
    std::optional<std::uint64_t> total = shared ? shared->read() : kept.own;
    if (listed && total && *total <= budget) {
        // Within the budget before the addition, so neither step wraps.
        *total -= std::min(*total, replaced);
        if (size > budget - *total)
            total.reset();
        else
            *total += size;
    } else {
        total.reset();
    }
    if (!total) {
        // The time is read after the store: the copy just made is never
        // taken for one dated ahead. What is stored while the prune runs
        // waits and is added whole, also when the listing saw it: the count
        // errs high, and the next listing sets it right.
        total = prune_art_cache(folder, budget, std::chrono::system_clock::now(), target);
        std::lock_guard lock(m_mutex);
        kept.listed = total.has_value();
    }
    if (shared)
        shared->write(total);
    else
        kept.own = total;
    return true;
}

ArtCacheTotal& art_cache_total() {
    static ArtCacheTotal* kept = new ArtCacheTotal; // never destroyed: stores may end after main
    return *kept;
}

bool keep_cover(const std::filesystem::path& file, std::string_view bytes, std::uint64_t budget,
                ArtCacheTotal& total) {
    try {
        auto folder = file.parent_path();
        auto before = platform::cache_file_info(file);
        if (!store_cover(file, bytes))
            return false;
        total.stored(folder, before ? before->size : 0, bytes.size(), budget,
                     art_prune_target(budget));
        return true;
    } catch (...) {
        return false;
    }
}

} // namespace lumisong
