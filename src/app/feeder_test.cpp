// The feeder's decisions, tick by tick: how the engine's counters and the
// page's lists consume ids, and when a next track is queued, queued again or
// cleared. The whole loop against the real engine is in playback_test.cpp.

#include "app/feeder.h"
#include "base/guarded.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace lumisong {
namespace {

using Kind = FeederStep::Kind;
using Ids = std::vector<std::string>;

PlayerStatus playing(std::uint32_t advanced, std::uint32_t plays = 1) {
    PlayerStatus status;
    status.paused = false;
    status.active = true;
    status.advanced = advanced;
    status.plays = plays;
    return status;
}

PlayerStatus inactive(std::uint32_t advanced, std::uint32_t plays = 1) {
    PlayerStatus status = playing(advanced, plays);
    status.active = false;
    return status;
}

FeederStep nothing() {
    return {};
}
FeederStep clear() {
    return {Kind::ClearNext, {}, false};
}
FeederStep prepare(std::string id, bool fade = true) {
    return {Kind::Prepare, std::move(id), fade};
}

// What the tick's caller does after a Prepare: the track source succeeds
// (the song is queued, its buffer downloading) or fails (nothing queued).
enum class Outcome { Queued, SourceFailed };

struct Tick {
    PlayerStatus status;
    // A list the page stores just before this tick.
    std::optional<Upcoming> store;
    FeederStep expected;
    Ids left; // the list after the tick
    Outcome outcome = Outcome::Queued;
};

struct Scenario {
    const char* name;
    Upcoming start;
    std::vector<Tick> ticks;
};

TEST(UpcomingFeeder, FollowsTheCountersAndTheListsTickByTick) {
    const Scenario scenarios[] = {
        {"a stable list queues its first id once",
         {{"a", "b"}, true, 0},
         {{playing(0), {}, prepare("a"), {"a", "b"}},
          {playing(0), {}, nothing(), {"a", "b"}},
          {playing(0), {}, nothing(), {"a", "b"}}}},
        {"a change of fade alone queues the same song again with the new flag",
         {{"a", "b"}, true, 0},
         {{playing(0), {}, prepare("a"), {"a", "b"}},
          {playing(0), Upcoming{{"a", "b"}, false, 0}, prepare("a", false), {"a", "b"}},
          {playing(0), Upcoming{{"a", "b"}, false, 0}, nothing(), {"a", "b"}},
          {playing(0), Upcoming{{"c", "b"}, false, 0}, prepare("c", false), {"c", "b"}}}},
        {"a list stored after an advance and before the tick loses nothing",
         {{"a", "b", "c"}, true, 0},
         {{playing(0), {}, prepare("a"), {"a", "b", "c"}},
          {playing(1), Upcoming{{"b", "c"}, true, 1}, prepare("b"), {"b", "c"}}}},
        {"the tick sees the advance first; the page's list then changes nothing",
         {{"a", "b", "c"}, true, 0},
         {{playing(0), {}, prepare("a"), {"a", "b", "c"}},
          {playing(1), {}, prepare("b"), {"b", "c"}},
          {playing(1), Upcoming{{"b", "c"}, true, 1}, nothing(), {"b", "c"}}}},
        {"an emptied list clears the queued track once",
         {{"a"}, true, 0},
         {{playing(0), {}, prepare("a"), {"a"}},
          {playing(0), Upcoming{{}, true, 0}, clear(), {}},
          {playing(0), {}, nothing(), {}}}},
        {"a change of the counters with an empty list clears nothing",
         {{"a"}, true, 0},
         {{playing(0), {}, prepare("a"), {"a"}},
          {playing(1), {}, nothing(), {}},
          {playing(1, 2), {}, nothing(), {}}}},
        {"an inactive engine has its list trimmed but nothing queued or cleared",
         {{"a", "b", "c"}, true, 0},
         {{playing(0), {}, prepare("a"), {"a", "b", "c"}},
          {inactive(2), {}, nothing(), {"c"}},
          {inactive(2), Upcoming{{}, true, 2}, nothing(), {}},
          {playing(2, 2), Upcoming{{"d"}, true, 2}, prepare("d"), {"d"}}}},
        {"repeating one song queues it again after each advance",
         {{"x", "x", "x"}, false, 0},
         {{playing(0), {}, prepare("x", false), {"x", "x", "x"}},
          {playing(1), {}, prepare("x", false), {"x", "x"}},
          {playing(1), {}, nothing(), {"x", "x"}},
          {playing(2), {}, prepare("x", false), {"x"}}}},
        {"after a Play the first id is queued again",
         {{"a"}, true, 0},
         {{playing(0), {}, prepare("a"), {"a"}}, {playing(0, 2), {}, prepare("a"), {"a"}}}},
        {"more advances than ids empty the list",
         {{"a"}, true, 0},
         {{playing(3), {}, nothing(), {}}}},
        {"an id the track source refused is tried again at every tick",
         {{"a"}, true, 0},
         {{playing(0), {}, prepare("a"), {"a"}, Outcome::SourceFailed},
          {playing(0), {}, prepare("a"), {"a"}, Outcome::SourceFailed},
          {playing(0), {}, prepare("a"), {"a"}}}},
    };

    for (const auto& scenario : scenarios) {
        SCOPED_TRACE(scenario.name);
        UpcomingFeeder feeder;
        Guarded<Upcoming> upcoming(scenario.start);
        int index = 0;
        for (const auto& tick : scenario.ticks) {
            SCOPED_TRACE("tick " + std::to_string(index++));
            if (tick.store)
                upcoming.replace(*tick.store);
            FeederStep step = feeder.plan(tick.status, upcoming);
            EXPECT_EQ(step.kind, tick.expected.kind);
            EXPECT_EQ(step.song_id, tick.expected.song_id);
            if (step.kind == Kind::Prepare) {
                EXPECT_EQ(step.fade, tick.expected.fade);
            }
            EXPECT_EQ(upcoming.copy().ids, tick.left);
            if (step.kind != Kind::Prepare || tick.outcome == Outcome::SourceFailed)
                continue;
            feeder.queued(step.song_id, StreamBuffer::create(), step.fade);
        }
    }
}

PlayerStatus failed(PlayerStatus status, std::uint32_t failures, std::string id,
                    PlayFailureKind kind) {
    status.play_failures = failures;
    status.play_failed_id = std::move(id);
    status.play_failure_kind = kind;
    return status;
}

TEST(UpcomingFeeder, AQueuedSongThatCouldNotBeFetchedIsAskedForAgainAfterAGrowingWait) {
    using std::chrono::milliseconds;
    const auto t0 = UpcomingFeeder::Clock::time_point{} + std::chrono::hours(1);
    UpcomingFeeder feeder;
    Guarded<Upcoming> upcoming(Upcoming{{"a"}, true, 0});
    ASSERT_EQ(feeder.plan(playing(0), upcoming, t0), prepare("a"));
    auto buffer = StreamBuffer::create();
    feeder.queued("a", buffer, true);
    buffer->fail();
    // 2 s, 4 s, 8 s, then every 10 s, counted from the tick that saw it fail.
    auto now = t0;
    for (const int wait : {2000, 4000, 8000, 10000, 10000}) {
        SCOPED_TRACE(wait);
        ASSERT_EQ(feeder.plan(playing(0), upcoming, now), nothing());
        ASSERT_EQ(feeder.plan(playing(0), upcoming, now + milliseconds(wait - 1)), nothing());
        now += milliseconds(wait);
        ASSERT_EQ(feeder.plan(playing(0), upcoming, now), prepare("a"));
        buffer = StreamBuffer::create();
        feeder.queued("a", buffer, true);
        buffer->fail();
    }
    // A download that works is kept.
    ASSERT_EQ(feeder.plan(playing(0), upcoming, now), nothing());
    now += milliseconds(10000);
    ASSERT_EQ(feeder.plan(playing(0), upcoming, now), prepare("a"));
    feeder.queued("a", StreamBuffer::create(), true);
    for (int tick = 1; tick < 100; ++tick)
        ASSERT_EQ(feeder.plan(playing(0), upcoming, now + milliseconds(300 * tick)), nothing());
    // A Play counts as a change: the song is fetched again at once.
    buffer = StreamBuffer::create();
    feeder.queued("a", buffer, true);
    buffer->fail();
    EXPECT_EQ(feeder.plan(playing(0, 2), upcoming, now), prepare("a"));

    // Another song starts again from the first wait; so does the engine's
    // word that it could not have the bytes, whatever its buffer shows.
    upcoming.replace(Upcoming{{"b"}, true, 0});
    ASSERT_EQ(feeder.plan(playing(0, 2), upcoming, now), prepare("b"));
    feeder.queued("b", StreamBuffer::create(), true);
    const auto refused = failed(playing(0, 2), 1, "b", PlayFailureKind::fetch);
    ASSERT_EQ(feeder.plan(refused, upcoming, now), nothing());
    ASSERT_EQ(feeder.plan(refused, upcoming, now + milliseconds(1999)), nothing());
    EXPECT_EQ(feeder.plan(refused, upcoming, now + milliseconds(2000)), prepare("b"));
    EXPECT_EQ(upcoming.copy().ids, Ids{"b"});
}

TEST(UpcomingFeeder, AQueuedSongTheEngineCouldNotDecodeIsSteppedPastAndTheNextAdvanceConsumesIt) {
    struct Case {
        const char* name;
        PlayerStatus report;
        bool buffer_failed;
        FeederStep expected;
        Ids left;
    } cases[] = {
        {"undecodable",
         failed(playing(0), 1, "a", PlayFailureKind::decode),
         false,
         prepare("b"),
         {"b", "c"}},
        {"not fetched",
         failed(playing(0), 1, "a", PlayFailureKind::fetch),
         false,
         nothing(),
         {"a", "b", "c"}},
        {"its download failed, whatever the decoder said",
         failed(playing(0), 1, "a", PlayFailureKind::decode),
         true,
         nothing(),
         {"a", "b", "c"}},
        {"another song",
         failed(playing(0), 1, "x", PlayFailureKind::decode),
         false,
         nothing(),
         {"a", "b", "c"}},
        {"no new failure",
         failed(playing(0), 0, "a", PlayFailureKind::decode),
         false,
         nothing(),
         {"a", "b", "c"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        UpcomingFeeder feeder;
        Guarded<Upcoming> upcoming(Upcoming{{"a", "b", "c"}, true, 0});
        ASSERT_EQ(feeder.plan(playing(0), upcoming), prepare("a"));
        auto buffer = StreamBuffer::create();
        feeder.queued("a", buffer, true);
        if (c.buffer_failed)
            buffer->fail();
        EXPECT_EQ(feeder.plan(c.report, upcoming), c.expected);
        EXPECT_EQ(upcoming.copy().ids, c.left);
        if (c.expected.kind != Kind::Prepare)
            continue;
        feeder.queued("b", StreamBuffer::create(), true);
        // The page's list, stored again before the advance, still begins
        // with the song stepped past.
        upcoming.replace(Upcoming{{"a", "b", "c"}, true, 0});
        EXPECT_EQ(feeder.plan(c.report, upcoming), nothing());
        EXPECT_EQ(upcoming.copy().ids, (Ids{"b", "c"}));
        // The engine moves on to "b": "c" is next.
        EXPECT_EQ(feeder.plan(failed(playing(1), 1, "a", PlayFailureKind::decode), upcoming),
                  prepare("c"));
        EXPECT_EQ(upcoming.copy().ids, Ids{"c"});
    }
}

TEST(UpcomingFeeder, OneUndecodableSongIsSteppedPastPerAdvance) {
    UpcomingFeeder feeder;
    Guarded<Upcoming> upcoming(Upcoming{{"a", "b", "c"}, true, 0});
    ASSERT_EQ(feeder.plan(playing(0), upcoming), prepare("a"));
    feeder.queued("a", StreamBuffer::create(), true);
    ASSERT_EQ(feeder.plan(failed(playing(0), 1, "a", PlayFailureKind::decode), upcoming),
              prepare("b"));
    feeder.queued("b", StreamBuffer::create(), true);
    // The second in a row stays: the current song ends before it.
    EXPECT_EQ(feeder.plan(failed(playing(0), 2, "b", PlayFailureKind::decode), upcoming),
              nothing());
    EXPECT_EQ(upcoming.copy().ids, (Ids{"b", "c"}));
}

TEST(UpcomingFeeder, ASongSourcedWhileTheListOrTheCountersChangedIsNotQueued) {
    struct Case {
        const char* name;
        std::optional<Upcoming> stored; // by the page while the song was fetched
        PlayerStatus status;            // after the fetch
        bool queued;
    } cases[] = {
        {"nothing changed", std::nullopt, playing(0), true},
        {"the same list stored again", Upcoming{{"a", "b"}, true, 0}, playing(0), true},
        {"a song put before it", Upcoming{{"x", "a", "b"}, true, 0}, playing(0), false},
        {"it was removed", Upcoming{{"b"}, true, 0}, playing(0), false},
        {"the fade changed", Upcoming{{"a", "b"}, false, 0}, playing(0), false},
        {"an advance came", std::nullopt, playing(1), false},
        {"a play came", std::nullopt, playing(0, 2), false},
        {"the engine stopped", std::nullopt, inactive(0), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        UpcomingFeeder feeder;
        Guarded<Upcoming> upcoming(Upcoming{{"a", "b"}, true, 0});
        const auto step = feeder.plan(playing(0), upcoming);
        ASSERT_EQ(step, prepare("a"));
        if (c.stored)
            upcoming.replace(*c.stored);
        EXPECT_EQ(feeder.still_next(c.status, upcoming, step), c.queued);
    }
}

TEST(UpcomingFeeder, SettlesOnlyOnceNothingButAChangeCanGiveItWork) {
    using std::chrono::milliseconds;
    const auto t0 = UpcomingFeeder::Clock::time_point{} + std::chrono::hours(1);
    UpcomingFeeder feeder;
    Guarded<Upcoming> upcoming(Upcoming{{"a"}, true, 0});
    EXPECT_TRUE(feeder.settled());
    ASSERT_EQ(feeder.plan(playing(0), upcoming, t0), prepare("a"));
    // A download still arriving may yet fail.
    auto buffer = StreamBuffer::create();
    feeder.queued("a", buffer, true);
    ASSERT_EQ(feeder.plan(playing(0), upcoming, t0), nothing());
    EXPECT_FALSE(feeder.settled());
    buffer->set_total_len(1);
    ASSERT_TRUE(buffer->push(std::vector<std::uint8_t>{7}));
    ASSERT_EQ(feeder.plan(playing(0), upcoming, t0), nothing());
    EXPECT_TRUE(feeder.settled());
    // One that failed is fetched again after a wait.
    buffer = StreamBuffer::create();
    feeder.queued("a", buffer, true);
    buffer->fail();
    ASSERT_EQ(feeder.plan(playing(0), upcoming, t0), nothing());
    EXPECT_FALSE(feeder.settled());
    ASSERT_EQ(feeder.plan(playing(0), upcoming, t0 + milliseconds(2000)), prepare("a"));
    // The engine stopped: nothing to fetch again until it plays.
    feeder.queued("a", buffer, true);
    ASSERT_EQ(feeder.plan(inactive(0), upcoming, t0), nothing());
    EXPECT_TRUE(feeder.settled());
}

TEST(UpcomingFeeder, ATrimSetsTheListCurrentToTheCountedAdvances) {
    UpcomingFeeder feeder;
    Guarded<Upcoming> upcoming(Upcoming{{"a", "b", "c", "d"}, true, 5});
    // Advances counted before the list was stored consume nothing.
    (void)feeder.plan(playing(5), upcoming);
    EXPECT_EQ(upcoming.copy().ids, (Ids{"a", "b", "c", "d"}));
    (void)feeder.plan(playing(7), upcoming);
    auto list = upcoming.copy();
    EXPECT_EQ(list.ids, (Ids{"c", "d"}));
    EXPECT_EQ(list.advanced_at, 7u);
    EXPECT_TRUE(list.fade);
    // A list stored with an older count is trimmed from that count.
    upcoming.replace(Upcoming{{"x", "y", "z"}, false, 6});
    (void)feeder.plan(playing(7), upcoming);
    EXPECT_EQ(upcoming.copy().ids, (Ids{"y", "z"}));
}

} // namespace
} // namespace lumisong
