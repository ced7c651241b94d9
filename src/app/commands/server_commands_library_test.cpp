// Album, artist, top and similar songs, genres and music folders over real
// HTTP against the test music server.

#include "support/server_commands_test_fixture.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace lumisong {
namespace {

using testing::Fault;

using LibraryCommands = ServerCommandTest;

// The whole text is compared, which fixes the order of the keys and shows that optional values
// without data, such as `starred`, are written as null and not left out.
TEST_F(LibraryCommands, AlbumIsAnsweredAsOneFlatRecord) {
    auto answer = call("nd_get_album", {{"id", "al-2"}});
    ASSERT_TRUE(answer.ok) << answer.text;
    EXPECT_EQ(
        answer.text,
        R"({"id":"al-2","name":"Harbour Songs","artist":"Aurora Lane","coverArt":"cov-al-2","songCount":2,)"
        R"("duration":7,"year":2021,"song":[)"
        R"({"id":"tr-2-1","title":"Tide & Time","artist":"Aurora Lane","album":"Harbour Songs",)"
        R"("albumId":"al-2","duration":4,"track":1,"coverArt":"cov-tr-2-1","bitRate":132,"suffix":"m4a",)"
        R"("samplingRate":44100,"bitDepth":0,"playCount":2,"created":"2024-03-05T09:00:00Z","starred":null,)"
        R"("userRating":null},)"
        R"({"id":"tr-2-2","title":"Salt Road","artist":"Aurora Lane","album":"Harbour Songs",)"
        R"("albumId":"al-2","duration":3,"track":2,"coverArt":"cov-tr-2-2","bitRate":1411,"suffix":"wav",)"
        R"("samplingRate":44100,"bitDepth":16,"playCount":0,"created":"2024-03-05T09:00:00Z","starred":null,)"
        R"("userRating":null}]})");
    // One inner list per getAlbum request, here a single one holding just the id.
    EXPECT_EQ(sent("getAlbum"), (std::vector<QueryPairs>{{{"id", "al-2"}}}));
}

// Each row makes one call against the test server's own data and checks both ends: the pairs that
// went out and the ids that came back. The counts include the edges 0 and 4294967295, and a name
// with outer blanks, `&` and an accent must arrive as given.
TEST_F(LibraryCommands, LookupsSendTheirPairsAndAnswerTheServersListWhole) {
    struct Case {
        const char* name;
        const char* command;
        json::Value args;
        const char* endpoint;
        QueryPairs pairs;
        std::vector<std::string> ids; // of the answer's list (for the artist: of its albums)
    } cases[] = {
        {"artist with its albums",
         "nd_get_artist",
         {{"id", "ar-1"}},
         "getArtist",
         {{"id", "ar-1"}},
         {"al-1", "al-2"}},
        {"top songs by name",
         "nd_get_top_songs",
         {{"artist", "Aurora Lane"}, {"count", 20}},
         "getTopSongs",
         {{"artist", "Aurora Lane"}, {"count", "20"}},
         {"tr-1-1", "tr-1-2", "tr-1-3", "tr-2-1", "tr-2-2"}},
        {"a name is sent unchanged",
         "nd_get_top_songs",
         {{"artist", " Tide & Time é "}, {"count", 0}},
         "getTopSongs",
         {{"artist", " Tide & Time é "}, {"count", "0"}},
         {}},
        {"an empty name",
         "nd_get_top_songs",
         {{"artist", ""}, {"count", 4294967295}},
         "getTopSongs",
         {{"artist", ""}, {"count", "4294967295"}},
         {}},
        {"similar songs",
         "nd_get_similar",
         {{"id", "tr-4-1"}, {"count", 3}},
         "getSimilarSongs2",
         {{"id", "tr-4-1"}, {"count", "3"}},
         {"tr-4-2", "tr-5-1", "tr-5-2"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The log is shared by the rows; without clearing it, sent() and endpoints() would also
        // hold the requests of earlier rows.
        m_server.clear_requests();
        auto answer = ok(c.command, c.args);
        EXPECT_EQ(sent(c.endpoint), std::vector<QueryPairs>{c.pairs});
        // sent() looks at one endpoint only, so this is what rules out an extra request to
        // another.
        EXPECT_EQ(endpoints().size(), 1u);
        // The artist is answered as one object with its albums inside, the other commands as a
        // bare list.
        if (std::string(c.command) == "nd_get_artist") {
            EXPECT_EQ(answer["name"], "Aurora Lane");
            EXPECT_EQ(ids(answer["album"]), c.ids);
        } else {
            EXPECT_EQ(ids(answer), c.ids);
        }
    }
}

// The server sends three songs for a count of 1, with `s1` twice. All three must come back: the
// commands neither shorten the list nor drop repeats.
TEST_F(LibraryCommands, TopAndSimilarSongsAreNotCutToTheCount) {
    json::Value songs = json::Value::array();
    for (const char* id : {"s1", "s2", "s1"})
        songs.push_back({{"id", id}, {"title", "T"}});
    for (auto [command, endpoint, key] :
         {std::tuple{"nd_get_top_songs", "getTopSongs", "topSongs"},
          std::tuple{"nd_get_similar", "getSimilarSongs2", "similarSongs2"}}) {
        SCOPED_TRACE(command);
        // One argument object serves both commands: nd_get_top_songs reads `artist`,
        // nd_get_similar reads `id`, and the key a command does not know is ignored.
        json::Value args = {{"count", 1}, {"id", "tr-1-1"}, {"artist", "x"}};
        m_server.set_fault(endpoint, Fault::raw_body(ok_body(key, {{"song", songs}})).once());
        EXPECT_EQ(ids(ok(command, args)), (std::vector<std::string>{"s1", "s2", "s1"}));
        // A payload without its song list is an empty answer.
        m_server.set_fault(endpoint, Fault::raw_body(ok_body(key, json::Value::object())).once());
        EXPECT_EQ(call(command, args).text, "[]");
    }
}

// Only id and name are given. Absent single values become null, but an absent list becomes `[]`,
// so a reader of the answer can loop over it without a null check.
TEST_F(LibraryCommands, DetailRecordsWithoutTheirListAnswerAnEmptyList) {
    m_server.set_fault("getAlbum",
                       Fault::raw_body(ok_body("album", {{"id", "a"}, {"name", "A"}})).once());
    EXPECT_EQ(
        call("nd_get_album", {{"id", "a"}}).text,
        R"({"id":"a","name":"A","artist":null,"coverArt":null,"songCount":null,"duration":null,"year":null,)"
        R"("song":[]})");
    m_server.set_fault("getArtist",
                       Fault::raw_body(ok_body("artist", {{"id", "b"}, {"name", "B"}})).once());
    EXPECT_EQ(
        call("nd_get_artist", {{"id", "b"}}).text,
        R"({"id":"b","name":"B","coverArt":null,"albumCount":null,"artistImageUrl":null,"album":[]})");
}

// An empty id is a string like any other to the binding, so it is sent, and the rejection is the
// server's.
TEST_F(LibraryCommands, AnUnknownIdIsTheServersError) {
    auto answer = call("nd_get_album", {{"id", ""}});
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.text, "server error: Album not found");
    EXPECT_EQ(sent("getAlbum"), (std::vector<QueryPairs>{{{"id", ""}}}));
}

// The genres are neither alphabetical nor ordered by song count (4, 5, 2, 2, 5), so a sort added
// on the way would show here.
TEST_F(LibraryCommands, GenresAndFoldersComeInTheServersOrder) {
    EXPECT_EQ(
        call("nd_get_genres").text,
        R"([{"value":"Rock","songCount":4,"albumCount":2},{"value":"Electronic","songCount":5,"albumCount":2},)"
        R"({"value":"Jazz","songCount":2,"albumCount":1},{"value":"Hip-Hop","songCount":2,"albumCount":1},)"
        R"({"value":"Folk","songCount":5,"albumCount":2}])");
    EXPECT_EQ(call("nd_get_music_folders").text,
              R"([{"id":1,"name":"Music"},{"id":2,"name":"Archive"}])");
    // No pairs of their own; extra argument keys are not read.
    EXPECT_EQ(call("nd_get_genres", {{"folders", {1}}}).text.substr(0, 2), "[{");
    // Two empty lists because nd_get_genres was called twice; `folders` in the second call did not
    // become a pair.
    EXPECT_EQ(sent("getGenres"), (std::vector<QueryPairs>{{}, {}}));
    EXPECT_EQ(sent("getMusicFolders"), (std::vector<QueryPairs>{{}}));
}

// Feeds hand-made payloads to pin which fields are required. A genre needs its `value` but not
// `albumCount`; a folder gets by without a name. A missing genre list and an empty one both answer
// `[]`, and one record that cannot be decoded fails the whole list.
TEST_F(LibraryCommands, GenreAndFolderPayloads) {
    struct Case {
        const char* name;
        const char* command;
        const char* endpoint;
        const char* key;
        json::Value payload;
        std::string expected; // the answer or the rejection
    } cases[] = {
        {"genre without album count",
         "nd_get_genres",
         "getGenres",
         "genres",
         {{"genre", {{{"value", "Ska"}, {"songCount", 3}}}}},
         R"([{"value":"Ska","songCount":3,"albumCount":null}])"},
        {"no genre list", "nd_get_genres", "getGenres", "genres", json::Value::object(), "[]"},
        {"empty genre list",
         "nd_get_genres",
         "getGenres",
         "genres",
         {{"genre", json::Value::array()}},
         "[]"},
        {"genre without value",
         "nd_get_genres",
         "getGenres",
         "genres",
         {{"genre", {{{"songCount", 3}}}}},
         "unexpected response: missing field `value`"},
        {"folder without name",
         "nd_get_music_folders",
         "getMusicFolders",
         "musicFolders",
         {{"musicFolder", {{{"id", 4}}}}},
         R"([{"id":4,"name":null}])"},
        {"no folder list", "nd_get_music_folders", "getMusicFolders", "musicFolders",
         json::Value::object(), "[]"},
        {"one folder id as text fails them all",
         "nd_get_music_folders",
         "getMusicFolders",
         "musicFolders",
         {{"musicFolder", {{{"id", 1}, {"name", "Music"}}, {{"id", "2"}, {"name", "Archive"}}}}},
         "unexpected response: invalid type: string \"2\", expected u32"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // ok_body puts the payload under the key in a successful envelope, so a rejection can only
        // come from decoding the payload.
        m_server.set_fault(c.endpoint, Fault::raw_body(ok_body(c.key, c.payload)).once());
        // Only the text is compared, as `expected` holds an answer in some rows and an error in
        // others.
        EXPECT_EQ(call(c.command).text, c.expected);
    }
}

} // namespace
} // namespace lumisong
