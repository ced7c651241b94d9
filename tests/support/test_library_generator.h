#pragma once

// A generated library of any size for the test music server: artists,
// albums, songs, genres, years, play counts, stars, ratings and playlists,
// all made from a seed, so the same seed and size always give the same
// records (ids "gar-N", "gal-N", "gtr-N", playlists "pl-N").

#include "support/test_music_server_library.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace lumisong::testing {

struct GeneratedLibrary {
    std::vector<MusicLibrary::Artist> artists;
    std::vector<MusicLibrary::Album> albums;
    std::vector<MusicLibrary::Song> songs;
    std::vector<MusicLibrary::Playlist> playlists;
};

// `songs` songs in about songs/10 albums by about songs/50 artists, spread
// over folders 1 and 2; `audio_files` and `covers` are the counts of the
// library's audio and cover files that songs and albums point into.
GeneratedLibrary generate_library(std::size_t songs, std::uint64_t seed, const std::string& user,
                                  std::size_t audio_files, std::size_t covers);

} // namespace lumisong::testing
