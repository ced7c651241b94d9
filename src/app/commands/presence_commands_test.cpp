/*
 * Runs the presence commands against a real presence worker that talks to a fake Discord socket in
 * a temporary directory. The fixture starts the worker with a fixed clock and puts its handle into
 * the caller's state. The tests then call commands and read the frames the fake received, in
 * order. Frames arrive from another thread, so a test waits for the expected count before it looks
 * at them.
 */
#include "app/app_state.h"
#include "presence/presence_worker.h"
#include "support/command_caller.h"
#include "support/fake_discord_ipc.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

namespace lumisong {
namespace {

class PresenceCommandsTest : public ::testing::Test {
protected:
    void SetUp() override {
        PresenceConfig config;
        config.application_id = "123456789012345678";
        config.ipc.socket_dirs = {m_dir.path()};
        // A fixed clock lets the tests expect exact start and end timestamps.
        config.now_secs = [] { return std::int64_t{1'700'000'000}; };
        auto handle = spawn_presence_thread(config);
        ASSERT_TRUE(handle) << handle.error().text;
        // Before any command runs, so no command sees the swap.
        m_caller.state().presence = std::move(*handle);
    }

    // Order matters: the socket path is built from m_dir, so the directory must come first.
    // Destruction runs in reverse, so the caller and the worker handle in its state go before the
    // fake and its directory.
    testing::TempDir m_dir{"lumisong-presence"};
    testing::FakeDiscordIpc m_discord{m_dir / "discord-ipc-0"};
    testing::CommandCaller m_caller;
};

json::Value update_args() {
    return {{"title", "T"},          {"artist", "A"},        {"album", "B"},   {"artUrl", nullptr},
            {"durationSecs", 200.5}, {"positionSecs", 30.9}, {"paused", false}};
}

TEST_F(PresenceCommandsTest, UpdateAndClearAnswerNullAndReachDiscordInOrder) {
    auto update = m_caller.call("presence_update", update_args());
    EXPECT_TRUE(update.ok) << update.text;
    EXPECT_EQ(update.text, "null");
    auto args = update_args();
    args.erase("artUrl");
    args["durationSecs"] = 10; // a whole number binds as f64 too
    EXPECT_EQ(m_caller.call("presence_update", args).text, "null");
    EXPECT_EQ(m_caller.call("presence_clear").text, "null");

    // One opening frame, two updates and one clear; the first activity is therefore in frames[1].
    ASSERT_TRUE(m_discord.wait_for_frames(4));
    auto frames = m_discord.frames();
    // The start is the clock less 30 whole seconds of the 30.9 played, and the end is 200 seconds
    // after it. The null artUrl leaves the assets empty.
    EXPECT_EQ(frames[1].json()["args"]["activity"],
              json::Value({{"details", "T"},
                           {"state", "A"},
                           {"type", 2},
                           {"status_display_type", 2},
                           {"assets", json::Value::object()},
                           {"timestamps", {{"start", 1'699'999'970}, {"end", 1'700'000'170}}}}));
    // The position, 30.9, is past the 10 second duration; the end is still start plus duration, 20
    // seconds before the clock.
    EXPECT_EQ(frames[2].json()["args"]["activity"]["timestamps"]["end"], 1'699'999'970 + 10);
    EXPECT_FALSE(frames[3].json()["args"].contains("activity"));
}

TEST_F(PresenceCommandsTest, BindingFailuresSendNothing) {
    struct Case {
        const char* name;
        const char* remove;
        json::Value replace;
        std::string expected;
    } cases[] = {
        {"paused missing", "paused", nullptr,
         "invalid args `paused` for command `presence_update`: command presence_update missing "
         "required key paused"},
        {"duration as text",
         nullptr,
         {{"durationSecs", "200"}},
         "invalid args `durationSecs` for command `presence_update`: invalid type: string \"200\", "
         "expected f64"},
        {"cover not a text",
         nullptr,
         {{"artUrl", 5}},
         "invalid args `artUrl` for command `presence_update`: invalid type: integer `5`, expected "
         "a string"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto args = update_args();
        if (c.remove)
            args.erase(c.remove);
        // A case without replacements holds null here, not an object, and must skip the update.
        if (c.replace.is_object())
            args.update(c.replace);
        auto answer = m_caller.call("presence_update", args);
        EXPECT_FALSE(answer.ok);
        EXPECT_EQ(answer.text, c.expected);
    }
    // A clear afterwards is the first thing the worker sees.
    EXPECT_TRUE(m_caller.call("presence_clear").ok);
    // The opening frame and the clear make two. Had a refused update been sent, it would take
    // frames[1] and carry an activity.
    ASSERT_TRUE(m_discord.wait_for_frames(2));
    auto frames = m_discord.frames();
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_FALSE(frames[1].json()["args"].contains("activity"));
}

} // namespace
} // namespace lumisong
