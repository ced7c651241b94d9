/*
 * Maps artists to and from JSON, with the pairing of members and keys kept in constant tables and
 * the work left to shared record and detail functions. Reading and writing one type take the same
 * table, so a renamed key changes both directions together. The detail table takes the artist
 * table as its base and adds the album list.
 */
#include "navidrome/artist.h"

#include "base/json_record.h"

namespace lumisong::json {

namespace {

// The text says five elements, so a sixth field means changing it as well.
constexpr Schema artist_schema{"struct Artist", "struct Artist with 5 elements",
                               std::array{
                                   field<&Artist::id>("id", Presence::required),
                                   field<&Artist::name>("name", Presence::required),
                                   field<&Artist::cover_art>("coverArt"),
                                   field<&Artist::album_count>("albumCount"),
                                   field<&Artist::artist_image_url>("artistImageUrl"),
                               }};

constexpr DetailSchema artist_detail_schema{"struct ArtistDetail", artist_schema, "album",
                                            &ArtistDetail::album};

} // namespace

Result<Artist> JsonReader<Artist>::read(const Value& value) {
    return read_record(value, artist_schema);
}

void JsonWriter<Artist>::write(std::string& out, const Artist& artist) {
    write_record(out, artist, artist_schema);
}

Result<ArtistDetail> JsonReader<ArtistDetail>::read(const Value& value) {
    return read_detail(value, artist_detail_schema);
}

void JsonWriter<ArtistDetail>::write(std::string& out, const ArtistDetail& artist) {
    write_detail(out, artist, artist_detail_schema);
}

} // namespace lumisong::json
