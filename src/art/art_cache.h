#pragma once

// The disk cache of cover images: one file per cover id and size, named id,
// "_" and the size ("al-12_300"), in the folder "art" of the per-user cache
// folder, or the private "lumisong-art" in the temporary folder when that
// cannot be had. A copy is fresh for one day. The sum of the copies' sizes
// is kept in a count file of the folder, shared by every running copy of the
// program; a stored copy that takes it past the budget has the folder pruned:
// stale copies first, then the oldest.
//
// Every function here blocks on the disk: call them off the runtime's
// workers. None throws; a disk that fails only loses or misses a copy.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace lumisong {

// Copies are fresh while their whole-second age is at most this.
inline constexpr std::chrono::seconds cover_max_age{86'399};

// No cover is fetched, stored or read back beyond this size: a real one is a
// few hundred kilobytes, and a reply is held whole in memory.
inline constexpr std::uint64_t largest_cover_bytes = 64ull << 20;

// The sum of the sizes of the folder's copies after a prune; exactly this
// much is within budget.
inline constexpr std::uint64_t art_cache_budget = 256ull << 20;

// Fresh: modified not later than `now`, and at most 86,399 whole seconds
// before it (fractions dropped), so an age of exactly one day is stale.
bool cover_is_fresh(std::chrono::system_clock::time_point modified,
                    std::chrono::system_clock::time_point now);

// The cache's folder, created when missing; nullopt when no folder is usable.
std::optional<std::filesystem::path> art_cache_folder();

// The name of the copy of a cover at a size: "al-12_300".
std::string cover_file_name(std::string_view id, std::uint32_t size);

// The cache file of a valid cover id (see valid_cover_id) and size; picks the
// folder anew, creating it when missing. nullopt when no folder is usable.
std::optional<std::filesystem::path> cover_cache_file(std::string_view id, std::uint32_t size);

// The bytes of a fresh copy that is an image; nullopt when the file is
// missing, stale, not a regular file (links are not followed), unreadable or
// not an image.
std::optional<std::string> read_fresh_cover(const std::filesystem::path& file,
                                            std::chrono::system_clock::time_point now);

// Stores the bytes whole under a temporary name and renames it over the file,
// so a reader sees the old copy or the new one, never a part. False when the
// disk refused; the caller carries on without a copy.
bool store_cover(const std::filesystem::path& file, std::string_view bytes);

// Where a prune brings the copies once they pass `budget`: an eighth below
// it, so a full cache is listed once for many new covers, not for each one.
constexpr std::uint64_t art_prune_target(std::uint64_t budget) {
    return budget - budget / 8;
}

// The count file of a cache folder (see ArtCacheTotal). Its name holds a
// ".", so it is never a copy's.
inline constexpr std::string_view art_count_file_name = ".total";

// When the copies in `folder` sum to more than `budget`, deletes copies
// until they sum to at most `target` (the budget itself when not given):
// those that are not fresh at `now` first (past their day or dated ahead),
// then the oldest (equal times in listing order). Only copies count and go,
// names as cover_file_name makes them, and the temporary files of their
// stores: one whose store holds its lock is a store under way, whatever its
// age or pid, and is neither counted nor deleted (its copy is counted once it
// is stored); one nobody holds was left by a store that was killed, and goes
// whatever the budget (counted only when it cannot be deleted). Links,
// folders and anything else are left alone. A copy that cannot be deleted is
// skipped. Gives the sum of what is left; nullopt when the folder cannot be
// listed.
std::optional<std::uint64_t> prune_art_cache(const std::filesystem::path& folder,
                                             std::uint64_t budget,
                                             std::chrono::system_clock::time_point now,
                                             std::optional<std::uint64_t> target = std::nullopt);

// The sum of the sizes of the copies in each cache folder, kept in the
// folder's count file, so that every running copy of the program counts what
// all of them store, and a stored copy needs no listing of its own: each
// store adds to it, and each prune sets it from its listing. A prune runs at
// this object's first store in a folder (a copy that crashed may have left
// the count short), when the count is unknown, and when a store takes it past
// the budget; one at a time in a folder, under the count's lock. A count
// that a store would take past the budget is not added to, so it never wraps
// round. The count's lock is never waited for: a store that finds it held
// (another thread counting, another process pruning) leaves its size to the
// next store of this object in that folder and drops what it replaced, so
// the count errs high. Once this object's stores left so uncounted pass an
// eighth of the budget, it prunes the folder by a listing of its own, without
// the lock, so a copy of the program that stopped or hangs while it holds the
// count does not switch the budget off.
// The count errs low only by copies whose process ended before they were
// counted, until the next listing. Where the folder can hold no count file,
// the count is kept here, for this process alone. Safe from any thread.
class ArtCacheTotal {
public:
    // A copy of `size` bytes was stored in `folder` over one of `replaced`
    // bytes (0: a new one). Counts it, and prunes the folder down to `target`
    // when that calls for it.
    void stored(const std::filesystem::path& folder, std::uint64_t replaced, std::uint64_t size,
                std::uint64_t budget, std::uint64_t target);

private:
    struct Folder {
        bool listed = false;              // by this object, once
        bool counting = false;            // one caller counts for all of this object
        std::uint64_t waiting = 0;        // stored, to be counted by the caller counting
        std::uint64_t unlisted = 0;       // stored since this object last counted or listed
        std::optional<std::uint64_t> own; // where the folder holds no count file
    };
    // One round of the caller counting: adds what waits less `replaced`,
    // pruning when that calls for it. False when the count was held
    // elsewhere; what waits then goes on waiting.
    bool count(const std::filesystem::path& folder, Folder& kept, std::uint64_t replaced,
               std::uint64_t budget, std::uint64_t target);

    std::mutex m_mutex;
    // Guarded by m_mutex, but for `own`, which only the caller counting
    // touches.
    std::map<std::filesystem::path, Folder> m_folders; // the one in use, and a fallback
};

// The one the art scheme keeps.
ArtCacheTotal& art_cache_total();

// Stores a fetched copy (store_cover) and counts it in `total`, which prunes
// the folder down to art_prune_target when that calls for it. False when the
// copy could not be stored.
bool keep_cover(const std::filesystem::path& file, std::string_view bytes, std::uint64_t budget,
                ArtCacheTotal& total);

} // namespace lumisong
