/*
 * Runs the media commands against a real worker on a private session bus and looks at the result
 * from outside with playerctl, as a desktop's media controls would. A command's answer does not
 * mean that the worker has applied it, so the tests wait on a counter raised after each message.
 * Events for the page are recorded in order by a sink; the recorder and the counter share one
 * mutex and one condition variable. One test leaves the worker out to check what the commands say
 * without it.
 */
#include "app/commands/media_commands.h"
#include "support/command_caller.h"
#include "support/process.h"
#include "support/session_bus.h"
#include "support/temp_dir.h"

#include <condition_variable>
#include <mutex>

#include <gtest/gtest.h>

namespace lumisong {
namespace {

// Holds every key except the optional canMove, so the tests can erase or spoil one at a time. The
// whole numbers also show that integers are accepted where the command takes a double.
json::Value update_args() {
    return {{"title", "T"},        {"artist", "A"},      {"album", "B"},    {"artUrl", nullptr},
            {"durationSecs", 200}, {"positionSecs", 10}, {"playing", false}};
}

TEST(MediaCommands, WithoutTheManagedHandleTheStateIsReportedFirst) {
    testing::CommandCaller caller;
    for (const char* name : {"media_update", "media_clear"}) {
        SCOPED_TRACE(name);
        // The empty object lacks all the keys of media_update as well, yet the missing handle is
        // what must be reported.
        auto answer = caller.call(name, json::Value::object());
        EXPECT_FALSE(answer.ok);
        EXPECT_EQ(answer.text, std::string("state not managed for field `media` on command `") +
                                   name + "`. You must call `.manage()` before using this command");
    }
}

class MediaCommandsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Set before the worker starts, so no event can arrive ahead of the recorder.
        m_caller.host().set_event_sink(
            [this](const std::string& event, const std::string& payload) {
                {
                    std::lock_guard lock(m_mutex);
                    m_events.push_back(event + " " + payload);
                }
                m_changed.notify_all();
            });
        MediaWorkerOptions options;
        options.bus_address = m_bus.address();
        options.art_folder = m_art.path();
        // Called by the worker, hence the lock around the counter. Notifying after the lock is
        // released lets the woken test take it at once.
        options.after_message = [this] {
            {
                std::lock_guard lock(m_mutex);
                ++m_applied;
            }
            m_changed.notify_all();
        };
        auto media = start_media_worker(m_caller.host(), std::nullopt, std::move(options));
        ASSERT_TRUE(media) << media.error().text;
        m_media = std::move(*media);
        // The host gets only the address; m_media remains the owner.
        m_caller.host().set_media(m_media.get());
    }

    // The count is the total since the test began, not since the last call, which is why one test
    // waits for 1, 2 and then 3. A message applied before the wait starts is not missed, as the
    // condition is checked first. False after 30 seconds.
    bool wait_applied(std::size_t count) {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(30),
                                  [&] { return m_applied >= count; });
    }
    // Picks the player by name and runs in the bus's environment, so players on the user's own
    // session are not touched.
    testing::ProcessOutput playerctl(std::vector<std::string> args) {
        args.insert(args.begin(), {"playerctl", "-p", "lumisong"});
        return testing::run_process(args, m_bus.environment());
    }

    // Declared first and so destroyed last: the bus is still there while the worker shuts down.
    testing::PrivateSessionBus m_bus;
    testing::TempDir m_art{"lumisong-art"};
    std::unique_ptr<MediaHandle> m_media;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::string> m_events; // protected by m_mutex
    std::size_t m_applied = 0;         // protected by m_mutex
    // Last, so it stops before the handle and the recorder go.
    testing::CommandCaller m_caller;
};

TEST_F(MediaCommandsTest, UpdateClearAndTheButtonsComeBackAsPageEvents) {
    auto update = m_caller.call("media_update", update_args());
    EXPECT_TRUE(update.ok) << update.text;
    EXPECT_EQ(update.text, "null");
    ASSERT_TRUE(wait_applied(1));
    // MPRIS gives lengths in microseconds: 200 s become 200000000.
    EXPECT_EQ(
        playerctl({"metadata", "--format", "{{title}}|{{artist}}|{{album}}|{{mpris:length}}"}).out,
        "T|A|B|200000000\n");

    EXPECT_EQ(playerctl({"next"}).exit_code, 0);
    // The position crosses the bus in microseconds, 83250000, and must reach the page as 83.25
    // seconds again.
    EXPECT_EQ(playerctl({"position", "83.25"}).exit_code, 0);
    {
        std::lock_guard lock(m_mutex);
        EXPECT_EQ(m_events,
                  (std::vector<std::string>{"media-control \"next\"", "media-seek 83.25"}));
    }

    // A track that only pauses and plays: Next is not offered, the toggle is.
    auto only_pause = update_args();
    only_pause["canMove"] = false;
    EXPECT_TRUE(m_caller.call("media_update", only_pause).ok);
    ASSERT_TRUE(wait_applied(2));
    EXPECT_NE(playerctl({"next"}).exit_code, 0);
    EXPECT_EQ(playerctl({"play-pause"}).exit_code, 0);
    {
        std::lock_guard lock(m_mutex);
        // The whole list is compared, so this also proves that the refused Next added no event.
        EXPECT_EQ(m_events, (std::vector<std::string>{"media-control \"next\"", "media-seek 83.25",
                                                      "media-control \"toggle\""}));
    }

    EXPECT_EQ(m_caller.call("media_clear").text, "null");
    ASSERT_TRUE(wait_applied(3));
    // After a clear the player is still on the bus and answers Stopped; it does not disappear.
    EXPECT_EQ(playerctl({"status"}).out, "Stopped\n");
}

TEST_F(MediaCommandsTest, BindingFailuresSendNothing) {
    auto args = update_args();
    args.erase("playing");
    auto answer = m_caller.call("media_update", args);
    EXPECT_EQ(answer.text, "invalid args `playing` for command `media_update`: command "
                           "media_update missing required key playing");
    // Built anew for each case, so every call has exactly one mistake.
    args = update_args();
    args["positionSecs"] = "10";
    EXPECT_EQ(m_caller.call("media_update", args).text,
              "invalid args `positionSecs` for command `media_update`: invalid type: string "
              "\"10\", expected f64");
    args = update_args();
    args["canMove"] = "no";
    EXPECT_EQ(m_caller.call("media_update", args).text,
              "invalid args `canMove` for command `media_update`: invalid type: string "
              "\"no\", expected a boolean");
    // The first message the worker sees is the clear that follows.
    EXPECT_TRUE(m_caller.call("media_clear").ok);
    ASSERT_TRUE(wait_applied(1));
    std::lock_guard lock(m_mutex);
    EXPECT_EQ(m_applied, 1u);
    // No update was applied, so there is no title to print and playerctl exits with 1.
    EXPECT_EQ(playerctl({"metadata", "--format", "{{title}}"}).exit_code, 1);
}

} // namespace
} // namespace lumisong
