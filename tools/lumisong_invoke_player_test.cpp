// The engine's quick commands through the lumisong-invoke program: they
// answer at once, leave an idle engine idle, and the program ends cleanly
// with its audio thread running.

#include "testsupport/invoke_process.h"

#include <gtest/gtest.h>

namespace lumisong::testing {
namespace {

constexpr const char* idle_status =
    R"({"positionSecs":0.0,"paused":true,"ended":0,"active":false,"advanced":0,"plays":0})";

TEST(InvokePlayer, TransportCommandsAnswerAtOnceAndLeaveAnIdleEngineIdle) {
    InvokeProcess invoke;
    auto status = invoke.call("player_status");
    ASSERT_TRUE(status.ok) << status.text;
    EXPECT_EQ(status.text, idle_status);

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
    status = invoke.call("player_status");
    ASSERT_TRUE(status.ok) << status.text;
    EXPECT_EQ(status.text, idle_status);

    auto samples = invoke.call("viz_samples");
    ASSERT_TRUE(samples.ok) << samples.text;
    EXPECT_EQ(samples.text, "[]");
    auto spectrum = invoke.call("viz_spectrum", {{"bands", 1000}});
    ASSERT_TRUE(spectrum.ok) << spectrum.text;
    EXPECT_EQ(spectrum.json().size(), 256u);

    auto wrong = invoke.call("player_set_volume", {{"volume", "loud"}});
    EXPECT_FALSE(wrong.ok) << wrong.text;
    EXPECT_NE(wrong.text.find("volume"), std::string::npos) << wrong.text;

    EXPECT_EQ(invoke.finish(), 0);
}

} // namespace
} // namespace lumisong::testing
