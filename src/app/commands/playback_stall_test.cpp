// A song whose server sends its first bytes and then stalls, played through
// the dispatcher as the page does: the engine keeps answering and the
// newest play is the one heard.

#include "app/app_state.h"
#include "support/playback_test_support.h"

#include <algorithm>
#include <cmath>

#include <gtest/gtest.h>

namespace lumisong {
namespace {

using namespace std::chrono_literals;

class PlaybackStall : public testing::PlaybackTest {
protected:
    // The engine's own short wait for a track to open.
    void SetUp() override { use_output(m_output, {}, PlayerOptions{}.open_wait); }
};

bool audible(const std::vector<float>& samples) {
    return std::any_of(samples.begin(), samples.end(),
                       [](float sample) { return std::abs(sample) > 1e-3f; });
}

TEST_F(PlaybackStall, EveryCommandAnswersAndTheNextPlayIsHeardWhileASongsServerStalls) {
    sign_in();
    // tr-1-1's server sends 16 bytes, too few to tell the format, then
    // nothing more.
    m_server.set_fault("stream", testing::Fault::stalled(16).when("id", "tr-1-1"));
    ASSERT_TRUE(call("player_play", {{"songId", "tr-1-1"}, {"fade", false}}).ok);
    ASSERT_TRUE(m_server.wait_for_held(1, 5s));

    auto status = status_when([](const PlayerStatus& s) { return s.active; });
    EXPECT_EQ(status.plays, 0u);
    ASSERT_TRUE(call("player_pause").ok);
    status_when([](const PlayerStatus& s) { return s.paused; });
    ASSERT_TRUE(call("player_seek", {{"positionSecs", 3.0}}).ok);
    status_when([](const PlayerStatus& s) { return s.position_secs == 3.0; });
    ASSERT_TRUE(call("player_resume").ok);
    status_when([](const PlayerStatus& s) { return !s.paused; });

    ASSERT_TRUE(call("player_play", {{"songId", "tr-1-2"}, {"fade", false}}).ok);
    status = status_when([](const PlayerStatus& s) { return s.plays == 1; });
    EXPECT_TRUE(status.active);
    EXPECT_TRUE(audible(m_output->pull(4410)));
    EXPECT_EQ(m_output->open_streams(), 1u);

    ASSERT_TRUE(call("player_stop").ok);
    status_when([](const PlayerStatus& s) { return !s.active; });
    // No download is left running for the fixture's end.
    m_server.release();
    wait_for_cached("tr-1-1");
}

TEST_F(PlaybackStall, AStopDropsASongStillWaitingForItsServer) {
    sign_in();
    m_server.set_fault("stream", testing::Fault::stalled(16).when("id", "tr-1-1"));
    ASSERT_TRUE(call("player_play", {{"songId", "tr-1-1"}, {"fade", false}}).ok);
    ASSERT_TRUE(m_server.wait_for_held(1, 5s));
    status_when([](const PlayerStatus& s) { return s.active; });
    ASSERT_TRUE(call("player_stop").ok);
    auto status = status_when([](const PlayerStatus& s) { return !s.active; });
    EXPECT_EQ(status.plays, 0u);
    EXPECT_TRUE(eventually([&] { return m_output->open_streams() == 0; }));
    // The server comes back: the dropped song does not start after all.
    m_server.release();
    wait_for_cached("tr-1-1");
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(state().player.status().plays, 0u);
    EXPECT_FALSE(state().player.status().active);
}

} // namespace
} // namespace lumisong
