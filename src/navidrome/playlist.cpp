/*
 * Maps Playlist and PlaylistDetail to and from JSON through two constexpr schemas. Reading and
 * writing a type use the same schema, so the two directions keep the same keys; the detail schema
 * builds on the plain one and adds the song list.
 */
#include "navidrome/playlist.h"

#include "base/json_record.h"

namespace lumisong::json {

namespace {

// This order is both the order of the written keys and the meaning of positions in the array form:
// ["p1","Mix"] sets id and name. A field added here also changes the 6 in the text above.
constexpr Schema playlist_schema{"struct Playlist", "struct Playlist with 6 elements",
                                 std::array{
                                     field<&Playlist::id>("id", Presence::required),
                                     field<&Playlist::name>("name", Presence::required),
                                     field<&Playlist::song_count>("songCount"),
                                     field<&Playlist::duration>("duration"),
                                     field<&Playlist::cover_art>("coverArt"),
                                     field<&Playlist::owner>("owner"),
                                 }};

constexpr DetailSchema playlist_detail_schema{"struct PlaylistDetail", playlist_schema, "entry",
                                              &PlaylistDetail::entry};

} // namespace

Result<Playlist> JsonReader<Playlist>::read(const Value& value) {
    return read_record(value, playlist_schema);
}

void JsonWriter<Playlist>::write(std::string& out, const Playlist& playlist) {
    write_record(out, playlist, playlist_schema);
}

Result<PlaylistDetail> JsonReader<PlaylistDetail>::read(const Value& value) {
    return read_detail(value, playlist_detail_schema);
}

void JsonWriter<PlaylistDetail>::write(std::string& out, const PlaylistDetail& playlist) {
    write_detail(out, playlist, playlist_detail_schema);
}

} // namespace lumisong::json
