#pragma once

// The disk cache of tracks: one file per song, named exactly the song id, in
// the folder "tracks" of the per-user cache folder, or the private
// "lumisong-tracks" in the temporary folder when that cannot be had. A file
// holds a track's bytes as the server sent them and is fresh for seven days
// from its download (reading it changes nothing). After every completed
// download the folder is pruned to its budget, oldest files first.
//
// Every function here blocks on the disk: call them through blocking_io().
// None throws; a disk that fails only loses or misses a copy. The buffer of
// open_fresh_track reads the file later, on its readers' threads.

#include "decode/stream_buffer.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace lumisong {

// Files are fresh while their whole-second age is at most this (under 7 days).
inline constexpr std::chrono::seconds track_max_age{604'799};

// The sum of the sizes of the folder's regular files after a prune; exactly
// this much is within budget.
inline constexpr std::uint64_t track_cache_budget = 2'147'483'648ull;

// Fresh: modified not later than `now`, and at most 604,799 whole seconds
// before it (fractions dropped).
bool track_is_fresh(std::chrono::system_clock::time_point modified,
                    std::chrono::system_clock::time_point now);

// The cache folder, created when missing; nullopt when neither the cache home
// nor the private temporary fallback is usable (then nothing is cached).
std::optional<std::filesystem::path> tracks_dir();

// A fresh cached track as a complete buffer that reads the open file as it
// plays; nullptr when the file is missing, stale, dated in the future, not a
// regular file (links are not followed) or cannot be opened.
std::shared_ptr<StreamBuffer> open_fresh_track(const std::filesystem::path& file,
                                               std::chrono::system_clock::time_point now);

// The bytes of a fresh cached track, by the same rules; nullopt also when
// they cannot be read.
std::optional<std::vector<std::uint8_t>>
read_fresh_track(const std::filesystem::path& file, std::chrono::system_clock::time_point now);

// Writes the parts under a temporary name in the file's folder and renames it
// over the file, so a crash never leaves a short file that counts as fresh,
// and of two downloads that finish together one whole file wins. False when
// the disk refused.
bool store_track(const std::filesystem::path& file,
                 std::span<const std::span<const std::uint8_t>> parts);

// One regular file found while pruning.
struct PruneEntry {
    std::filesystem::path path;
    std::chrono::system_clock::time_point modified;
    std::uint64_t len = 0;
};

// Deletes the oldest regular files of `dir` (equal times in listing order)
// until their sizes sum to at most `budget`. Sub-folders and links are
// neither counted nor deleted; a file that cannot be deleted is skipped.
// The temporary file of a cache write that its writer holds locked is left
// uncounted, whatever its age or pid; one nobody holds is what a killed
// write left, and goes whatever the budget (counted, and pruned by its age,
// only when it cannot be deleted).
void prune_track_cache(const std::filesystem::path& dir, std::uint64_t budget = track_cache_budget);

} // namespace lumisong
