// The server's records: each reader on any JSON value; what a reader accepts
// is written back as JSON the page can read.

#include "fuzz_support.h"
#include "lyrics/structured_lyrics.h"
#include "navidrome/payload_wrappers.h"
#include "navidrome/search_result.h"

namespace {

using namespace lumisong;

template <class T> void read_and_write(const json::Value& value) {
    auto record = json::read<T>(value);
    if (!record)
        return;
    if constexpr (requires(std::string & out, const T& r) { json::JsonWriter<T>::write(out, r); })
        fuzz::require(fuzz::is_json(json::to_json_text(*record)),
                      "a record read is written as JSON");
}

template <class... T> void read_all(const json::Value& value) {
    (read_and_write<T>(value), ...);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    json::Value value;
    try {
        value = json::Value::parse(fuzz::text_of(data, size), nullptr, false);
    } catch (const std::exception&) {
        return 0;
    }
    if (value.is_discarded())
        return 0;
    read_all<Song, Album, AlbumDetail, Artist, ArtistDetail, Genre, MusicFolder, Playlist,
             PlaylistDetail, SearchResult, Share, AlbumList2, SongsByGenre, Result3, Similar, Top,
             Playlists, Index, Artists, Genres, Folders, Starred, Shares, LyricsList>(value);
    // Payloads come wrapped in the envelope; read what sits under each key too.
    if (value.is_object())
        for (const auto& [key, member] : value.items())
            read_all<Song, AlbumDetail, ArtistDetail, PlaylistDetail, SearchResult, AlbumList2,
                     Artists, LyricsList>(member);
    return 0;
}
