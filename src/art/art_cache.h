#pragma once

// The disk cache of cover images: one file per cover id and size, named id,
// "_" and the size ("al-12_300"), in the folder "art" of the per-user cache
// folder, or the private "lumisong-art" in the temporary folder when that
// cannot be had. A copy is fresh for one day. Files are only ever replaced by
// a newer fetch, never pruned.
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

} // namespace lumisong
