#pragma once

#include "base/json_read.h"
#include "base/json_write.h"
#include "navidrome/song.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace lumisong {

// One playlist without its songs. A plain value.
struct Playlist {
    std::string id;
    std::string name;
    std::optional<std::uint32_t> song_count;
    std::optional<std::uint32_t> duration; // seconds
    std::optional<std::string> cover_art;
    std::optional<std::string> owner; // the owner's user name

    friend bool operator==(const Playlist&, const Playlist&) = default;
};

// A playlist with its songs in playlist order. In JSON the playlist's keys
// and `entry` stand side by side in one object.
struct PlaylistDetail : Playlist {
    std::vector<Song> entry;

    friend bool operator==(const PlaylistDetail&, const PlaylistDetail&) = default;
};

namespace json {

// From an object or the positional array form; "struct Playlist" on
// mismatch.
template <> struct JsonReader<Playlist> { static Result<Playlist> read(const Value& value); };
template <> struct JsonWriter<Playlist> {
    static void write(std::string& out, const Playlist& playlist);
};

// From an object only; `entry` is read before the playlist's own keys.
template <> struct JsonReader<PlaylistDetail> {
    static Result<PlaylistDetail> read(const Value& value);
};
template <> struct JsonWriter<PlaylistDetail> {
    static void write(std::string& out, const PlaylistDetail& playlist);
};

} // namespace json
} // namespace lumisong
