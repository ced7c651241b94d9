// What every server command shares: "not logged in" before anything is sent,
// binding failures before any request, and the failure texts of a request.

#include "support/server_commands_test_fixture.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace lumisong {
namespace {

using testing::EnvelopeFault;
using testing::Fault;

struct Command {
    const char* name;
    json::Value args; // a valid call
};

// Every command of the server client but nd_login and nd_cover_url.
std::vector<Command> all_commands() {
    // Each row has to bind. Binding is checked before the client is looked up, so a row with a
    // missing or mistyped key would answer with an `invalid args` text where the sign-in test
    // expects `not logged in`. Commands without arguments pass an empty object. A new command is
    // covered by that test only once it has a row here.
    return {
        {"nd_get_album", {{"id", "al-1"}}},
        {"nd_get_albums",
         {{"listType", "newest"}, {"offset", 0}, {"size", 5}, {"folders", {1, 2}}}},
        {"nd_get_songs", {{"offset", 0}, {"size", 5}, {"folders", {1, 2}}}},
        {"nd_get_songs_by_genre", {{"genre", "Rock"}, {"offset", 0}, {"size", 5}}},
        {"nd_get_genres", json::Value::object()},
        {"nd_get_music_folders", json::Value::object()},
        {"nd_get_artists", {{"folders", {1, 2}}}},
        {"nd_get_artist", {{"id", "ar-1"}}},
        {"nd_get_top_songs", {{"artist", "Aurora Lane"}, {"count", 5}}},
        {"nd_get_similar", {{"id", "tr-1-1"}, {"count", 5}}},
        {"nd_search", {{"query", "a"}, {"count", 5}}},
        {"nd_get_starred", json::Value::object()},
        {"nd_set_starred", {{"id", "tr-1-1"}, {"starred", true}}},
        {"nd_set_rating", {{"id", "tr-1-1"}, {"rating", 3}}},
        {"nd_scrobble", {{"id", "tr-1-1"}, {"submission", true}}},
        {"nd_get_playlists", json::Value::object()},
        {"nd_get_playlist", {{"id", "pl-1"}}},
        {"nd_create_playlist", {{"name", "New"}}},
        {"nd_add_to_playlist", {{"playlistId", "pl-1"}, {"songId", "tr-1-2"}}},
        {"nd_update_playlist", {{"playlistId", "pl-1"}, {"name", "Renamed"}}},
        {"nd_remove_from_playlist", {{"playlistId", "pl-1"}, {"index", 0}}},
        {"nd_delete_playlist", {{"id", "pl-2"}}},
        {"nd_create_share", {{"id", "tr-1-1"}}},
    };
}

// Works with a caller of its own instead of the fixture, and nothing signs it in. Each row
// therefore binds, finds no client and stops with the same text, whatever the command would have
// asked the server.
TEST(ServerCommandFrame, EveryCommandNeedsASignInAndSendsNothingWithout) {
    testing::TestMusicServer server;
    testing::CommandCaller caller;
    for (const auto& command : all_commands()) {
        SCOPED_TRACE(command.name);
        auto answer = caller.call(command.name, command.args);
        EXPECT_FALSE(answer.ok);
        EXPECT_EQ(answer.text, "not logged in");
    }
    // Checked once after the loop: the request log is not cleared in between, so a request sent by
    // an earlier command would still be in it.
    EXPECT_TRUE(server.requests().empty());
}

// Fixes the order of the two checks. No client exists here either, yet each row gets the binding
// text, so a caller with malformed arguments sees that error first and not `not logged in`.
TEST(ServerCommandFrame, BindingFailureWinsOverAMissingClient) {
    testing::TestMusicServer server;
    testing::CommandCaller caller;
    struct Case {
        const char* name;
        json::Value args;
        // An integer out of range, like 300 for a u8 that ends at 255, is an `invalid value`; a
        // different JSON type, like the string "true" for a boolean, is an `invalid type`.
        std::string expected;
    } cases[] = {
        {"nd_add_to_playlist",
         {{"playlistId", "pl-1"}},
         "invalid args `songId` for command `nd_add_to_playlist`: "
         "command nd_add_to_playlist missing required key songId"},
        {"nd_set_rating",
         {{"id", "tr-1-1"}, {"rating", 300}},
         "invalid args `rating` for command `nd_set_rating`: "
         "invalid value: integer `300`, expected u8"},
        {"nd_get_album", json::Value::object(),
         "invalid args `id` for command `nd_get_album`: "
         "command nd_get_album missing required key id"},
        {"nd_set_starred",
         {{"id", "tr-1-1"}, {"starred", "true"}},
         "invalid args `starred` for command `nd_set_starred`: "
         "invalid type: string \"true\", expected a boolean"},
        {"nd_get_songs",
         {{"offset", 0}, {"size", 5}, {"folders", {1, -1}}},
         "invalid args `folders` for command `nd_get_songs`: "
         "invalid value: integer `-1`, expected u32"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto answer = caller.call(c.name, c.args);
        EXPECT_FALSE(answer.ok);
        EXPECT_EQ(answer.text, c.expected);
    }
    EXPECT_TRUE(server.requests().empty());
}

using ServerCommandBinding = ServerCommandTest;

// The fixture's call() has a working client, as the tests further down show when their calls
// succeed. An empty request log at the end thus means that binding itself stopped each call, not
// the missing sign-in that stops the calls above.
TEST_F(ServerCommandBinding, ArgumentsThatDoNotBindSendNothing) {
    // The limits are tried one step outside: 4294967296 is the u32 maximum plus one, 256 the u8
    // maximum plus one, and -1 lies below both. Nothing is converted from another type: 1.5, "20"
    // and null are rejected as numbers, and neither 1 nor "true" passes for a boolean.
    struct Case {
        const char* name;
        json::Value args;
        // The argument the message blames. For a list it is the list's own key even when one
        // element is wrong: folders {1, "2"} reports `folders`, and only the detail shows the
        // element.
        const char* key;
        std::string detail;
    } cases[] = {
        // Arguments are bound in their order: the first failure wins.
        {"nd_get_top_songs", json::Value::object(), "artist",
         "command nd_get_top_songs missing required key artist"},
        {"nd_get_top_songs",
         {{"artist", "x"}},
         "count",
         "command nd_get_top_songs missing required key count"},
        {"nd_get_top_songs",
         {{"artist", "x"}, {"count", -1}},
         "count",
         "invalid value: integer `-1`, expected u32"},
        {"nd_get_similar",
         {{"id", "x"}, {"count", 4294967296}},
         "count",
         "invalid value: integer `4294967296`, expected u32"},
        {"nd_get_similar",
         {{"id", "x"}, {"count", "20"}},
         "count",
         "invalid type: string \"20\", expected u32"},
        {"nd_get_similar",
         {{"id", "x"}, {"count", nullptr}},
         "count",
         "invalid type: null, expected u32"},
        {"nd_get_songs",
         {{"offset", 1.5}, {"size", 5}},
         "offset",
         "invalid type: floating point `1.5`, expected u32"},
        {"nd_get_songs", {{"offset", 0}}, "size", "command nd_get_songs missing required key size"},
        {"nd_get_albums",
         {{"listType", 1}, {"offset", 0}, {"size", 5}},
         "listType",
         "invalid type: integer `1`, expected a string"},
        {"nd_get_songs_by_genre",
         {{"genre", "Rock"}, {"offset", 0}, {"size", 5}, {"folders", "1"}},
         "folders",
         "invalid type: string \"1\", expected a sequence"},
        {"nd_get_artists",
         {{"folders", json::Value::object()}},
         "folders",
         "invalid type: map, expected a sequence"},
        {"nd_get_artists",
         {{"folders", {1, "2"}}},
         "folders",
         "invalid type: string \"2\", expected u32"},
        {"nd_get_artists",
         {{"folders", {1.5}}},
         "folders",
         "invalid type: floating point `1.5`, expected u32"},
        {"nd_get_artists",
         {{"folders", {4294967296}}},
         "folders",
         "invalid value: integer `4294967296`, expected u32"},
        {"nd_search",
         {{"query", "a"}, {"count", 5}, {"folders", {nullptr}}},
         "folders",
         "invalid type: null, expected u32"},
        {"nd_set_starred",
         {{"id", "x"}, {"starred", 1}},
         "starred",
         "invalid type: integer `1`, expected a boolean"},
        {"nd_set_starred",
         {{"id", "x"}, {"starred", nullptr}},
         "starred",
         "invalid type: null, expected a boolean"},
        {"nd_set_starred",
         {{"id", "x"}},
         "starred",
         "command nd_set_starred missing required key starred"},
        {"nd_scrobble",
         {{"id", "x"}, {"submission", "true"}},
         "submission",
         "invalid type: string \"true\", expected a boolean"},
        {"nd_set_rating",
         {{"id", "x"}, {"rating", 256}},
         "rating",
         "invalid value: integer `256`, expected u8"},
        {"nd_set_rating",
         {{"id", "x"}, {"rating", -1}},
         "rating",
         "invalid value: integer `-1`, expected u8"},
        {"nd_set_rating",
         {{"id", "x"}, {"rating", 1.5}},
         "rating",
         "invalid type: floating point `1.5`, expected u8"},
        {"nd_set_rating",
         {{"id", "x"}, {"rating", "5"}},
         "rating",
         "invalid type: string \"5\", expected u8"},
        {"nd_update_playlist",
         {{"playlistId", "pl-1"}, {"name", 5}},
         "name",
         "invalid type: integer `5`, expected a string"},
        {"nd_update_playlist",
         {{"playlistId", "pl-1"}, {"public", "false"}},
         "public",
         "invalid type: string \"false\", expected a boolean"},
        {"nd_remove_from_playlist",
         {{"playlistId", "pl-1"}, {"index", "3"}},
         "index",
         "invalid type: string \"3\", expected u32"},
        {"nd_remove_from_playlist",
         {{"playlistId", "pl-1"}, {"index", -1}},
         "index",
         "invalid value: integer `-1`, expected u32"},
        {"nd_create_share", {{"id", nullptr}}, "id", "invalid type: null, expected a string"},
    };
    for (const auto& c : cases) {
        // Several rows share one command, so the trace adds the arguments to tell them apart.
        SCOPED_TRACE(std::string(c.name) + " " + c.args.dump());
        auto answer = call(c.name, c.args);
        EXPECT_FALSE(answer.ok);
        // Puts the full text together. The first row gives: invalid args `artist` for command
        // `nd_get_top_songs`: command nd_get_top_songs missing required key artist.
        EXPECT_EQ(answer.text, std::string("invalid args `") + c.key + "` for command `" + c.name +
                                   "`: " + c.detail);
    }
    EXPECT_TRUE(m_server.requests().empty());
}

// A command that decodes a payload: where its reply is and how it fails.
struct PayloadCommand {
    // Must succeed against the test server's own data, since the failure test ends each row with a
    // call that has no fault.
    Command command;
    // Where the fault is placed, and part of the expected HTTP 500 text. It has to be the endpoint
    // the command really calls, or the fault is never met and the call succeeds.
    const char* endpoint;
    // Key of the payload inside the envelope. Its absence is reported without backticks, unlike a
    // field missing from a record.
    const char* key;
    const char* record;        // the expected part of a type mismatch on a null payload
    const char* missing_field; // a required field the fault removes from the first record
};

std::vector<PayloadCommand> payload_commands() {
    // No row names folders, which could spread a call over several requests while each fault is
    // set for a single use. nd_get_songs and nd_search both go to search3 with the same payload
    // key, yet expect different records in the message. `struct List` in turn stands for several
    // payloads, so the record name alone does not identify a row.
    return {
        {{"nd_get_album", {{"id", "al-1"}}}, "getAlbum", "album", "struct AlbumDetail", "id"},
        {{"nd_get_artist", {{"id", "ar-1"}}}, "getArtist", "artist", "struct ArtistDetail", "id"},
        {{"nd_get_top_songs", {{"artist", "Aurora Lane"}, {"count", 5}}},
         "getTopSongs",
         "topSongs",
         "struct Top",
         "id"},
        {{"nd_get_similar", {{"id", "tr-1-1"}, {"count", 5}}},
         "getSimilarSongs2",
         "similarSongs2",
         "struct Similar",
         "title"},
        {{"nd_get_genres", json::Value::object()}, "getGenres", "genres", "struct List", "value"},
        {{"nd_get_music_folders", json::Value::object()},
         "getMusicFolders",
         "musicFolders",
         "struct Folders",
         "id"},
        {{"nd_get_playlists", json::Value::object()},
         "getPlaylists",
         "playlists",
         "struct List",
         "name"},
        {{"nd_get_playlist", {{"id", "pl-1"}}},
         "getPlaylist",
         "playlist",
         "struct PlaylistDetail",
         "id"},
        {{"nd_create_playlist", {{"name", "New"}}},
         "createPlaylist",
         "playlist",
         "struct PlaylistDetail",
         "id"},
        {{"nd_get_starred", json::Value::object()},
         "getStarred2",
         "starred2",
         "struct Starred",
         nullptr},
        {{"nd_create_share", {{"id", "tr-1-1"}}}, "createShare", "shares", "struct Shares", "url"},
        {{"nd_get_songs", {{"offset", 0}, {"size", 5}}},
         "search3",
         "searchResult3",
         "struct Result3",
         "id"},
        {{"nd_get_songs_by_genre", {{"genre", "Rock"}, {"offset", 0}, {"size", 5}}},
         "getSongsByGenre",
         "songsByGenre",
         "struct List",
         "id"},
        {{"nd_get_albums", {{"listType", "newest"}, {"offset", 0}, {"size", 5}}},
         "getAlbumList2",
         "albumList2",
         "struct List",
         "name"},
        {{"nd_search", {{"query", "a"}, {"count", 5}}},
         "search3",
         "searchResult3",
         "struct SearchResult",
         "id"},
        {{"nd_get_artists", json::Value::object()},
         "getArtists",
         "artists",
         "struct Artists",
         "id"},
    };
}

using ServerCommandFailure = ServerCommandTest;

// Takes each command through the same failures: the HTTP status, the envelope, then the payload.
// The closing call without a fault shows that the failures came from the faults and not from the
// arguments.
TEST_F(ServerCommandFailure, RequestFailuresGiveTheirTexts) {
    for (const auto& c : payload_commands()) {
        struct Shape {
            const char* name;
            Fault fault;
            std::string expected;
        };
        // Rebuilt for each command because the texts depend on its row. For nd_get_album a missing
        // payload gives `missing field album`, a null one `invalid type: null, expected struct
        // AlbumDetail`. A server error's message is passed on while its code, 70 here, is not
        // shown; without a message the text falls back to `unknown server error`.
        std::vector<Shape> shapes = {
            {"HTTP 500", Fault::http_status(500), status_500_text(c.endpoint)},
            {"envelope failed", Fault::server_error(70, "Not here"), "server error: Not here"},
            {"failed without a message", Fault::envelope_fault(EnvelopeFault::FailedWithoutError),
             "server error: unknown server error"},
            {"payload missing", Fault::envelope_fault(EnvelopeFault::PayloadMissing),
             std::string("unexpected response: missing field ") + c.key},
            {"payload null", Fault::envelope_fault(EnvelopeFault::PayloadNull),
             std::string("unexpected response: invalid type: null, expected ") + c.record},
        };
        // The row of nd_get_starred has no such field and runs with five shapes instead of six.
        if (c.missing_field)
            shapes.push_back(
                {"a record without a required field", Fault::missing(c.missing_field),
                 std::string("unexpected response: missing field `") + c.missing_field + "`"});
        for (const auto& shape : shapes) {
            SCOPED_TRACE(std::string(c.command.name) + ": " + shape.name);
            // Armed for one reply just before the call that uses it up; a fault that lasted would
            // reach the next shape and the closing call.
            m_server.set_fault(c.endpoint, shape.fault.once());
            auto answer = call(c.command.name, c.command.args);
            EXPECT_FALSE(answer.ok);
            EXPECT_EQ(answer.text, shape.expected);
        }
        // The fault is spent: the next call succeeds.
        SCOPED_TRACE(c.command.name);
        auto answer = call(c.command.name, c.command.args);
        EXPECT_TRUE(answer.ok) << answer.text;
    }
}

// These commands answer null and decode nothing, so a reply can only fail on its HTTP status or
// its envelope.
TEST_F(ServerCommandFailure, CommandsWithoutAPayloadCheckOnlyTheEnvelope) {
    // Order matters: entry i is matched with endpoint_of[i] below. With `starred` false the first
    // row goes to unstar, and nd_update_playlist shows that its name may be left out.
    const Command changing[] = {
        {"nd_set_starred", {{"id", "tr-1-1"}, {"starred", false}}},
        {"nd_set_rating", {{"id", "tr-1-1"}, {"rating", 3}}},
        {"nd_scrobble", {{"id", "tr-1-1"}, {"submission", false}}},
        {"nd_add_to_playlist", {{"playlistId", "pl-1"}, {"songId", "tr-1-2"}}},
        {"nd_update_playlist", {{"playlistId", "pl-1"}}},
        {"nd_remove_from_playlist", {{"playlistId", "pl-1"}, {"index", 9}}},
        {"nd_delete_playlist", {{"id", "pl-2"}}},
    };
    // Seven entries for the seven commands above. A command added there needs its endpoint here,
    // because the loop is bounded by `changing` alone. The three playlist edits share
    // updatePlaylist.
    const char* endpoint_of[] = {"unstar",         "setRating",      "scrobble",
                                 "updatePlaylist", "updatePlaylist", "updatePlaylist",
                                 "deletePlaylist"};
    for (std::size_t i = 0; i < std::size(changing); ++i) {
        const auto& c = changing[i];
        SCOPED_TRACE(c.name);
        // The fault is set for any endpoint, so the name in the expected text comes from the
        // request the command made. That makes the next comparison a check of the endpoint too.
        m_server.set_fault("*", Fault::http_status(500).once());
        auto answer = call(c.name, c.args);
        EXPECT_EQ(answer.text, status_500_text(endpoint_of[i]));
        m_server.set_fault("*", Fault::server_error(50, "User not authorized").once());
        answer = call(c.name, c.args);
        EXPECT_EQ(answer.text, "server error: User not authorized");
        // The status is compared with case: `OK` is not `ok`, and as the envelope has no error to
        // quote, the fallback text is given.
        m_server.set_fault("*", Fault::raw_body(R"({"subsonic-response":{"status":"OK"}})").once());
        answer = call(c.name, c.args);
        EXPECT_EQ(answer.text, "server error: unknown server error");
        // Whatever else the reply holds beside status "ok" is not looked at.
        m_server.set_fault(
            "*", Fault::raw_body(R"({"subsonic-response":{"status":"ok","junk":[1,{"x":null}]}})")
                     .once());
        answer = call(c.name, c.args);
        EXPECT_TRUE(answer.ok) << answer.text;
        EXPECT_EQ(answer.text, "null");
    }
}

} // namespace
} // namespace lumisong
