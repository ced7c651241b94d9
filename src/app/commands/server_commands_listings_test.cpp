// The listings that follow the folder rule, over real HTTP against the test
// music server: its folder 1 holds albums al-1, al-3, al-4, al-6 (songs
// tr-1-*, tr-3-*, tr-4-*, tr-6-*), folder 2 holds al-2, al-5, al-7, al-8.

#include "support/server_commands_test_fixture.h"

#include <algorithm>
#include <chrono>
#include <future>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace lumisong {
namespace {

using testing::Fault;

using Ids = std::vector<std::string>;

// Each test invokes commands through the caller against the test server and checks two things: the
// answer, and the requests the server recorded on the way. The recorded requests pile up, so a
// test that compares them after earlier calls clears them first. Faults set on the server replace
// or delay its normal replies, which lets a test feed a command lists the stored library would not
// give.
class ListingCommands : public ServerCommandTest {
protected:
    // The musicFolderId of every request to an endpoint ("-" when none).
    std::vector<std::string> folders_sent(std::string_view endpoint) const {
        std::vector<std::string> out;
        // The "-" keeps a request without a folder apart from one for folder 0, which is sent as
        // "0".
        for (const auto& request : m_server.requests_for(endpoint))
            out.push_back(request.param("musicFolderId").value_or("-"));
        return out;
    }

    // Holds the first request's reply until the second request's fault is
    // in place; the second request must wait for the first reply.
    testing::Answer call_failing_from_second(const std::string& name, json::Value args,
                                             const std::string& endpoint, Fault fault) {
        // This has to be in place before the command is invoked, or the first reply could get away
        // unheld. Being once only, it leaves the second request to the fault set further down.
        m_server.set_fault(endpoint, Fault::held().once());
        std::promise<testing::Answer> promise;
        auto future = promise.get_future();
        m_caller.host().invoke(name, std::move(args), testing::reply_to(promise));
        // The count below means something only once the first request has reached the server. A
        // command that asked its targets in parallel could then show more than one request.
        EXPECT_TRUE(m_server.wait_for_held(1, std::chrono::seconds(30)));
        EXPECT_EQ(m_server.requests().size(), 1u);
        // Set before the release, because the freed reply lets the command send its next request
        // at once. The fault also serves one request only: a command that wrongly went on after
        // the failure would get a normal reply, and its extra request would show in the recorded
        // list.
        m_server.set_fault(endpoint, fault.once());
        m_server.release();
        // The bounded wait turns a command that never answers into a failed comparison instead of
        // a test run that hangs.
        if (future.wait_for(std::chrono::minutes(2)) != std::future_status::ready)
            return {false, "no answer"};
        return future.get();
    }

    // Builds the body of a getArtists reply: each inner list becomes one index group, and each
    // pair is an artist's id and name. An empty inner list gives a group with an empty artist
    // array. The group name "?" can be the same everywhere because the command reads only the
    // artists of a group.
    static json::Value
    artists_payload(const std::vector<std::vector<std::pair<std::string, std::string>>>& groups) {
        json::Value index = json::Value::array();
        for (const auto& group : groups) {
            json::Value artists = json::Value::array();
            for (const auto& [id, name] : group)
                artists.push_back({{"id", id}, {"name", name}});
            index.push_back({{"name", "?"}, {"artist", artists}});
        }
        return {{"ignoredArticles", "The"}, {"index", index}};
    }
};

// Listed album by album. The walk over both folders sorts its copy before comparing, so only the
// set of ids and their number matter there.
const Ids folder_1_songs = {"tr-1-1", "tr-1-2", "tr-1-3", "tr-3-1", "tr-3-2",
                            "tr-4-1", "tr-4-2", "tr-6-1", "tr-6-2", "tr-6-3"};
const Ids folder_2_songs = {"tr-2-1", "tr-2-2", "tr-5-1", "tr-5-2",
                            "tr-7-1", "tr-7-2", "tr-8-1", "tr-8-2"};

// Absent, null and empty folders all come down to a single request without musicFolderId, while
// every listed number gets its own request, repeats included. The size counts for each folder:
// with size 2, folders 2 and 1 answer four songs, two from each. Folders without songs add nothing
// and are no error.
TEST_F(ListingCommands, FolderTargetsAreRequestedInOrderOneAfterTheOther) {
    struct Case {
        const char* name;
        json::Value folders; // null: key left out
        std::vector<std::string> sent;
        Ids answer;
    } cases[] = {
        {"absent", nullptr, {"-"}, {"tr-1-1", "tr-1-2"}},
        {"null", json::Value(), {"-"}, {"tr-1-1", "tr-1-2"}},
        {"empty", json::Value::array(), {"-"}, {"tr-1-1", "tr-1-2"}},
        {"one folder", {7}, {"7"}, {}},
        {"folder zero is a folder", {0}, {"0"}, {}},
        {"in the given order", {3, 1}, {"3", "1"}, {"tr-1-1", "tr-1-2"}},
        {"second folder after the first",
         {2, 1},
         {"2", "1"},
         {"tr-2-1", "tr-2-2", "tr-1-1", "tr-1-2"}},
        {"repeats kept", {2, 2}, {"2", "2"}, {"tr-2-1", "tr-2-2", "tr-2-1", "tr-2-2"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_server.clear_requests();
        json::Value args = {{"offset", 0}, {"size", 2}};
        // The case's name decides whether the key is left out. The "absent" and "null" cases both
        // hold a null value, so renaming "absent" would make the two test the same thing.
        if (std::string(c.name) != "absent")
            args["folders"] = c.folders;
        EXPECT_EQ(ids(ok("nd_get_songs", args)), c.answer);
        EXPECT_EQ(folders_sent("search3"), c.sent);
    }
}

// QueryPairs are compared as ordered lists, so these checks fix the order of the pairs as well as
// their values, with musicFolderId behind the command's own pairs.
TEST_F(ListingCommands, SongListingsSendTheirPairsWithTheFolderLast) {
    ok("nd_get_songs", {{"offset", 0}, {"size", 100}});
    // The offset is the largest 32-bit unsigned value and must be written out in full, neither
    // negative nor wrapped. Size 0 does not short-circuit: both folders are still asked.
    ok("nd_get_songs", {{"offset", 4294967295}, {"size", 0}, {"folders", {1, 2}}});
    ok("nd_get_songs_by_genre",
       {{"genre", "Hip-Hop & Soul é"}, {"offset", 3}, {"size", 7}, {"folders", {2}}});
    const QueryPairs songs{{"query", ""},
                           {"songCount", "100"},
                           {"songOffset", "0"},
                           {"artistCount", "0"},
                           {"albumCount", "0"}};
    const QueryPairs last{{"query", ""},        {"songCount", "0"},  {"songOffset", "4294967295"},
                          {"artistCount", "0"}, {"albumCount", "0"}, {"musicFolderId", "1"}};
    // The folder is the last pair, so changing the back of the copy gives the request expected for
    // folder 2; everything else must be the same for both folders.
    QueryPairs last_2 = last;
    last_2.back().second = "2";
    EXPECT_EQ(sent("search3"), (std::vector<QueryPairs>{songs, last, last_2}));
    EXPECT_EQ(sent("getSongsByGenre"), (std::vector<QueryPairs>{{{"genre", "Hip-Hop & Soul é"},
                                                                 {"count", "7"},
                                                                 {"offset", "3"},
                                                                 {"musicFolderId", "2"}}}));
}

TEST_F(ListingCommands, SongPagesOverSeveralFoldersShowEverySongOnce) {
    // As the tracks view walks the library: offsets stepped by the size
    // until a page comes back empty.
    Ids walked;
    // Folder 1 has ten songs and folder 2 has eight. Offsets 0 and 4 answer eight songs each,
    // offset 8 answers the last two of folder 1, and offset 12 is empty and ends the walk.
    for (std::uint32_t offset = 0;; offset += 4) {
        auto page = ids(ok("nd_get_songs", {{"offset", offset}, {"size", 4}, {"folders", {1, 2}}}));
        if (page.empty())
            break;
        // The limit is twice the size because each of the two folders may fill a page of four.
        EXPECT_LE(page.size(), 8u);
        walked.insert(walked.end(), page.begin(), page.end());
        // Stops the loop if the listing never comes to an empty page.
        ASSERT_LT(offset, 100u);
    }
    Ids all = folder_1_songs;
    all.insert(all.end(), folder_2_songs.begin(), folder_2_songs.end());
    // The pages alternate between the folders, four songs of one and then four of the other, so
    // the walk is not in folder order. Sorting keeps repeats, so a song shown twice still fails
    // the comparison.
    std::sort(walked.begin(), walked.end());
    std::sort(all.begin(), all.end());
    EXPECT_EQ(walked, all);

    auto rock = ids(ok("nd_get_songs_by_genre",
                       {{"genre", "Rock"}, {"offset", 0}, {"size", 10}, {"folders", {2, 1}}}));
    // Folder 2 is named first, so its songs lead although their ids are higher.
    EXPECT_EQ(rock, (Ids{"tr-5-1", "tr-5-2", "tr-4-1", "tr-4-2"}));
}

// Song listings neither cut nor drop repeats: a reply of three songs to a request for one is
// answered whole, with s1 twice. Search and the album list treat their results differently.
TEST_F(ListingCommands, SongListingsAnswerEverySongTheServerReturns) {
    json::Value songs = {{{"id", "s1"}, {"title", "A"}},
                         {{"id", "s2"}, {"title", "B"}},
                         {{"id", "s1"}, {"title", "A"}}};
    m_server.set_fault("getSongsByGenre",
                       Fault::raw_body(ok_body("songsByGenre", {{"song", songs}})).once());
    EXPECT_EQ(ids(ok("nd_get_songs_by_genre", {{"genre", "Rock"}, {"offset", 0}, {"size", 1}})),
              (Ids{"s1", "s2", "s1"}));
    // Past the end: no song list at all.
    m_server.set_fault("search3", Fault::raw_body(ok_body("searchResult3", json::Value::object())));
    // The fault is not limited to one use, so both folders get the reply without a song list. The
    // raw text is compared to show that the answer is an empty array and not null.
    EXPECT_EQ(call("nd_get_songs", {{"offset", 0}, {"size", 5}, {"folders", {1, 2}}}).text, "[]");
}

TEST_F(ListingCommands, TheFirstFailingFolderFailsTheCall) {
    struct Case {
        const char* command;
        const char* endpoint;
    } cases[] = {
        {"nd_get_songs", "search3"},        {"nd_get_songs_by_genre", "getSongsByGenre"},
        {"nd_get_albums", "getAlbumList2"}, {"nd_search", "search3"},
        {"nd_get_artists", "getArtists"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        m_server.clear_requests();
        // One set of arguments serves all five commands, each using the names it is registered
        // with. Offset 0 matters for nd_get_albums: nothing is to be passed over, so its second
        // request is folder 2's page and not a counting probe.
        json::Value args = {{"genre", "Rock"},     {"listType", "newest"}, {"offset", 0},
                            {"size", 5},           {"query", ""},          {"count", 5},
                            {"folders", {1, 2, 1}}};
        auto answer =
            call_failing_from_second(c.command, args, c.endpoint, Fault::http_status(500));
        EXPECT_FALSE(answer.ok);
        EXPECT_EQ(answer.text, status_500_text(c.endpoint));
        // The list stops at the folder that failed; the third target is never asked. The songs,
        // albums or artists gathered from the first folder are given up, as the answer holds only
        // the error text.
        EXPECT_EQ(folders_sent(c.endpoint), (std::vector<std::string>{"1", "2"}));
    }
}

// Folder 1's albums by name: al-3 Café Nights, al-4 Low Tide, al-1 Northern
// Lights, al-6 Small Rooms; folder 2's: al-7 Delta, al-2 Harbour Songs, al-5
// LOUD, al-8 Overpass.
const Ids folder_1_albums = {"al-3", "al-4", "al-1", "al-6"};
// Joined behind folder 1's four albums, these take positions 4 to 7 of the list that album offsets
// count in.
const Ids folder_2_albums = {"al-7", "al-2", "al-5", "al-8"};

// Sorting by name gives each folder a fixed order, which the expected pages rely on. A null
// folders value is sent as a null key, not left out.
json::Value albums_args(std::uint32_t offset, std::uint32_t size, json::Value folders) {
    return {{"listType", "alphabeticalByName"},
            {"offset", offset},
            {"size", size},
            {"folders", std::move(folders)}};
}

// The pairs stand in the order the command sends them, since the comparison is by position. A null
// folder stands for a request without musicFolderId.
QueryPairs album_pairs(const char* size, const char* offset, const char* folder) {
    QueryPairs pairs{{"type", "alphabeticalByName"}, {"size", size}, {"offset", offset}};
    if (folder)
        pairs.emplace_back("musicFolderId", folder);
    return pairs;
}

// At offset 0 nothing has to be passed over, so each target gets one request with the full size
// and no counting takes place. With size 6, folder 1 gives four albums and folder 2 returns four,
// of which 6 - 4 = 2 are kept. Without folders the server orders the whole library itself, so al-7
// may come straight after al-3.
TEST_F(ListingCommands, AFirstAlbumPageFillsFromTheFirstFolderOn) {
    struct Case {
        const char* name;
        std::uint32_t size;
        json::Value folders;
        Ids answer;
        std::vector<QueryPairs> sent;
    } cases[] = {
        {"whole library", 3, nullptr, {"al-3", "al-7", "al-2"}, {album_pairs("3", "0", nullptr)}},
        {"the first folder fills the page; the second is still asked",
         3,
         {1, 2},
         {"al-3", "al-4", "al-1"},
         {album_pairs("3", "0", "1"), album_pairs("3", "0", "2")}},
        {"the second folder fills what the first left",
         6,
         {1, 2},
         {"al-3", "al-4", "al-1", "al-6", "al-7", "al-2"},
         {album_pairs("6", "0", "1"), album_pairs("6", "0", "2")}},
        {"size 0 still asks every folder",
         0,
         {1, 2},
         {},
         {album_pairs("0", "0", "1"), album_pairs("0", "0", "2")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_server.clear_requests();
        EXPECT_EQ(ids(ok("nd_get_albums", albums_args(0, c.size, c.folders))), c.answer);
        EXPECT_EQ(sent("getAlbumList2"), c.sent);
    }
}

TEST_F(ListingCommands, AlbumPagesOverSeveralFoldersShowEveryAlbumOnce) {
    // Stepping the offset by the size walks folder 1's albums, then folder
    // 2's, each once. (Paging each folder with the same offset and cutting
    // would answer [al-6, al-8] at offset 3 and nothing after it: al-7,
    // al-2 and al-5 would never be shown.)
    for (std::uint32_t size : {1u, 2u, 3u, 5u, 8u}) {
        SCOPED_TRACE(size);
        Ids walked;
        for (std::uint32_t offset = 0;; offset += size) {
            auto page = ids(ok("nd_get_albums", albums_args(offset, size, {1, 2})));
            // Unlike a song page, an album page is held to the size however many folders it spans.
            EXPECT_LE(page.size(), size);
            if (page.empty())
                break;
            walked.insert(walked.end(), page.begin(), page.end());
            // The joined list has eight albums, so even with the largest step a correct walk is
            // over well before offset 20.
            ASSERT_LT(offset, 20u);
        }
        Ids joined = folder_1_albums;
        joined.insert(joined.end(), folder_2_albums.begin(), folder_2_albums.end());
        // Compared without sorting: the albums must also come in the joined order, folder 1 before
        // folder 2.
        EXPECT_EQ(walked, joined);
    }
    // A folder listed twice is walked twice.
    Ids twice;
    // The list is eight albums long, so the pages hold 3, 3, 2 and 0. At offset 6 the first
    // listing of folder 2 is empty and counted as 4, so the second listing starts at 6 - 4 = 2.
    for (std::uint32_t offset = 0; offset < 12; offset += 3) {
        auto page = ids(ok("nd_get_albums", albums_args(offset, 3, {2, 2})));
        twice.insert(twice.end(), page.begin(), page.end());
    }
    Ids expected = folder_2_albums;
    expected.insert(expected.end(), folder_2_albums.begin(), folder_2_albums.end());
    EXPECT_EQ(twice, expected);
}

// A folder whose page has albums needs no count, because the next folder then starts at 0. At
// offset 3, folder 1 gives only al-6, and folder 2 is asked for three albums from 0 and cut to the
// two still wanted.
TEST_F(ListingCommands, ALaterAlbumPageCountsTheFoldersItPassesOver) {
    struct Case {
        const char* name;
        // With size 0 every page is empty, so an empty page says nothing about a folder's length.
        // The command then sends the same offset to each folder and counts none.
        std::uint32_t offset, size;
        json::Value folders;
        Ids answer;
        // These lists hold the counting probes too, so they pin the midpoints of the binary
        // search. For offset 9 the range 0 to 9 is probed at 4 (empty), 2 and 3 (both with an
        // album), which gives a count of 4. Folder 2 is then asked at 9 - 4 = 5; it is empty too,
        // but no target follows it, so it is not counted.
        std::vector<QueryPairs> sent;
    } cases[] = {
        {"ends inside the first folder",
         3,
         3,
         {1, 2},
         {"al-6", "al-7", "al-2"},
         {album_pairs("3", "3", "1"), album_pairs("3", "0", "2")}},
        // Folder 1's page at 6 is empty: one-album pages find that it holds
        // 4 (3 has an album, 5 and 4 have none), so folder 2 starts at 2.
        {"past the first folder",
         6,
         3,
         {1, 2},
         {"al-5", "al-8"},
         {album_pairs("3", "6", "1"), album_pairs("1", "3", "1"), album_pairs("1", "5", "1"),
          album_pairs("1", "4", "1"), album_pairs("3", "2", "2")}},
        {"exactly past the first folder",
         4,
         2,
         {1, 2},
         {"al-7", "al-2"},
         {album_pairs("2", "4", "1"), album_pairs("1", "2", "1"), album_pairs("1", "3", "1"),
          album_pairs("2", "0", "2")}},
        {"the last folder is not counted",
         9,
         3,
         {1, 2},
         {},
         {album_pairs("3", "9", "1"), album_pairs("1", "4", "1"), album_pairs("1", "2", "1"),
          album_pairs("1", "3", "1"), album_pairs("3", "5", "2")}},
        {"one folder", 10, 3, {1}, {}, {album_pairs("3", "10", "1")}},
        {"size 0 counts nothing",
         6,
         0,
         {1, 2},
         {},
         {album_pairs("0", "6", "1"), album_pairs("0", "6", "2")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_server.clear_requests();
        EXPECT_EQ(ids(ok("nd_get_albums", albums_args(c.offset, c.size, c.folders))), c.answer);
        EXPECT_EQ(sent("getAlbumList2"), c.sent);
    }
}

TEST_F(ListingCommands, AlbumListsAreCutToTheSizeAndTheirTypeIsSentUnchanged) {
    json::Value albums = {{{"id", "a1"}, {"name", "A"}},
                          {{"id", "a2"}, {"name", "B"}},
                          {{"id", "a3"}, {"name", "C"}}};
    m_server.set_fault("getAlbumList2",
                       Fault::raw_body(ok_body("albumList2", {{"album", albums}})).once());
    // The server sent three albums for a size of 2, so the cut is made by the command and does not
    // depend on the server keeping to the size.
    EXPECT_EQ(ids(ok("nd_get_albums", albums_args(0, 2, {1}))), (Ids{"a1", "a2"}));

    m_server.clear_requests();
    // The empty type is passed on for the server to reject; the command does no check of its own,
    // and the server's message comes back behind "server error: ".
    auto answer = call("nd_get_albums", {{"listType", ""}, {"offset", 0}, {"size", 5}});
    EXPECT_EQ(answer.text, "server error: Type '' not implemented");
    EXPECT_EQ(sent("getAlbumList2"),
              (std::vector<QueryPairs>{{{"type", ""}, {"size", "5"}, {"offset", "0"}}}));
}

TEST_F(ListingCommands, AFailedCountFailsTheCall) {
    // Folder 1's page at 6 is empty; the first one-album page fails.
    auto answer = call_failing_from_second("nd_get_albums", albums_args(6, 3, {1, 2}),
                                           "getAlbumList2", Fault::server_error(0, "busy"));
    EXPECT_EQ(answer.text, "server error: busy");
    // The first probe is at the middle of 0 to 6. After it fails there is no further probe and no
    // request to folder 2, whose offset would depend on the count.
    EXPECT_EQ(sent("getAlbumList2"),
              (std::vector<QueryPairs>{album_pairs("3", "6", "1"), album_pairs("1", "3", "1")}));
}

json::Value search_args(const char* query, std::uint32_t count, json::Value folders) {
    return {{"query", query}, {"count", count}, {"folders", std::move(folders)}};
}

TEST_F(ListingCommands, SearchSendsOneCountForEachKindAndNoOffset) {
    ok("nd_search", search_args("Light é&", 4294967295, {2}));
    EXPECT_EQ(sent("search3"), (std::vector<QueryPairs>{{{"query", "Light é&"},
                                                         {"songCount", "4294967295"},
                                                         {"albumCount", "4294967295"},
                                                         {"artistCount", "4294967295"},
                                                         {"musicFolderId", "2"}}}));
    // Without a match all three lists are still present, as empty arrays.
    EXPECT_EQ(call("nd_search", search_args("nothing like it", 5, nullptr)).text,
              R"({"artist":[],"album":[],"song":[]})");
}

TEST_F(ListingCommands, SearchJoinsTheFoldersAndAnswersEachIdOnce) {
    // Aurora Lane (ar-1) has albums in both folders, so both folders match it.
    auto found = ok("nd_search", search_args("", 5, {1, 2}));
    // Five is the limit for each kind, not for the whole answer. Folder 1 alone fills the song
    // list, so no song of folder 2 is left, while its four albums leave room for al-2.
    EXPECT_EQ(ids(found["artist"]), (Ids{"ar-1", "ar-2", "ar-3", "ar-5", "ar-4"}));
    EXPECT_EQ(ids(found["album"]), (Ids{"al-1", "al-3", "al-4", "al-6", "al-2"}));
    EXPECT_EQ(ids(found["song"]), (Ids{"tr-1-1", "tr-1-2", "tr-1-3", "tr-3-1", "tr-3-2"}));

    // Repeats go before the cut, so they leave room for other matches.
    found = ok("nd_search", search_args("harbour", 3, {2, 2}));
    EXPECT_EQ(ids(found["song"]), (Ids{"tr-2-1", "tr-2-2"}));
    EXPECT_EQ(ids(found["album"]), (Ids{"al-2"}));

    m_server.set_fault(
        "search3",
        Fault::raw_body(ok_body("searchResult3", {{"artist",
                                                   {{{"id", "ar-6"}, {"name", "10 Rivers"}},
                                                    {{"id", "ar-6"}, {"name", "10 Rivers"}}}}}))
            .once());
    found = ok("nd_search", search_args("", 3, {1, 2}));
    // Folder 1's reply holds ar-6 twice, so repeats within one folder go as well. The joined list
    // starts ar-6, ar-6, ar-1, ar-4; cutting it to three first would leave only ar-6 and ar-1 once
    // the repeat was dropped.
    EXPECT_EQ(ids(found["artist"]), (Ids{"ar-6", "ar-1", "ar-4"}));
}

TEST_F(ListingCommands, SearchWithCountZeroAnswersNothing) {
    m_server.set_fault(
        "search3",
        Fault::raw_body(ok_body("searchResult3", {{"song", {{{"id", "s1"}, {"title", "T"}}}}}))
            .once());
    // The server returns a song although it was asked for none, and the cut to 0 removes it.
    EXPECT_EQ(call("nd_search", search_args("x", 0, nullptr)).text,
              R"({"artist":[],"album":[],"song":[]})");
    EXPECT_EQ(sent("search3").front()[1], (std::pair<std::string, std::string>{"songCount", "0"}));
}

TEST_F(ListingCommands, ArtistsOfSeveralFoldersAreSortedAndTheirRepeatsDropped) {
    auto artists = ok("nd_get_artists", {{"folders", {1, 2}}});
    EXPECT_EQ(ids(artists), (Ids{"ar-6", "ar-1", "ar-3", "ar-4", "ar-5", "ar-7", "ar-2"}));
    EXPECT_EQ(sent("getArtists"),
              (std::vector<QueryPairs>{{{"musicFolderId", "1"}}, {{"musicFolderId", "2"}}}));
    // Both folders return ar-1 under the same name. The stable sort keeps folder 1's entry ahead
    // of folder 2's, and the first one is kept as it came: its album count is not added to the
    // other's.
    EXPECT_EQ(artists[1].dump(),
              R"({"albumCount":1,"artistImageUrl":")" + m_server.base_url() +
                  R"(/img/cov-ar-1","coverArt":"cov-ar-1","id":"ar-1","name":"Aurora Lane"})");

    m_server.clear_requests();
    EXPECT_EQ(ids(ok("nd_get_artists")).size(), 7u);
    // Without folders there is one request, and it carries no pairs at all.
    EXPECT_EQ(sent("getArtists"), (std::vector<QueryPairs>{{}}));
}

// Each case feeds one hand-made reply to a call without folders, so the order seen comes from the
// command's own sort. In the first case the keys are "10cc", "a-ha", "zz top" and "élan": digits
// come before letters, and é lies beyond z.
TEST_F(ListingCommands, ArtistOrder) {
    using Group = std::vector<std::pair<std::string, std::string>>;
    struct Case {
        const char* name;
        std::vector<Group> groups;
        Ids answer;
    } cases[] = {
        {"code point order after lower-casing",
         {{{"1", "ZZ Top"}, {"2", "Élan"}}, {{"3", "A-ha"}, {"4", "10cc"}}},
         {"4", "3", "1", "2"}},
        {"a prefix first, a blank before a letter",
         {{{"1", "abc"}, {"2", "ab c"}, {"3", "ab"}}},
         {"3", "2", "1"}},
        {"names equal but for case keep their order", {{{"9", "ABBA"}, {"8", "abba"}}}, {"9", "8"}},
        {"articles are not dropped", {{{"1", "Zed"}}, {{"2", "The Cure"}}}, {"2", "1"}},
        // Full lower-case mappings: İ becomes i and a combining dot, which
        // orders after "ib"; a final capital sigma becomes ς, before σ.
        {"one letter to two", {{{"1", "İa"}, {"2", "ib"}}}, {"2", "1"}},
        {"final sigma", {{{"1", "ασ"}, {"2", "ΑΣ"}}}, {"2", "1"}},
        {"the same artist in two groups is answered once",
         {{{"7", "Abba"}}, {{"7", "Abba"}}},
         {"7"}},
        {"only neighbours are compared",
         {{{"7", "Abba"}, {"9", "ABBA"}}, {{"7", "Abba"}}},
         {"7", "9", "7"}},
        {"no groups", {}, {}},
        {"empty groups", {{}, {}}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_server.set_fault("getArtists",
                           Fault::raw_body(ok_body("artists", artists_payload(c.groups))).once());
        // In the neighbours case all three names have the key "abba", so the stable sort leaves
        // them as 7, 9, 7. The 9 stands between the two equal ids, and both are answered.
        EXPECT_EQ(ids(ok("nd_get_artists")), c.answer);
    }
}

} // namespace
} // namespace lumisong
