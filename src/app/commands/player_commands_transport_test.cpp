/*
 * Checks the transport and visualiser commands by name through a CommandCaller, so a case passes
 * argument binding as well as the handler. No test loads a song, which makes the expected answers
 * fixed: no samples and zero levels. Each test builds its own caller, so no engine state carries
 * over.
 */
#include "support/command_caller.h"

#include <gtest/gtest.h>

namespace lumisong {
namespace {

using testing::CommandCaller;

// Compared as text, so key order and number spelling count: 0.0 for the position, 0 for the
// counters.
constexpr const char* idle_status =
    R"({"positionSecs":0.0,"paused":true,"ended":0,"active":false,"advanced":0,"plays":0,)"
    R"("outputFailures":0,"outputError":"","playFailures":0,"playError":"","playFailedId":"","playFailureKind":"decode",)"
    R"("songId":"","events":[]})";

TEST(PlayerTransportCommands, AnswerAtOnceAndLeaveAnIdleEngineIdle) {
    CommandCaller caller;
    struct Case {
        const char* name;
        json::Value args;
    } cases[] = {
        {"player_pause", json::Value::object()},
        {"player_resume", json::Value::object()},
        {"player_stop", json::Value::object()},
        {"player_seek", {{"positionSecs", 12.5}}},
        {"player_set_volume", {{"volume", 0.3}}},
        {"eq_set", {{"gains", {1, 2, 3}}, {"enabled", true}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto answer = caller.call(c.name, c.args);
        ASSERT_TRUE(answer.ok) << answer.text;
        EXPECT_EQ(answer.text, "null");
    }
    // Read from the same caller after the six commands: the seek to 12.5 still shows as 0.0 and
    // the resume still as paused.
    auto status = caller.call("player_status");
    ASSERT_TRUE(status.ok) << status.text;
    EXPECT_EQ(status.text, idle_status);
}

TEST(PlayerTransportCommands, VisualiserReadsOfASilentEngine) {
    CommandCaller caller;
    auto samples = caller.call("viz_samples");
    ASSERT_TRUE(samples.ok) << samples.text;
    EXPECT_EQ(samples.text, "[]");
    struct Case {
        std::uint64_t asked;
        std::size_t levels;
    } cases[] = {{0, 8}, {8, 8}, {64, 64}, {100000, 256}};
    // The band count is held between 8 and 256: 0 gives 8 levels, 64 stays 64, 100000 gives 256.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.asked);
        auto spectrum = caller.call("viz_spectrum", {{"bands", c.asked}});
        ASSERT_TRUE(spectrum.ok) << spectrum.text;
        EXPECT_EQ(spectrum.json(), json::Value(std::vector<double>(c.levels, 0.0)));
    }
}

TEST(PlayerTransportCommands, VisualiserReadsInTheCompactForm) {
    CommandCaller caller;
    auto samples = caller.call("viz_samples", {{"format", "f32le"}});
    ASSERT_TRUE(samples.ok) << samples.text;
    EXPECT_EQ(samples.text, "\"\"");
    // Eight zero floats: 32 bytes of base64.
    auto spectrum = caller.call("viz_spectrum", {{"bands", 8}, {"format", "f32le"}});
    ASSERT_TRUE(spectrum.ok) << spectrum.text;
    // Ten groups of three bytes give 40 letters; the last two bytes give three more and one
    // padding sign, 44 characters in all.
    EXPECT_EQ(spectrum.json(), json::Value(std::string(43, 'A') + "="));
    // Plain JSON comes from leaving format out, so naming it "json" is refused.
    for (const char* name : {"viz_samples", "viz_spectrum"}) {
        auto wrong = caller.call(name, {{"bands", 8}, {"format", "json"}});
        EXPECT_FALSE(wrong.ok);
        EXPECT_EQ(wrong.text, "unknown format");
    }
}

} // namespace
} // namespace lumisong
