#pragma once

#include "base/json_read.h"
#include "base/json_write.h"
#include "navidrome/song.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace lumisong {

// One album as the server lists it. A plain value.
struct Album {
    std::string id;
    std::string name;
    std::optional<std::string> artist;
    std::optional<std::string> cover_art;
    std::optional<std::uint32_t> song_count;
    std::optional<std::uint32_t> duration; // seconds
    std::optional<std::int32_t> year;

    friend bool operator==(const Album&, const Album&) = default;
};

// An album with its songs in the server's order. In JSON the album's keys
// and `song` stand side by side in one object.
struct AlbumDetail : Album {
    std::vector<Song> song;

    friend bool operator==(const AlbumDetail&, const AlbumDetail&) = default;
};

namespace json {

// From an object or the positional array form; "struct Album" on mismatch.
template <> struct JsonReader<Album> { static Result<Album> read(const Value& value); };
template <> struct JsonWriter<Album> { static void write(std::string& out, const Album& album); };

// From an object only; `song` is read before the album's own keys.
template <> struct JsonReader<AlbumDetail> { static Result<AlbumDetail> read(const Value& value); };
template <> struct JsonWriter<AlbumDetail> {
    static void write(std::string& out, const AlbumDetail& album);
};

} // namespace json
} // namespace lumisong
