// The playlist commands over real HTTP against the test music server, whose
// playlists are pl-1 "Morning Mix" (four entries, tr-1-1 twice), pl-2 "Empty
// Shelf" (none) and pl-3 "Road Trip" (another user's, public).

#include "support/server_commands_test_fixture.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace lumisong {
namespace {

using testing::Fault;

using Ids = std::vector<std::string>;
using PlaylistCommands = ServerCommandTest;

TEST_F(PlaylistCommands, ListAndOpen) {
    auto playlists = call("nd_get_playlists");
    EXPECT_EQ(ids(playlists.json()), (Ids{"pl-1", "pl-2", "pl-3"}));
    EXPECT_TRUE(playlists.text.starts_with(
        R"([{"id":"pl-1","name":"Morning Mix","songCount":4,"duration":13,"coverArt":"cov-pl-1","owner":"demo"},)"))
        << playlists.text;
    EXPECT_EQ(sent("getPlaylists"), (std::vector<QueryPairs>{{}}));

    auto morning = ok("nd_get_playlist", {{"id", "pl-1"}});
    EXPECT_EQ(ids(morning["entry"]), (Ids{"tr-1-1", "tr-2-1", "tr-3-1", "tr-1-1"}));
    EXPECT_EQ(morning.size(), 7u);
    EXPECT_EQ(
        call("nd_get_playlist", {{"id", "pl-2"}}).text,
        R"({"id":"pl-2","name":"Empty Shelf","songCount":0,"duration":0,"coverArt":"cov-pl-2","owner":"demo",)"
        R"("entry":[]})");
    EXPECT_EQ(sent("getPlaylist"), (std::vector<QueryPairs>{{{"id", "pl-1"}}, {{"id", "pl-2"}}}));
}

TEST_F(PlaylistCommands, PlaylistsPayloads) {
    struct Case {
        const char* name;
        std::string body;
        std::string expected;
    } cases[] = {
        {"an empty object", ok_body("playlists", json::Value::object()), "[]"},
        {"an empty list", ok_body("playlists", {{"playlist", json::Value::array()}}), "[]"},
        {"a playlist list that is not an array",
         ok_body("playlists", {{"playlist", {{"id", "p"}, {"name", "P"}}}}),
         "unexpected response: invalid type: map, expected a sequence"},
        {"one faulty playlist fails them all",
         ok_body("playlists",
                 {{"playlist", {{{"id", "p"}, {"name", "P"}}, {{"id", "q"}, {"songCount", "3"}}}}}),
         "unexpected response: invalid type: string \"3\", expected u32"},
        {"no playlists member", R"({"subsonic-response":{"status":"ok"}})",
         "unexpected response: missing field playlists"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_server.set_fault("getPlaylists", Fault::raw_body(c.body).once());
        EXPECT_EQ(call("nd_get_playlists").text, c.expected);
    }
}

TEST_F(PlaylistCommands, CreateAnswersTheNewPlaylist) {
    auto answer = call("nd_create_playlist", {{"name", "My Mix"}});
    ASSERT_TRUE(answer.ok) << answer.text;
    EXPECT_EQ(answer.json()["id"], "pl-4");
    EXPECT_EQ(answer.json()["name"], "My Mix");
    EXPECT_EQ(answer.json()["entry"], json::Value::array());
    EXPECT_EQ(sent("createPlaylist"), (std::vector<QueryPairs>{{{"name", "My Mix"}}}));
    EXPECT_EQ(ok("nd_get_playlist", {{"id", "pl-4"}})["name"], "My Mix");

    // A name is sent as it is, even an empty one.
    EXPECT_EQ(ok("nd_create_playlist", {{"name", ""}})["name"], "");
    EXPECT_EQ(sent("createPlaylist").back(), (QueryPairs{{"name", ""}}));

    // The server made it but did not say so: the call fails all the same.
    m_server.set_fault("createPlaylist",
                       Fault::raw_body(R"({"subsonic-response":{"status":"ok"}})").once());
    EXPECT_EQ(call("nd_create_playlist", {{"name", "X"}}).text,
              "unexpected response: missing field playlist");
}

TEST_F(PlaylistCommands, AddAppendsOneSong) {
    EXPECT_EQ(call("nd_add_to_playlist", {{"playlistId", "pl-2"}, {"songId", "tr-8-2"}}).text,
              "null");
    EXPECT_EQ(call("nd_add_to_playlist", {{"playlistId", "pl-2"}, {"songId", "tr-8-2"}}).text,
              "null");
    EXPECT_EQ(sent("updatePlaylist"),
              (std::vector<QueryPairs>(
                  2, QueryPairs{{"playlistId", "pl-2"}, {"songIdToAdd", "tr-8-2"}})));
    EXPECT_EQ(ids(ok("nd_get_playlist", {{"id", "pl-2"}})["entry"]), (Ids{"tr-8-2", "tr-8-2"}));
}

TEST_F(PlaylistCommands, UpdateSendsOnlyWhatIsGiven) {
    struct Case {
        const char* name;
        json::Value args;
        QueryPairs pairs;
    } cases[] = {
        {"nothing but the id", {{"playlistId", "pl-1"}}, {{"playlistId", "pl-1"}}},
        {"name and not public",
         {{"playlistId", "pl-1"}, {"name", "Evening Mix"}, {"public", false}},
         {{"playlistId", "pl-1"}, {"name", "Evening Mix"}, {"public", "false"}}},
        {"null name and public",
         {{"playlistId", "pl-1"}, {"name", nullptr}, {"public", true}},
         {{"playlistId", "pl-1"}, {"public", "true"}}},
        {"an empty name is a name",
         {{"playlistId", "pl-1"}, {"name", ""}},
         {{"playlistId", "pl-1"}, {"name", ""}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_server.clear_requests();
        EXPECT_EQ(call("nd_update_playlist", c.args).text, "null");
        EXPECT_EQ(sent("updatePlaylist"), std::vector<QueryPairs>{c.pairs});
    }
    EXPECT_EQ(ok("nd_get_playlist", {{"id", "pl-1"}})["name"], "");
    // Another user's playlist: the server refuses.
    EXPECT_EQ(call("nd_update_playlist", {{"playlistId", "pl-3"}, {"name", "Mine"}}).text,
              "server error: User not authorized");
}

TEST_F(PlaylistCommands, RemoveTakesOutTheEntryAtOnePosition) {
    EXPECT_EQ(call("nd_remove_from_playlist", {{"playlistId", "pl-1"}, {"index", 0}}).text, "null");
    EXPECT_EQ(ids(ok("nd_get_playlist", {{"id", "pl-1"}})["entry"]),
              (Ids{"tr-2-1", "tr-3-1", "tr-1-1"}));
    // A position past the end is passed on; this server removes nothing.
    EXPECT_EQ(call("nd_remove_from_playlist", {{"playlistId", "pl-1"}, {"index", 4294967295}}).text,
              "null");
    EXPECT_EQ(
        sent("updatePlaylist"),
        (std::vector<QueryPairs>{{{"playlistId", "pl-1"}, {"songIndexToRemove", "0"}},
                                 {{"playlistId", "pl-1"}, {"songIndexToRemove", "4294967295"}}}));
}

TEST_F(PlaylistCommands, Delete) {
    EXPECT_EQ(call("nd_delete_playlist", {{"id", "pl-2"}}).text, "null");
    EXPECT_EQ(sent("deletePlaylist"), (std::vector<QueryPairs>{{{"id", "pl-2"}}}));
    EXPECT_EQ(call("nd_get_playlist", {{"id", "pl-2"}}).text, "server error: Playlist not found");
    EXPECT_EQ(call("nd_delete_playlist", {{"id", "pl-2"}}).text,
              "server error: Playlist not found");
}

} // namespace
} // namespace lumisong
