/*
 * Turns albums into JSON and back through two constant tables instead of hand-written parsing. The
 * readers and writers hand their value and table to a shared record or detail function, so both
 * directions use the same keys. The detail table builds on the album table, so a key added there
 * belongs to both types.
 */
#include "navidrome/album.h"

#include "base/json_record.h"

namespace lumisong::json {

namespace {

// Keep the number in the second text equal to the fields listed, seven here.
constexpr Schema album_schema{"struct Album", "struct Album with 7 elements",
                              std::array{
                                  field<&Album::id>("id", Presence::required),
                                  field<&Album::name>("name", Presence::required),
                                  field<&Album::artist>("artist"),
                                  field<&Album::cover_art>("coverArt"),
                                  field<&Album::song_count>("songCount"),
                                  field<&Album::duration>("duration"),
                                  field<&Album::year>("year"),
                              }};

constexpr DetailSchema album_detail_schema{"struct AlbumDetail", album_schema, "song",
                                           &AlbumDetail::song};

} // namespace

Result<Album> JsonReader<Album>::read(const Value& value) {
    return read_record(value, album_schema);
}

void JsonWriter<Album>::write(std::string& out, const Album& album) {
    write_record(out, album, album_schema);
}

Result<AlbumDetail> JsonReader<AlbumDetail>::read(const Value& value) {
    return read_detail(value, album_detail_schema);
}

void JsonWriter<AlbumDetail>::write(std::string& out, const AlbumDetail& album) {
    write_detail(out, album, album_detail_schema);
}

} // namespace lumisong::json
