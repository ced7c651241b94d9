/*
 * Maps a song to and from JSON through one constant table. The table pairs each JSON key with a
 * member of the struct, and the reader and the writer both hand it to the generic record
 * functions, so the two directions cannot drift apart in names or order. A change to the song's
 * fields therefore belongs in the table, not in the two functions.
 */
#include "navidrome/song.h"

#include "base/json_record.h"

namespace lumisong::json {

namespace {

// Entry order is part of the format: it gives the positions in the array form and the key order on
// output, so "albumId", the fifth entry, is the fifth array element. Moving or inserting an entry
// shifts those after it. The number in the second text has to match the sixteen entries by hand.
// Only "id" and "title" are marked required; the other members are optionals, which can stand for
// an absent value.
constexpr Schema song_schema{"struct Song", "struct Song with 16 elements",
                             std::array{
                                 field<&Song::id>("id", Presence::required),
                                 field<&Song::title>("title", Presence::required),
                                 field<&Song::artist>("artist"),
                                 field<&Song::album>("album"),
                                 field<&Song::album_id>("albumId"),
                                 field<&Song::duration>("duration"),
                                 field<&Song::track>("track"),
                                 field<&Song::cover_art>("coverArt"),
                                 field<&Song::bit_rate>("bitRate"),
                                 field<&Song::suffix>("suffix"),
                                 field<&Song::sampling_rate>("samplingRate"),
                                 field<&Song::bit_depth>("bitDepth"),
                                 field<&Song::play_count>("playCount"),
                                 field<&Song::created>("created"),
                                 field<&Song::starred>("starred"),
                                 field<&Song::user_rating>("userRating"),
                             }};

} // namespace

// Adds no checks of its own: which fields may be absent and what the error says both come from the
// schema.
Result<Song> JsonReader<Song>::read(const Value& value) {
    return read_record(value, song_schema);
}

// Uses the same schema as the reader, so the keys written here are the ones read() looks for.
void JsonWriter<Song>::write(std::string& out, const Song& song) {
    write_record(out, song, song_schema);
}

} // namespace lumisong::json
