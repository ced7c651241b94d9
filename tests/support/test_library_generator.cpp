/*
 * Builds a music library from a seed: artists first, then albums, songs and playlists, since each
 * later kind refers to ids of an earlier one. A single Random runs through all of it, so within
 * one build equal arguments give an equal library. For the same reason, adding, removing or moving
 * one draw changes everything drawn after it.
 */
#include "support/test_library_generator.h"

#include <algorithm>
#include <array>
#include <cstdio>

namespace lumisong::testing {

namespace {

// splitmix64: small, fast and the same on every platform.
class Random {
public:
    explicit Random(std::uint64_t seed) : m_state(seed) {}
    // The state moves on by a fixed odd step and the result is a mix of it, so a seed of 0 works
    // as well. The unsigned arithmetic is meant to wrap.
    std::uint64_t next() {
        std::uint64_t z = (m_state += 0x9e3779b97f4a7c15ULL);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        return z ^ (z >> 31);
    }
    // 0 .. n-1
    std::size_t below(std::size_t n) { return n == 0 ? 0 : static_cast<std::size_t>(next() % n); }
    // below(100) gives 0 to 99, so chance(30) holds for 0 to 29, chance(0) never and chance(100)
    // always. Either way one draw is used up.
    bool chance(unsigned percent) { return below(100) < percent; }

private:
    std::uint64_t m_state;
};

// Words with accents, an ampersand and mixed case, so sorting and
// title-casing meet real names.
constexpr std::array<const char*, 40> kWords = {
    "amber",  "Échos",   "river",  "glass",  "night",       "ocean",  "Ümlaut",  "paper",
    "silver", "morning", "static", "velvet", "harbor",      "cinder", "lantern", "hollow",
    "quiet",  "neon",    "garden", "winter", "copper",      "signal", "drift",   "ember",
    "café",   "meadow",  "orbit",  "rain",   "shadow",      "tide",   "violet",  "wire",
    "Zenith", "álamo",   "forest", "moth",   "rock & roll", "salt",   "thunder", "years"};

constexpr std::array<const char*, 12> kGenres = {"Rock", "Electronic", "Jazz",          "Hip-Hop",
                                                 "Folk", "ambient",    "Classical",     "r&b",
                                                 "Pop",  "Metal",      "música latina", "Blues"};

// Raises a plain ASCII letter only: "rock & roll" becomes "Rock & roll", while "álamo" stays as it
// is because its first byte is part of a UTF-8 sequence.
std::string capitalised(std::string word) {
    if (!word.empty() && word[0] >= 'a' && word[0] <= 'z')
        word[0] = static_cast<char>(word[0] - 'a' + 'A');
    return word;
}

// Words are drawn independently, so one name can hold the same word twice.
std::string words(Random& random, std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) {
        if (i)
            out += ' ';
        out += capitalised(kWords[random.below(kWords.size())]);
    }
    return out;
}

// "YYYY-MM-DDTHH:MM:SSZ" inside 2015..2024.
std::string timestamp(Random& random) {
    char text[32];
    // Days stop at 28 so that the date exists in every month. The text takes 20 characters and its
    // closing zero.
    std::snprintf(
        text, sizeof text, "%04u-%02u-%02uT%02u:%02u:%02uZ",
        static_cast<unsigned>(2015 + random.below(10)), static_cast<unsigned>(1 + random.below(12)),
        static_cast<unsigned>(1 + random.below(28)), static_cast<unsigned>(random.below(24)),
        static_cast<unsigned>(random.below(60)), static_cast<unsigned>(random.below(60)));
    return text;
}

} // namespace

GeneratedLibrary generate_library(std::size_t song_count, std::uint64_t seed,
                                  const std::string& user, std::size_t audio_files,
                                  std::size_t covers) {
    Random random(seed);
    GeneratedLibrary lib;
    // Both divisions round up, to ten songs an album and five albums an artist: 95 songs give 10
    // albums and 2 artists. The minimum of one keeps the remainders below from dividing by zero
    // when there are no songs.
    const std::size_t album_count = std::max<std::size_t>(1, (song_count + 9) / 10);
    const std::size_t artist_count = std::max<std::size_t>(1, (album_count + 4) / 5);

    lib.artists.reserve(artist_count);
    for (std::size_t i = 0; i < artist_count; ++i) {
        MusicLibrary::Artist ar;
        ar.id = "gar-" + std::to_string(i + 1);
        // A number keeps names unique; the words make them look like names.
        ar.name = words(random, 1 + random.below(2)) + " " + std::to_string(i + 1);
        ar.has_image = random.chance(30);
        if (random.chance(5))
            ar.starred = timestamp(random);
        lib.artists.push_back(std::move(ar));
    }

    lib.albums.reserve(album_count);
    for (std::size_t i = 0; i < album_count; ++i) {
        MusicLibrary::Album al;
        al.id = "gal-" + std::to_string(i + 1);
        al.name = words(random, 1 + random.below(3));
        // Albums are dealt out in turn: with 2 artists, gal-1 and gal-3 go to gar-1, and gal-2
        // goes to gar-2.
        al.artist_id = lib.artists[i % artist_count].id;
        al.folder = random.chance(80) ? 1 : 2;
        // About one album in twenty gets 0, the others a year from 1960 to 2024.
        al.year = random.chance(5) ? 0 : static_cast<int>(1960 + random.below(65));
        al.genre = kGenres[random.below(kGenres.size())];
        al.created = timestamp(random);
        if (random.chance(3))
            al.starred = timestamp(random);
        // An index from 0 to covers - 1; with no covers it is 0.
        al.cover = static_cast<int>(random.below(std::max<std::size_t>(1, covers)));
        lib.albums.push_back(std::move(al));
    }

    lib.songs.reserve(song_count);
    for (std::size_t i = 0; i < song_count; ++i) {
        MusicLibrary::Song s;
        s.id = "gtr-" + std::to_string(i + 1);
        s.title = words(random, 1 + random.below(4));
        // Songs fill the albums in order: gtr-1 to gtr-10 are tracks 1 to 10 of gal-1, and gtr-11
        // is track 1 of gal-2. With 25 songs the third album holds five.
        s.album_id = lib.albums[i / 10 % album_count].id;
        s.track = static_cast<std::uint32_t>(i % 10 + 1);
        s.file = random.below(std::max<std::size_t>(1, audio_files));
        // Either 0 or a value from 60 to 179, half and half.
        s.bpm = static_cast<std::uint32_t>(random.chance(50) ? 60 + random.below(120) : 0);
        // Most songs are never played, a few very often.
        if (random.chance(40)) {
            // About one played song in ten draws from 1 to 500, the others from 1 to 20. The count
            // is at least 1, so it agrees with the `played` time set beside it.
            s.play_count = 1 + random.below(random.chance(10) ? 500 : 20);
            s.played = timestamp(random);
        }
        if (random.chance(2))
            s.starred = timestamp(random);
        if (random.chance(5))
            s.rating = static_cast<int>(1 + random.below(5));
        lib.songs.push_back(std::move(s));
    }

    // Three playlists below 1000 songs, one more for each further thousand, and at most six: 2500
    // songs give 1 + 2 + 2 = 5.
    const std::size_t playlist_count = std::min<std::size_t>(6, 1 + song_count / 1000 + 2);
    for (std::size_t p = 0; p < playlist_count; ++p) {
        MusicLibrary::Playlist pl;
        pl.id = "pl-" + std::to_string(p + 1);
        pl.name = words(random, 2);
        pl.owner = user;
        pl.created = pl.changed = timestamp(random);
        pl.is_public = random.chance(50);
        // The + 1 lets the limit itself come up, so a playlist has 0 to 300 entries, or 0 to
        // song_count in a smaller library. Entries are drawn independently and a song may repeat.
        const std::size_t entries =
            song_count == 0 ? 0 : random.below(std::min<std::size_t>(300, song_count) + 1);
        for (std::size_t e = 0; e < entries; ++e)
            pl.entries.push_back(lib.songs[random.below(song_count)].id);
        lib.playlists.push_back(std::move(pl));
    }
    return lib;
}

} // namespace lumisong::testing
