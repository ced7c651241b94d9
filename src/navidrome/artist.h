#pragma once

#include "base/json_read.h"
#include "base/json_write.h"
#include "navidrome/album.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace lumisong {

// One artist as the server lists it. A plain value.
struct Artist {
    std::string id;
    std::string name;
    std::optional<std::string> cover_art;
    std::optional<std::uint32_t> album_count;
    std::optional<std::string> artist_image_url; // as the server gives it, unchecked

    friend bool operator==(const Artist&, const Artist&) = default;
};

// An artist with its albums in the server's order. In JSON the artist's
// keys and `album` stand side by side in one object.
struct ArtistDetail : Artist {
    std::vector<Album> album;

    friend bool operator==(const ArtistDetail&, const ArtistDetail&) = default;
};

namespace json {

// From an object or the positional array form; "struct Artist" on mismatch.
template <> struct JsonReader<Artist> { static Result<Artist> read(const Value& value); };
template <> struct JsonWriter<Artist> {
    static void write(std::string& out, const Artist& artist);
};

// From an object only; `album` is read before the artist's own keys.
template <> struct JsonReader<ArtistDetail> {
    static Result<ArtistDetail> read(const Value& value);
};
template <> struct JsonWriter<ArtistDetail> {
    static void write(std::string& out, const ArtistDetail& artist);
};

} // namespace json
} // namespace lumisong
