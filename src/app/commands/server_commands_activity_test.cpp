// Favourites, ratings, scrobbles and shares over real HTTP against the test
// music server, whose starred songs are tr-1-3 and tr-3-1.

#include "support/server_commands_test_fixture.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace lumisong {
namespace {

using testing::Fault;

using Ids = std::vector<std::string>;
using ActivityCommands = ServerCommandTest;

TEST_F(ActivityCommands, StarredSongsOnly) {
    // The reply also holds a starred album and a starred artist.
    auto starred = ok("nd_get_starred", {{"folders", {2}}});
    EXPECT_EQ(ids(starred), (Ids{"tr-1-3", "tr-3-1"}));
    EXPECT_EQ(starred[0]["starred"], "2024-05-03T10:00:00Z");
    // One request with an empty parameter list: the command does not bind folders, so that
    // argument is ignored and never reaches the server.
    EXPECT_EQ(sent("getStarred2"), (std::vector<QueryPairs>{{}}));
}

// A missing song list reads as empty, but an explicit null is an error. Songs are read as one
// list, so the valid s1 is not returned when s2 fails.
TEST_F(ActivityCommands, StarredPayloads) {
    struct Case {
        const char* name;
        json::Value payload;
        std::string expected;
    } cases[] = {
        {"no song list", {{"album", {{{"id", "a"}, {"name", "A"}}}}}, "[]"},
        {"a null song list",
         {{"song", nullptr}},
         "unexpected response: invalid type: null, expected a sequence"},
        {"one song without a title fails them all",
         {{"song", {{{"id", "s1"}, {"title", "A"}}, {{"id", "s2"}}}}},
         "unexpected response: missing field `title`"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The fault covers one request only, so each case sets its own reply just before its call.
        m_server.set_fault("getStarred2", Fault::raw_body(ok_body("starred2", c.payload)).once());
        EXPECT_EQ(call("nd_get_starred").text, c.expected);
    }
}

TEST_F(ActivityCommands, StarAndUnstar) {
    EXPECT_EQ(call("nd_set_starred", {{"id", "tr-8-1"}, {"starred", true}}).text, "null");
    EXPECT_EQ(ids(ok("nd_get_starred")), (Ids{"tr-1-3", "tr-3-1", "tr-8-1"}));
    EXPECT_EQ(call("nd_set_starred", {{"id", "tr-1-3"}, {"starred", false}}).text, "null");
    // Unstarring what is not starred is sent all the same.
    EXPECT_EQ(call("nd_set_starred", {{"id", "tr-1-3"}, {"starred", false}}).text, "null");
    EXPECT_EQ(ids(ok("nd_get_starred")), (Ids{"tr-3-1", "tr-8-1"}));
    EXPECT_EQ(sent("star"), (std::vector<QueryPairs>{{{"id", "tr-8-1"}}}));
    // Two equal requests: the command does not look up the current state before sending, and the
    // repeat also answers null.
    EXPECT_EQ(sent("unstar"), (std::vector<QueryPairs>(2, QueryPairs{{"id", "tr-1-3"}})));
    // The command does not check the id itself; the server's refusal comes back as the error text.
    EXPECT_EQ(call("nd_set_starred", {{"id", ""}, {"starred", true}}).text,
              "server error: Item not found");
}

// The rating binds as an 8-bit unsigned number, so 255 is the largest value that can reach the
// cap. 5 passes unchanged, 6 and 255 both go out as 5, and 0 is still sent because it clears the
// rating.
TEST_F(ActivityCommands, RatingsAboveFiveAreSentAsFive) {
    struct Case {
        int rating;
        const char* sent;
    } cases[] = {{0, "0"}, {1, "1"}, {5, "5"}, {6, "5"}, {255, "5"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rating);
        // Without this, the second case would find the first case's request in the list as well.
        m_server.clear_requests();
        EXPECT_EQ(call("nd_set_rating", {{"id", "tr-2-2"}, {"rating", c.rating}}).text, "null");
        EXPECT_EQ(sent("setRating"),
                  (std::vector<QueryPairs>{{{"id", "tr-2-2"}, {"rating", c.sent}}}));
    }
    // The last case asked for 255, so the server now holds 5. The rated song, tr-2-2, is the
    // second of its album, hence index 1.
    EXPECT_EQ(ok("nd_get_album", {{"id", "al-2"}})["song"][1]["userRating"], 5);
}

// The whole parameter lists are compared, so an added time would fail here, and the server's own
// record is checked for it too. The flag travels as the text "true" or "false".
TEST_F(ActivityCommands, ScrobbleSendsNoTime) {
    EXPECT_EQ(call("nd_scrobble", {{"id", "tr-7-1"}, {"submission", false}}).text, "null");
    EXPECT_EQ(call("nd_scrobble", {{"id", "tr-7-1"}, {"submission", true}}).text, "null");
    EXPECT_EQ(sent("scrobble"),
              (std::vector<QueryPairs>{{{"id", "tr-7-1"}, {"submission", "false"}},
                                       {{"id", "tr-7-1"}, {"submission", "true"}}}));
    auto scrobbles = m_server.scrobbles();
    ASSERT_EQ(scrobbles.size(), 2u);
    EXPECT_FALSE(scrobbles[0].submission);
    EXPECT_TRUE(scrobbles[1].submission);
    EXPECT_FALSE(scrobbles[1].time.has_value());
}

TEST_F(ActivityCommands, ShareAnswersTheFirstSharesAddress) {
    // The answer is JSON text, so the address stands in quotes.
    EXPECT_EQ(call("nd_create_share", {{"id", "al-1"}}).text,
              std::string("\"").append(m_server.base_url()).append("/share/sh-1\""));
    // Checked before the cases below, which send further createShare requests.
    EXPECT_EQ(sent("createShare"), (std::vector<QueryPairs>{{{"id", "al-1"}}}));

    struct Case {
        const char* name;
        json::Value payload;
        std::string expected;
    } cases[] = {
        {"two shares",
         {{"share",
           {{{"id", "a"}, {"url", "https://x/a"}}, {{"id", "b"}, {"url", "https://x/b"}}}}},
         R"("https://x/a")"},
        {"an empty share list",
         {{"share", json::Value::array()}},
         "unexpected response: no share returned"},
        {"no share list", json::Value::object(), "unexpected response: no share returned"},
        {"a share without its address",
         {{"share", {{{"id", "a"}}}}},
         "unexpected response: missing field `url`"},
    };
    // An absent share list reads as an empty one, so both end in the same "no share returned"
    // error. A share lacking its url fails earlier, while the reply is being read, and so names
    // the field. With two shares the reply's order decides: a is answered and b is dropped.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_server.set_fault("createShare", Fault::raw_body(ok_body("shares", c.payload)).once());
        EXPECT_EQ(call("nd_create_share", {{"id", "tr-1-1"}}).text, c.expected);
    }
}

} // namespace
} // namespace lumisong
