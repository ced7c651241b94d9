#include "audio_out/audio_output_keeper.h"

#include <gtest/gtest.h>

namespace lumisong::platform {
namespace {

using namespace std::chrono_literals;
using Step = StreamKeeper::Step;
using Phase = StreamKeeper::Phase;

const StreamKeeper::Time t0 = StreamKeeper::Time{} + 1h;
const StreamKeeper::Look playing{.playing = true};
const StreamKeeper::Look paused{.paused = true};
const StreamKeeper::Look empty{};

TEST(StreamKeeper, APauseCorksAtOnceAndPlayingUncorks) {
    StreamKeeper keeper({});
    EXPECT_FALSE(keeper.cork(playing, t0));
    EXPECT_TRUE(keeper.cork(paused, t0));
    EXPECT_FALSE(keeper.cork(playing, t0 + 1ms));
    // A sink that plays beside a paused one keeps the device going.
    EXPECT_FALSE(keeper.cork({.playing = true, .paused = true}, t0 + 2ms));
    EXPECT_EQ(keeper.next(false, false), std::nullopt);
}

TEST(StreamKeeper, AnEmptyStreamCorksOnceItRanDryAndTheHoldPassed) {
    struct Case {
        const char* name;
        std::optional<std::chrono::milliseconds> dry_at; // after the quiet began
        std::chrono::milliseconds first_cork;
    } cases[] = {
        {"ran dry at once", 0ms, 300ms},
        {"ran dry late", 500ms, 500ms},
        {"never said so", std::nullopt, 1000ms},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StreamKeeper keeper({});
        EXPECT_FALSE(keeper.cork(playing, t0 - 10ms));
        // Running dry while it still played counts for nothing.
        keeper.ran_dry();
        EXPECT_FALSE(keeper.cork(empty, t0));
        EXPECT_EQ(keeper.next(false, false), t0 + 1000ms);
        for (auto at = 0ms; at <= c.first_cork; at += 50ms) {
            if (c.dry_at == at)
                keeper.ran_dry();
            if (at > 0ms && at < c.first_cork) {
                EXPECT_FALSE(keeper.cork(empty, t0 + at)) << at.count();
            }
        }
        EXPECT_TRUE(keeper.cork(empty, t0 + c.first_cork));
        // Corked, nothing more is due; playing again starts a new quiet.
        EXPECT_EQ(keeper.next(true, false), std::nullopt);
        EXPECT_FALSE(keeper.cork(playing, t0 + 2s));
        EXPECT_FALSE(keeper.cork(empty, t0 + 2s));
        keeper.ran_dry();
        EXPECT_EQ(keeper.next(false, false), t0 + 2s + 300ms);
        EXPECT_FALSE(keeper.cork(empty, t0 + 2s + 299ms));
        EXPECT_TRUE(keeper.cork(empty, t0 + 2s + 300ms));
    }
}

TEST(StreamKeeper, AStreamPausedAWhileLetsGoOfItsDevice) {
    StreamKeeper keeper({.park_after = 5000ms});
    EXPECT_FALSE(keeper.park(paused, t0));
    EXPECT_EQ(keeper.next(true, false), t0 + 5000ms);
    EXPECT_FALSE(keeper.park(paused, t0 + 4999ms));
    EXPECT_TRUE(keeper.park(paused, t0 + 5000ms));
    EXPECT_EQ(keeper.next(true, true), std::nullopt);
    // Playing starts the count again; nothing queued counts as not playing.
    EXPECT_FALSE(keeper.park(playing, t0 + 6s));
    EXPECT_FALSE(keeper.park(paused, t0 + 7s));
    EXPECT_FALSE(keeper.park(empty, t0 + 8s));
    EXPECT_TRUE(keeper.park(paused, t0 + 12s));
}

TEST(StreamKeeper, AStoppedOrEndedStreamCorksAndLetsGoAsAPausedOneDoes) {
    const StreamKeeper::Look stopped{.stopped = true};
    struct Case {
        const char* name;
        StreamKeeper::Look look;
        bool corks_at_once;
    } cases[] = {{"paused", paused, true}, {"stopped", stopped, true}, {"ended", empty, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StreamKeeper keeper({.park_after = 5000ms});
        EXPECT_FALSE(keeper.cork(playing, t0 - 1s));
        EXPECT_FALSE(keeper.park(playing, t0 - 1s));
        EXPECT_EQ(keeper.cork(c.look, t0), c.corks_at_once);
        EXPECT_FALSE(keeper.park(c.look, t0));
        EXPECT_FALSE(keeper.park(c.look, t0 + 4999ms));
        EXPECT_TRUE(keeper.park(c.look, t0 + 5000ms));
    }
}

TEST(StreamKeeper, APlaySeenWhileTheStreamIsNotReadyClearsTheLetGoDeadline) {
    StreamKeeper keeper({.park_after = 5000ms});
    EXPECT_FALSE(keeper.park(paused, t0));
    EXPECT_TRUE(keeper.park(paused, t0 + 5s));
    // Let go; a resume sets a new stream up, which is not ready yet.
    EXPECT_FALSE(keeper.park(playing, t0 + 60s, false));
    EXPECT_EQ(keeper.next(true, false), std::nullopt);
    // Paused again before it is ready: the count starts there, and only a
    // ready stream lets go (its getting ready is looked at, not a timer).
    EXPECT_FALSE(keeper.park(paused, t0 + 61s, false));
    EXPECT_EQ(keeper.next(true, false), std::nullopt);
    EXPECT_FALSE(keeper.park(paused, t0 + 66s, false));
    EXPECT_TRUE(keeper.park(paused, t0 + 66s, true));
}

TEST(StreamKeeper, ALetGoDueBeforeTheStreamIsReadyIsNeverADeadlinePast) {
    StreamKeeper keeper({.park_after = 5000ms});
    EXPECT_FALSE(keeper.park(paused, t0));
    EXPECT_TRUE(keeper.park(paused, t0 + 5s));
    // A resume after the let-go, then a pause before the new stream is ready.
    EXPECT_FALSE(keeper.park(playing, t0 + 60s, false));
    EXPECT_FALSE(keeper.park(paused, t0 + 61s, false));
    for (const auto at : {t0 + 66s, t0 + 66s + 1ms, t0 + 80s}) {
        EXPECT_FALSE(keeper.park(paused, at, false));
        const auto next = keeper.next(true, false);
        EXPECT_TRUE(!next || *next > at) << (*next - t0).count();
    }
    EXPECT_TRUE(keeper.park(paused, t0 + 80s, true));
    EXPECT_EQ(keeper.next(true, true), std::nullopt);
}

TEST(StreamKeeper, AServerSilentWhileASinkPlaysIsAskedAtOneSecondAndLostAtFive) {
    StreamKeeper keeper({.ask_after = 1000ms, .answer_within = 5000ms});
    using Silence = StreamKeeper::Silence;
    // Owed from the first look that plays; every answer starts it again.
    EXPECT_EQ(keeper.silence(playing, t0), Silence::Fine);
    EXPECT_EQ(keeper.next(false, false), t0 + 1s);
    keeper.answered(t0 + 3s);
    EXPECT_EQ(keeper.silence(playing, t0 + 3999ms), Silence::Fine);
    EXPECT_EQ(keeper.silence(playing, t0 + 4s), Silence::Ask);
    EXPECT_EQ(keeper.next(false, false), t0 + 8s);
    EXPECT_EQ(keeper.silence(playing, t0 + 7999ms), Silence::Fine);
    EXPECT_EQ(keeper.silence(playing, t0 + 8s), Silence::Unanswered);
    // Counted once; the sinks then stop, and nothing is owed.
    EXPECT_EQ(keeper.silence(paused, t0 + 8s), Silence::Fine);
    EXPECT_EQ(keeper.next(true, false), std::nullopt);
    // Paused a long while (no answer is owed): a resume counts from itself.
    EXPECT_EQ(keeper.silence(playing, t0 + 12s), Silence::Fine);
    EXPECT_EQ(keeper.silence(playing, t0 + 12999ms), Silence::Fine);
    EXPECT_EQ(keeper.silence(playing, t0 + 13s), Silence::Ask);
    EXPECT_EQ(keeper.silence(playing, t0 + 16999ms), Silence::Fine);
    EXPECT_EQ(keeper.silence(playing, t0 + 17s), Silence::Unanswered);
    // Nothing is owed while the device is lost: its grace is the bound then.
    keeper.lost(playing, t0 + 20s);
    EXPECT_EQ(keeper.silence(playing, t0 + 40s), Silence::Fine);
}

TEST(StreamKeeper, ALostDeviceIsTriedAtOnceThenEveryIntervalUntilTheGraceEnds) {
    StreamKeeper keeper({.grace = 2500ms, .retry_every = 200ms});
    EXPECT_EQ(keeper.due(t0), Step::Nothing);
    keeper.lost(playing, t0);
    EXPECT_EQ(keeper.phase(), Phase::Reconnecting);
    EXPECT_EQ(keeper.due(t0), Step::Retry);
    // The try is under way: nothing until it fails.
    EXPECT_EQ(keeper.due(t0 + 100ms), Step::Nothing);
    EXPECT_EQ(keeper.next(false, false), t0 + 2500ms);
    keeper.try_failed(t0 + 100ms);
    EXPECT_EQ(keeper.next(false, false), t0 + 300ms);
    EXPECT_EQ(keeper.due(t0 + 299ms), Step::Nothing);
    EXPECT_EQ(keeper.due(t0 + 300ms), Step::Retry);
    keeper.try_failed(t0 + 2400ms);
    EXPECT_EQ(keeper.due(t0 + 2499ms), Step::Nothing);
    EXPECT_EQ(keeper.due(t0 + 2500ms), Step::GiveUp);
    EXPECT_EQ(keeper.phase(), Phase::Lost);
    EXPECT_EQ(keeper.due(t0 + 10s), Step::Nothing);
    EXPECT_EQ(keeper.next(false, false), std::nullopt);
}

TEST(StreamKeeper, ASecondReportOfTheSameLossStillRetriesAtOnce) {
    // The connection's failure and then its stream's, in one go.
    StreamKeeper keeper({.grace = 2500ms, .retry_every = 200ms});
    keeper.lost(playing, t0);
    keeper.lost(playing, t0);
    keeper.try_failed(t0);
    EXPECT_EQ(keeper.next(false, false), t0);
    EXPECT_EQ(keeper.due(t0), Step::Retry);
    // The try's own failure, reported twice, waits one interval.
    keeper.try_failed(t0 + 10ms);
    keeper.try_failed(t0 + 20ms);
    EXPECT_EQ(keeper.next(false, false), t0 + 210ms);
    EXPECT_EQ(keeper.due(t0 + 210ms), Step::Retry);
}

TEST(StreamKeeper, ALossWithNothingPlayingLetsGoSilentlyAndTheNextPlayTriesAtOnce) {
    for (const auto& seen : {paused, empty}) {
        StreamKeeper keeper({.grace = 2500ms, .retry_every = 200ms});
        keeper.lost(seen, t0);
        EXPECT_EQ(keeper.phase(), Phase::Lost);
        EXPECT_EQ(keeper.next(true, false), std::nullopt);
        EXPECT_EQ(keeper.due(t0), Step::Nothing);
        EXPECT_EQ(keeper.due(t0 + 60s), Step::Nothing);
        const auto t1 = t0 + 90s;
        EXPECT_TRUE(keeper.played_again(playing, t1));
        EXPECT_EQ(keeper.due(t1), Step::Retry);
        keeper.connected();
        EXPECT_EQ(keeper.phase(), Phase::Connected);
        EXPECT_EQ(keeper.due(t1 + 10s), Step::Nothing);
    }
}

TEST(StreamKeeper, AfterGivingUpASinkThatPlaysAgainTriesAtOnceWithANewGrace) {
    StreamKeeper keeper({.grace = 2500ms, .retry_every = 200ms});
    keeper.lost(playing, t0);
    EXPECT_EQ(keeper.due(t0 + 2500ms), Step::GiveUp);
    const auto t1 = t0 + 60s;
    EXPECT_FALSE(keeper.played_again(paused, t1));
    EXPECT_FALSE(keeper.played_again(empty, t1));
    EXPECT_TRUE(keeper.played_again(playing, t1));
    EXPECT_EQ(keeper.due(t1), Step::Retry);
    keeper.try_failed(t1 + 10ms);
    EXPECT_EQ(keeper.due(t1 + 2499ms), Step::Retry);
    EXPECT_EQ(keeper.due(t1 + 2500ms), Step::GiveUp);

    // Found again: connected, nothing due, a later loss starts over.
    EXPECT_TRUE(keeper.played_again(playing, t1 + 5s));
    keeper.connected();
    EXPECT_EQ(keeper.phase(), Phase::Connected);
    EXPECT_EQ(keeper.due(t1 + 20s), Step::Nothing);
    keeper.lost(playing, t1 + 30s);
    EXPECT_EQ(keeper.due(t1 + 30s), Step::Retry);
}

} // namespace
} // namespace lumisong::platform
