#pragma once

// The one-list records through which most replies hold their list: the
// payload `genres` holds the list `genre`, and so on. Each is read from the
// payload value and dropped once its list is taken; none is ever written.
//
// Reading: an object's one key is read as the list (absent: empty; null or
// any non-array: "a sequence"), every other key is passed over; an array of
// no element is an empty list, of one element that element is the list, of
// more a wrong length; any other value is a type mismatch naming the
// wrapper ("struct Folders", "struct List", ...).

#include "base/json_read.h"
#include "navidrome/album.h"
#include "navidrome/artist.h"
#include "navidrome/genre.h"
#include "navidrome/music_folder.h"
#include "navidrome/playlist.h"
#include "navidrome/share.h"
#include "navidrome/song.h"

#include <vector>

namespace lumisong {

// The payload albumList2 of getAlbumList2.
struct AlbumList2 {
    std::vector<Album> album;
};

// The payload songsByGenre of getSongsByGenre.
struct SongsByGenre {
    std::vector<Song> song;
};

// The payload searchResult3 of search3; its artists and albums are not read.
struct Result3 {
    std::vector<Song> song;
};

// The payload similarSongs2 of getSimilarSongs2.
struct Similar {
    std::vector<Song> song;
};

// The payload topSongs of getTopSongs.
struct Top {
    std::vector<Song> song;
};

// The payload playlists of getPlaylists.
struct Playlists {
    std::vector<Playlist> playlist;
};

// The payload one group of the index list of Artists.
struct Index {
    std::vector<Artist> artist;
};

// The payload artists of getArtists.
struct Artists {
    std::vector<Index> index;
};

// The payload genres of getGenres.
struct Genres {
    std::vector<Genre> genre;
};

// The payload musicFolders of getMusicFolders.
struct Folders {
    std::vector<MusicFolder> music_folder;
};

// The payload starred2 of getStarred2; starred albums and artists are not read.
struct Starred {
    std::vector<Song> song;
};

// The payload shares of createShare.
struct Shares {
    std::vector<Share> share;
};

namespace json {

template <> struct JsonReader<AlbumList2> { static Result<AlbumList2> read(const Value& value); };
template <> struct JsonReader<SongsByGenre> {
    static Result<SongsByGenre> read(const Value& value);
};
template <> struct JsonReader<Result3> { static Result<Result3> read(const Value& value); };
template <> struct JsonReader<Similar> { static Result<Similar> read(const Value& value); };
template <> struct JsonReader<Top> { static Result<Top> read(const Value& value); };
template <> struct JsonReader<Playlists> { static Result<Playlists> read(const Value& value); };
template <> struct JsonReader<Index> { static Result<Index> read(const Value& value); };
template <> struct JsonReader<Artists> { static Result<Artists> read(const Value& value); };
template <> struct JsonReader<Genres> { static Result<Genres> read(const Value& value); };
template <> struct JsonReader<Folders> { static Result<Folders> read(const Value& value); };
template <> struct JsonReader<Starred> { static Result<Starred> read(const Value& value); };
template <> struct JsonReader<Shares> { static Result<Shares> read(const Value& value); };

} // namespace json
} // namespace lumisong
