// Songs streamed from the test music server through lumisong-invoke and the
// system's audio output (the test services' null sink, else SDL's disk
// writer): a song plays, the queued one follows gaplessly and, with fade on,
// by a cross-fade; each move counts one advance.

#include "support/invoke_playback.h"
#include "support/invoke_process.h"
#include "support/temp_dir.h"
#include "support/test_music_server.h"

#include <filesystem>

#include <gtest/gtest.h>

namespace lumisong::testing {
namespace {

TEST(InvokePlayback, SongsStreamAdvanceAndCrossFadeThroughTheSystemOutput) {
    TestMusicServer server;
    TempDir home("lumisong-play");
    InvokeProcess invoke(playback_environment(home));
    auto login = invoke.call(
        "nd_login", {{"server", server.base_url()}, {"username", "demo"}, {"password", "demo"}});
    ASSERT_TRUE(login.ok) << login.text;

    // Gapless: the two halves of one sweep.
    ASSERT_TRUE(invoke.call("player_play", {{"songId", "tr-1-1"}, {"fade", false}}).ok);
    ASSERT_TRUE(invoke.call("player_set_upcoming", {{"songIds", {"tr-1-2"}}, {"fade", false}}).ok);
    auto playing = status_when(invoke, [](const json::Value& s) {
        return s["active"] == true && s["positionSecs"].get<double>() > 0.2;
    });
    EXPECT_EQ(playing["paused"], false);
    EXPECT_EQ(playing["plays"], 1);
    auto advanced = status_when(invoke, [](const json::Value& s) { return s["advanced"] == 1; });
    EXPECT_EQ(advanced["ended"], 0);
    EXPECT_EQ(advanced["active"], true);
    ASSERT_TRUE(
        invoke.call("player_set_upcoming", {{"songIds", json::Value::array()}, {"fade", false}})
            .ok);
    auto ended = status_when(invoke, [](const json::Value& s) { return s["ended"] == 1; });
    EXPECT_EQ(ended["advanced"], 1);
    EXPECT_EQ(ended["active"], false);

    // Cross-fade: 4 s of FLAC into 3 s of WAV.
    ASSERT_TRUE(invoke.call("player_play", {{"songId", "tr-1-3"}, {"fade", false}}).ok);
    ASSERT_TRUE(invoke.call("player_set_upcoming", {{"songIds", {"tr-2-2"}}, {"fade", true}}).ok);
    auto faded = status_when(invoke, [](const json::Value& s) { return s["advanced"] == 2; });
    EXPECT_EQ(faded["plays"], 2);
    EXPECT_EQ(faded["ended"], 1);
    ASSERT_TRUE(
        invoke.call("player_set_upcoming", {{"songIds", json::Value::array()}, {"fade", true}}).ok);
    auto done = status_when(invoke, [](const json::Value& s) { return s["ended"] == 2; });
    EXPECT_EQ(done["advanced"], 2);

    // Every song was fetched once and is in the cache now.
    for (const char* id : {"tr-1-1", "tr-1-2", "tr-1-3", "tr-2-2"}) {
        SCOPED_TRACE(id);
        std::size_t fetched = 0;
        for (const auto& request : server.requests_for("stream"))
            fetched += request.param("id") == id;
        EXPECT_EQ(fetched, 1u);
        EXPECT_TRUE(std::filesystem::exists(home / "cache" / LUMISONG_APP_ID / "tracks" / id));
    }
    EXPECT_EQ(invoke.finish(), 0);
}

} // namespace
} // namespace lumisong::testing
