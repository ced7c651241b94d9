// The engine's quick commands through the lumisong-invoke program: on an
// idle engine, and on a song streamed from the test music server and played
// on the system's output (the test services' null sink, else SDL's disk
// writer). The program ends cleanly with its audio thread running.

#include "base/base64.h"
#include "support/invoke_playback.h"
#include "support/invoke_process.h"
#include "support/temp_dir.h"
#include "support/test_music_server.h"

#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace lumisong::testing {
namespace {

// Compared as text, so the order of the keys and the form of the numbers (0.0, not 0) count; a new
// status field has to be added here too.
constexpr const char* idle_status =
    R"({"positionSecs":0.0,"paused":true,"ended":0,"active":false,"advanced":0,"plays":0,)"
    R"("outputFailures":0,"outputError":"","playFailures":0,"playError":"","playFailedId":"","playFailureKind":"decode",)"
    R"("songId":"","events":[]})";

TEST(InvokePlayer, TransportCommandsAnswerAtOnceAndLeaveAnIdleEngineIdle) {
    InvokeProcess invoke;
    auto status = invoke.call("player_status");
    ASSERT_TRUE(status.ok) << status.text;
    EXPECT_EQ(status.text, idle_status);

    // Several values are far out of range on purpose: seeks to 1e300 and -4, a volume of 5. Each
    // must still be answered with null instead of an error.
    struct Case {
        const char* name;
        json::Value args;
    } cases[] = {
        {"player_pause", json::Value::object()},
        {"player_resume", json::Value::object()},
        {"player_seek", {{"positionSecs", 1e300}}},
        {"player_seek", {{"positionSecs", -4}}},
        {"player_set_volume", {{"volume", 5}}},
        {"player_stop", json::Value::object()},
        {"eq_set", {{"gains", std::vector<double>(12, 15.0)}, {"enabled", true}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name + c.args.dump());
        auto answer = invoke.call(c.name, c.args);
        ASSERT_TRUE(answer.ok) << answer.text;
        EXPECT_EQ(answer.text, "null");
    }
    // The same text as at the start: the seeks left no position behind, and nothing counted as a
    // play or a failure.
    status = invoke.call("player_status");
    ASSERT_TRUE(status.ok) << status.text;
    EXPECT_EQ(status.text, idle_status);

    auto samples = invoke.call("viz_samples");
    ASSERT_TRUE(samples.ok) << samples.text;
    EXPECT_EQ(samples.text, "[]");
    // 1000 bands are asked for and 256 come back, even with nothing playing.
    auto spectrum = invoke.call("viz_spectrum", {{"bands", 1000}});
    ASSERT_TRUE(spectrum.ok) << spectrum.text;
    EXPECT_EQ(spectrum.json().size(), 256u);

    // A number out of range is accepted above, but a value of the wrong type is refused, and the
    // error must name the argument.
    auto wrong = invoke.call("player_set_volume", {{"volume", "loud"}});
    EXPECT_FALSE(wrong.ok) << wrong.text;
    EXPECT_NE(wrong.text.find("volume"), std::string::npos) << wrong.text;

    EXPECT_EQ(invoke.finish(), 0);
}

TEST(InvokePlayer, TransportCommandsDriveAPlayingSong) {
    TestMusicServer server;
    TempDir home("lumisong-transport");
    InvokeProcess invoke(playback_environment(home));
    ASSERT_TRUE(
        invoke
            .call("nd_login",
                  {{"server", server.base_url()}, {"username", "demo"}, {"password", "demo"}})
            .ok);

    // Four seconds of FLAC.
    ASSERT_TRUE(invoke.call("player_play", {{"songId", "tr-1-3"}, {"fade", false}}).ok);
    // Waits until the song has really moved, so that the pause below meets running playback.
    status_when(invoke, [](const json::Value& s) {
        return s["active"] == true && s["positionSecs"] > 0.1;
    });

    ASSERT_TRUE(invoke.call("player_pause").ok);
    ASSERT_TRUE(invoke.call("player_seek", {{"positionSecs", 2.5}}).ok);
    // Exact equality works because 2.5 has an exact binary form and the position stands still
    // while paused.
    auto paused = status_when(invoke, [](const json::Value& s) {
        return s["paused"] == true && s["positionSecs"] == 2.5;
    });
    EXPECT_EQ(paused["active"], true);
    EXPECT_EQ(paused["plays"], 1);

    // Paused, the ring holds still once the decoding after the seek has
    // filled it: the compact form carries the very values of the JSON list,
    // as little-endian floats.
    const auto decode_compact = [](const std::string& text) {
        std::vector<float> values;
        auto bytes = decode_base64(text);
        // Text that is not base64 gives an empty list, which the check for an empty result below
        // turns into a failure.
        if (!bytes)
            return values;
        values.resize(bytes->size() / 4);
        for (std::size_t i = 0; i < values.size(); ++i) {
            std::uint32_t bits = 0;
            // Shifting puts the value together the same way on any host: 00 00 80 3F becomes
            // 0x3F800000, which is 1.0f. The cast to unsigned char keeps bytes from 0x80 up from
            // being sign-extended over the higher bits.
            for (int b = 0; b < 4; ++b)
                bits |= std::uint32_t(static_cast<unsigned char>((*bytes)[i * 4 + b])) << (8 * b);
            std::memcpy(&values[i], &bits, sizeof bits);
        }
        return values;
    };
    std::vector<float> listed, decoded;
    // The compact form is fetched between two JSON lists. If those two are equal, the ring did not
    // move in between and the compact values can be compared with them; otherwise it tries again
    // after 50 ms, up to 50 times.
    for (int attempt = 0; attempt < 50; ++attempt) {
        auto before = invoke.call("viz_samples");
        auto compact = invoke.call("viz_samples", {{"format", "f32le"}});
        auto after = invoke.call("viz_samples");
        ASSERT_TRUE(before.ok && compact.ok && after.ok) << compact.text;
        listed = before.json().get<std::vector<float>>();
        decoded = decode_compact(compact.json().get<std::string>());
        if (listed == after.json().get<std::vector<float>>())
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(decoded, listed);
    // Two empty lists would also be equal, so the comparison alone proves nothing.
    EXPECT_FALSE(decoded.empty());

    ASSERT_TRUE(invoke.call("player_set_volume", {{"volume", 0.25}}).ok);
    ASSERT_TRUE(invoke.call("player_resume").ok);
    // Past 2.6 the song has played on from the seek target of 2.5, not merely been marked as
    // running.
    auto resumed = status_when(invoke, [](const json::Value& s) {
        return s["paused"] == false && s["positionSecs"] > 2.6;
    });
    EXPECT_EQ(resumed["active"], true);

    ASSERT_TRUE(invoke.call("player_stop").ok);
    auto stopped = status_when(invoke, [](const json::Value& s) { return s["active"] == false; });
    // A stop is not an end: ended counts only songs that ran out.
    EXPECT_EQ(stopped["ended"], 0);
    // Resume after stop plays nothing: the song never counts as ended.
    ASSERT_TRUE(invoke.call("player_resume").ok);
    auto later = status_when(invoke, [](const json::Value& s) { return s["paused"] == false; });
    EXPECT_EQ(later["active"], false);
    EXPECT_EQ(later["ended"], 0);
    // Still the single play from player_play; the resumes added none.
    EXPECT_EQ(later["plays"], 1);

    EXPECT_EQ(invoke.finish(), 0);
}

} // namespace
} // namespace lumisong::testing
