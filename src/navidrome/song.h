#pragma once

#include "base/json_read.h"
#include "base/json_write.h"

#include <cstdint>
#include <optional>
#include <string>

namespace lumisong {

// One track as the server lists it. Only `id` means anything to the
// back-end; every other field is carried to the page unchanged, with no
// range check beyond its width. A plain value, owned by whoever holds it.
struct Song {
    std::string id;
    std::string title;
    std::optional<std::string> artist;
    std::optional<std::string> album;
    std::optional<std::string> album_id;
    std::optional<std::uint32_t> duration; // seconds
    std::optional<std::uint32_t> track;
    std::optional<std::string> cover_art;
    std::optional<std::uint32_t> bit_rate; // kbit/s
    std::optional<std::string> suffix;
    std::optional<std::uint32_t> sampling_rate; // Hz
    std::optional<std::uint32_t> bit_depth;
    std::optional<std::uint64_t> play_count;
    std::optional<std::string> created;
    std::optional<std::string> starred; // set when the song is a favourite
    std::optional<std::uint8_t> user_rating;

    friend bool operator==(const Song&, const Song&) = default;
};

namespace json {

// From an object or the positional array form; "struct Song" on mismatch.
template <> struct JsonReader<Song> { static Result<Song> read(const Value& value); };

// All sixteen keys in field order, empty values as null.
template <> struct JsonWriter<Song> { static void write(std::string& out, const Song& song); };

} // namespace json
} // namespace lumisong
