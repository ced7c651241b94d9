/*
 * Checks the generated music library twice over: directly, by comparing libraries built from equal
 * and different seeds, and through the test server, by reading one back over HTTP. The served test
 * pages through all songs first, then tries the folder filter, albums, genres, stars and
 * playlists, and last resets the server and reads an album again. Both tests rest on fixed counts,
 * so a change in how songs are shared out among albums shows up here.
 */
#include "support/curl_fetch.h"
#include "support/test_library_generator.h"
#include "support/test_music_server.h"

#include <set>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace lumisong::testing {
namespace {

using nlohmann::json;

json call(const TestMusicServer& server, std::string_view endpoint, const QueryPairs& pairs = {}) {
    auto result = fetch(signed_rest_url(server, endpoint, pairs));
    EXPECT_EQ(result.status, 200);
    // The last argument makes parse() return a discarded value instead of throwing. The caller
    // then gets null, and its own checks fail.
    json body = json::parse(result.body, nullptr, false);
    return body.is_object() ? body["subsonic-response"] : json();
}

TEST(TestLibraryGenerator, SameSeedSameLibraryOtherSeedOther) {
    auto a = generate_library(300, 7, "demo", 6, 4);
    auto b = generate_library(300, 7, "demo", 6, 4);
    auto c = generate_library(300, 8, "demo", 6, 4);
    ASSERT_EQ(a.songs.size(), 300u);
    // Ten songs to an album: 300 songs give 30 albums.
    EXPECT_EQ(a.albums.size(), 30u);
    EXPECT_EQ(a.artists.size(), 6u);
    // Every song must match between equal seeds, so same starts true and one mismatch clears it.
    // One differing title is enough for the other seed, so differs starts false.
    bool same = true, differs = false;
    for (std::size_t i = 0; i < a.songs.size(); ++i) {
        same = same && a.songs[i].title == b.songs[i].title &&
               a.songs[i].play_count == b.songs[i].play_count;
        differs = differs || a.songs[i].title != c.songs[i].title;
    }
    EXPECT_TRUE(same);
    EXPECT_TRUE(differs);
    EXPECT_EQ(generate_library(0, 1, "demo", 6, 4).songs.size(), 0u);
}

// The page walks the songs with search3 pages of 500 until an empty page:
// every song once, in a stable order, with stars, plays and folders as a
// real library has them.
TEST(TestLibraryGenerator, ServedWithNavidromePaging) {
    TestMusicServerOptions options;
    options.generate_songs = 1234;
    options.seed = 42;
    TestMusicServer server(options);

    std::set<std::string> ids;
    std::vector<std::size_t> sizes;
    bool played = false, starred = false;
    for (int offset = 0;; offset += 500) {
        json page = call(server, "search3",
                         {{"query", ""},
                          {"songCount", "500"},
                          {"songOffset", std::to_string(offset)},
                          {"artistCount", "0"},
                          {"albumCount", "0"}});
        ASSERT_EQ(page["status"], "ok");
        // A page past the end may come without "song"; the empty array then stands in for it and
        // ends the loop.
        json songs = page["searchResult3"].value("song", json::array());
        sizes.push_back(songs.size());
        for (const auto& s : songs) {
            ids.insert(s["id"].get<std::string>());
            played = played || s["playCount"].get<int>() > 0;
            starred = starred || s.contains("starred");
        }
        if (songs.empty())
            break;
    }
    // Offsets 0, 500 and 1000 give 500 + 500 + 234 = 1234 songs, and offset 1500 gives the empty
    // page.
    EXPECT_EQ(sizes, (std::vector<std::size_t>{500, 500, 234, 0}));
    // The set drops repeats, so this size together with the page sizes shows that no song came
    // twice.
    EXPECT_EQ(ids.size(), 1234u);
    EXPECT_TRUE(played);
    EXPECT_TRUE(starred);

    // 2000 is more than the whole library, so only the folder can make the count smaller than
    // 1234.
    json folder2 =
        call(server, "search3", {{"query", ""}, {"songCount", "2000"}, {"musicFolderId", "2"}});
    auto in_folder2 = folder2["searchResult3"].value("song", json::array()).size();
    EXPECT_GT(in_folder2, 0u);
    EXPECT_LT(in_folder2, 1234u);

    json albums = call(server, "getAlbumList2", {{"type", "alphabeticalByName"}, {"size", "500"}});
    // 1234 songs at ten to an album, rounded up, make 124, which fits in one page of 500.
    EXPECT_EQ(albums["albumList2"]["album"].size(), 124u);
    json album = call(server, "getAlbum", {{"id", "gal-3"}});
    EXPECT_EQ(album["album"]["song"].size(), 10u);
    EXPECT_FALSE(call(server, "getGenres")["genres"]["genre"].empty());
    EXPECT_FALSE(call(server, "getStarred2")["starred2"]["song"].empty());
    json playlists = call(server, "getPlaylists")["playlists"]["playlist"];
    ASSERT_FALSE(playlists.empty());
    EXPECT_EQ(playlists[0]["id"], "pl-1");

    // A reset brings back the same generated library.
    server.reset();
    EXPECT_EQ(call(server, "getAlbum", {{"id", "gal-3"}})["album"]["name"], album["album"]["name"]);
}

} // namespace
} // namespace lumisong::testing
