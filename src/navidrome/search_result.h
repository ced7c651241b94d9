#pragma once

#include "base/json_read.h"
#include "base/json_write.h"
#include "navidrome/album.h"
#include "navidrome/artist.h"
#include "navidrome/song.h"

#include <string>
#include <vector>

namespace lumisong {

// The artists, albums and songs that match a search, each list in the
// server's order. An empty object (nothing matched) gives three empty lists.
struct SearchResult {
    std::vector<Artist> artist;
    std::vector<Album> album;
    std::vector<Song> song;

    friend bool operator==(const SearchResult&, const SearchResult&) = default;
};

namespace json {

// From an object or the positional array form; "struct SearchResult" on
// mismatch.
template <> struct JsonReader<SearchResult> {
    static Result<SearchResult> read(const Value& value);
};
template <> struct JsonWriter<SearchResult> {
    static void write(std::string& out, const SearchResult& result);
};

} // namespace json
} // namespace lumisong
