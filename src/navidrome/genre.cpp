/*
 * Reads and writes a genre through one constant table, which both directions share so that their
 * keys can't drift apart.
 */
#include "navidrome/genre.h"

#include "base/json_record.h"

namespace lumisong::json {

namespace {

// Three fields, as the text says; the counts may be absent, the value may not.
constexpr Schema genre_schema{"struct Genre", "struct Genre with 3 elements",
                              std::array{
                                  field<&Genre::value>("value", Presence::required),
                                  field<&Genre::song_count>("songCount"),
                                  field<&Genre::album_count>("albumCount"),
                              }};

} // namespace

Result<Genre> JsonReader<Genre>::read(const Value& value) {
    return read_record(value, genre_schema);
}

void JsonWriter<Genre>::write(std::string& out, const Genre& genre) {
    write_record(out, genre, genre_schema);
}

} // namespace lumisong::json
