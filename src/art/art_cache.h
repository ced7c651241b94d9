#pragma once

// The disk cache of cover images: one file per cover id and size, named id,
// "_" and the size ("al-12_300"), in the folder "art" of the per-user cache
// folder, or the private "lumisong-art" in the temporary folder when that
// cannot be had. A copy is fresh for one day. After every stored copy the
// folder is pruned to its budget: stale copies first, then the oldest.
//
// Every function here blocks on the disk: call them off the runtime's
// workers. None throws; a disk that fails only loses or misses a copy.

#include <chrono>
#include <cstdint>
#include <filesystem>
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

// Deletes copies from `folder` until their sizes sum to at most `budget`:
// those that are not fresh at `now` first (past their day or dated ahead),
// then the oldest (equal times in listing order). Only copies count and go,
// names as cover_file_name makes them: the temporary file of a write under
// way, links, folders and anything else are left alone. A copy that cannot be
// deleted is skipped.
void prune_art_cache(const std::filesystem::path& folder, std::uint64_t budget,
                     std::chrono::system_clock::time_point now);

} // namespace lumisong
