/*
 * Reads the one-list records from reply payloads. Each record type has a constexpr schema that
 * ties one JSON key to one vector member, and its JsonReader passes the value and that schema to
 * read_record, which does the reading and reports the errors. A bad element fails the whole
 * payload, not just its own entry. The fields are read-only, and no writer is defined here.
 */
#include "navidrome/payload_wrappers.h"

#include "base/json_record.h"

namespace lumisong::json {

namespace {

// The first text is what a type mismatch names: a payload of null answers "invalid type: null,
// expected struct List". Several wrappers share "struct List", so that text alone doesn't tell
// which one was read.
constexpr Schema album_list2_schema{"struct List", "",
                                    std::array{read_only_field<&AlbumList2::album>("album")}};

constexpr Schema songs_by_genre_schema{"struct List", "",
                                       std::array{read_only_field<&SongsByGenre::song>("song")}};

constexpr Schema result3_schema{"struct Result3", "",
                                std::array{read_only_field<&Result3::song>("song")}};

constexpr Schema similar_schema{"struct Similar", "",
                                std::array{read_only_field<&Similar::song>("song")}};

constexpr Schema top_schema{"struct Top", "", std::array{read_only_field<&Top::song>("song")}};

constexpr Schema playlists_schema{"struct List", "",
                                  std::array{read_only_field<&Playlists::playlist>("playlist")}};

constexpr Schema index_schema{"struct Index", "",
                              std::array{read_only_field<&Index::artist>("artist")}};

// Reading nests here: each element of `index` is read as an Index, which takes its own `artist`
// list. A group without `artist` becomes an empty group and keeps its place.
constexpr Schema artists_schema{"struct Artists", "",
                                std::array{read_only_field<&Artists::index>("index")}};

constexpr Schema genres_schema{"struct List", "",
                               std::array{read_only_field<&Genres::genre>("genre")}};

// The key is spelled as in the reply, not as the member. Keys are matched with their case, so a
// misspelt one gives an empty list and no error.
constexpr Schema folders_schema{"struct Folders", "",
                                std::array{read_only_field<&Folders::music_folder>("musicFolder")}};

constexpr Schema starred_schema{"struct Starred", "",
                                std::array{read_only_field<&Starred::song>("song")}};

constexpr Schema shares_schema{"struct Shares", "",
                               std::array{read_only_field<&Shares::share>("share")}};

} // namespace

Result<AlbumList2> JsonReader<AlbumList2>::read(const Value& value) {
    return read_record(value, album_list2_schema);
}

Result<SongsByGenre> JsonReader<SongsByGenre>::read(const Value& value) {
    return read_record(value, songs_by_genre_schema);
}

Result<Result3> JsonReader<Result3>::read(const Value& value) {
    return read_record(value, result3_schema);
}

Result<Similar> JsonReader<Similar>::read(const Value& value) {
    return read_record(value, similar_schema);
}

Result<Top> JsonReader<Top>::read(const Value& value) {
    return read_record(value, top_schema);
}

Result<Playlists> JsonReader<Playlists>::read(const Value& value) {
    return read_record(value, playlists_schema);
}

Result<Index> JsonReader<Index>::read(const Value& value) {
    return read_record(value, index_schema);
}

Result<Artists> JsonReader<Artists>::read(const Value& value) {
    return read_record(value, artists_schema);
}

Result<Genres> JsonReader<Genres>::read(const Value& value) {
    return read_record(value, genres_schema);
}

Result<Folders> JsonReader<Folders>::read(const Value& value) {
    return read_record(value, folders_schema);
}

Result<Starred> JsonReader<Starred>::read(const Value& value) {
    return read_record(value, starred_schema);
}

Result<Shares> JsonReader<Shares>::read(const Value& value) {
    return read_record(value, shares_schema);
}

} // namespace lumisong::json
