// nd_get_lyrics as the page calls it, through lumisong-invoke with the
// public services' addresses pointed at loopback stand-ins.

#include "support/command_caller.h"
#include "support/invoke_process.h"
#include "support/lyrics_test_servers.h"
#include "support/test_music_server.h"

#include <gtest/gtest.h>

namespace lumisong {
namespace {

using testing::Answer;

// The servers are fixture members and the programs are locals of the tests, so the servers are up
// before a program starts and outlast it.
class LyricsCommand : public ::testing::Test {
protected:
    // Handed to the program at its start, since the addresses are known only once the servers
    // exist.
    testing::InvokeProcess::Environment environment() const {
        return {{"LUMISONG_LRCLIB_URL", lrclib.base_url()},
                {"LUMISONG_LYRICS_URL", second.base_url()}};
    }
    json::Value login() const {
        return {{"server", music.base_url()}, {"username", "demo"}, {"password", "demo"}};
    }
    // A null duration binds as no duration at all. The album is left empty in these songs.
    static json::Value song(std::string id, std::string artist, std::string title,
                            json::Value duration = nullptr) {
        return {{"songId", id},
                {"artist", artist},
                {"title", title},
                {"album", ""},
                {"duration", duration}};
    }

    testing::TestMusicServer music;
    testing::TestLrclibServer lrclib;
    testing::TestSecondLyricsServer second;
};

TEST_F(LyricsCommand, AnswersFromEachSourceInTurn) {
    // Only this artist and title are added here, for the fallback step further down.
    second.add_lyrics("Someone", "Else", "From the second service");
    testing::InvokeProcess invoke(environment());
    ASSERT_TRUE(invoke.call("nd_login", login()).ok);

    // The music server has lyrics for this song itself, so the meaningless artist and title do no
    // harm and the empty request list below shows that the search ended there.
    Answer server = invoke.call("nd_get_lyrics", song("tr-8-1", "x", "y"));
    ASSERT_TRUE(server.ok) << server.text;
    // The server's offset of -100 is not applied.
    EXPECT_EQ(server.text, R"([{"synced":true,"line":[{"start":500,"value":"Rock and roll over"},)"
                           R"({"start":1500,"value":"the overpass"}]}])");
    EXPECT_TRUE(lrclib.requests().empty());

    // The music server has nothing for tr-2-1, as the last step confirms, so the answer comes from
    // a public service. Lyrics without times have synced false and a null start on each line.
    Answer public_service =
        invoke.call("nd_get_lyrics", song("tr-2-1", "Ferncroft", "Plain Song", 1));
    ASSERT_TRUE(public_service.ok) << public_service.text;
    EXPECT_EQ(
        public_service.text,
        R"([{"synced":false,"line":[{"start":null,"value":"Only words"},{"start":null,"value":"and no times"}]}])");

    // The same song id with another artist and title gives other lyrics: past the music server,
    // the search goes by those two.
    Answer fallback = invoke.call("nd_get_lyrics", song("tr-2-1", "Someone", "Else"));
    ASSERT_TRUE(fallback.ok) << fallback.text;
    EXPECT_EQ(fallback.text,
              R"([{"synced":false,"line":[{"start":null,"value":"From the second service"}]}])");

    // Finding nothing in any source is a success with an empty list, not an error.
    Answer nothing = invoke.call("nd_get_lyrics", song("tr-2-1", "Nobody", "Nothing"));
    EXPECT_TRUE(nothing.ok);
    EXPECT_EQ(nothing.text, "[]");
    EXPECT_EQ(invoke.finish(), 0);
}

// The sign-in is checked before any source is asked, the public ones included, although those need
// no login.
TEST_F(LyricsCommand, NeedsASignInBeforeAnyRequest) {
    testing::InvokeProcess invoke(environment());
    Answer answer = invoke.call("nd_get_lyrics", song("tr-1-1", "Ferncroft", "Northern Lights"));
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.text, "not logged in");
    EXPECT_EQ(invoke.finish(), 0);
    // Read after finish, when the program has ended and can send nothing more.
    EXPECT_TRUE(music.requests().empty());
    EXPECT_TRUE(lrclib.requests().empty());
    EXPECT_TRUE(second.requests().empty());
}

// Nobody is signed in on this caller, so getting a binding error instead of "not logged in" shows
// that arguments are bound before the command's own check runs.
TEST(LyricsCommandBinding, RefusesABadDuration) {
    testing::CommandCaller caller;
    struct Case {
        const char* name;
        // The value beyond 32 bits is 2^32 = 4294967296, one more than the largest std::uint32_t,
        // 4294967295.
        json::Value duration;
    } cases[] = {
        {"fraction", 1.5}, {"negative", -1}, {"beyond 32 bits", 4294967296LL}, {"text", "215"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto answer = caller.call("nd_get_lyrics", {{"songId", "s"},
                                                    {"artist", "a"},
                                                    {"title", "t"},
                                                    {"album", ""},
                                                    {"duration", c.duration}});
        EXPECT_FALSE(answer.ok);
        // Only the common beginning is compared, because the reason after it differs from case to
        // case.
        EXPECT_TRUE(
            answer.text.starts_with("invalid args `duration` for command `nd_get_lyrics`: "))
            << answer.text;
    }
    // Both album and duration are absent here, but only album is named, since duration is
    // optional.
    auto missing = caller.call("nd_get_lyrics", {{"songId", "s"}, {"artist", "a"}, {"title", "t"}});
    EXPECT_EQ(missing.text,
              "invalid args `album` for command `nd_get_lyrics`: command nd_get_lyrics missing "
              "required key album");
    // A null or absent duration binds; nobody is signed in here.
    auto absent = caller.call("nd_get_lyrics",
                              {{"songId", "s"}, {"artist", "a"}, {"title", "t"}, {"album", ""}});
    EXPECT_EQ(absent.text, "not logged in");
}

} // namespace
} // namespace lumisong
