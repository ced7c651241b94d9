// The feeder's decisions, tick by tick: how the engine's journal and the
// page's lists consume ids, and when a next track is queued, queued again or
// cleared. The whole loop against the real engine is in playback_test.cpp.

#include "app/feeder.h"
#include "base/guarded.h"

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace lumisong {
namespace {

using Kind = FeederStep::Kind;
using Ids = std::vector<std::string>;
using Clock = UpcomingFeeder::Clock;
using std::chrono::milliseconds;

// The statuses an engine publishes as it goes: its counters and its journal,
// one event at a time. It starts playing "a".
class Engine {
public:
    // The counters are set without telling an event, so the journal starts empty. A list stored
    // with sequence 0 and advance count 0 is therefore current to this first "a".
    Engine() {
        m_status.paused = false;
        m_status.active = true;
        m_status.plays = 1;
        m_status.song_id = "a";
    }

    // Counts the play, makes the song current and then tells the event. Like the other acts it
    // returns the engine, so a scenario can chain several acts into one tick.
    Engine& play(const std::string& id) {
        ++m_status.plays;
        m_status.active = true;
        m_status.song_id = id;
        return tell(PlayerEvent::Kind::play, id);
    }
    // Counts the advance as well as telling it, because a list remembers both the journal position
    // and the advance count it was stored at.
    Engine& advance(const std::string& to) {
        ++m_status.advanced;
        // Copied before the song is overwritten, since the event has to carry both the song left
        // and the song moved to.
        const std::string from = m_status.song_id;
        m_status.song_id = to;
        return tell(PlayerEvent::Kind::advance, to, from);
    }
    // The playing song and the active flag stay as they are: the failure is about the song named
    // by the id, so the feeder can still queue another one behind the current song.
    Engine& failed(const std::string& id, PlayFailureKind kind) {
        ++m_status.play_failures;
        m_status.play_failed_id = id;
        m_status.play_failure_kind = kind;
        return tell(PlayerEvent::Kind::failed, id, {}, kind);
    }
    // After this the status is inactive and has no song, yet the journal still holds what came
    // before. A tick can thus trim the list by those events while queuing nothing.
    Engine& end() {
        ++m_status.ended;
        m_status.active = false;
        // Told before the song is cleared, so that the event still names the song that ended.
        tell(PlayerEvent::Kind::end, m_status.song_id);
        m_status.song_id.clear();
        return *this;
    }
    // Unlike the end of a song, this leaves no event and moves no counter, so only the active flag
    // and the empty song show it.
    Engine& stop() {
        m_status.active = false;
        m_status.song_id.clear();
        return *this;
    }
    // An event without an id that touches neither the counters nor the song, which makes it useful
    // for filling the journal without consuming ids.
    Engine& output_failed() { return tell(PlayerEvent::Kind::output_failed, {}); }

    // A reference, not a copy: a caller that keeps it sees the acts that follow.
    const PlayerStatus& status() const { return m_status; }

private:
    // Appends one event to the journal. The failure kind is filled in for every event, but carries
    // meaning only for a failed one; the others get the default.
    Engine& tell(PlayerEvent::Kind kind, std::string id, std::string from = {},
                 PlayFailureKind failure = PlayFailureKind::decode) {
        PlayerEvent event;
        // Incremented first, so the first event has sequence 1 and a list stored at 0 predates all
        // events.
        event.seq = ++m_seq;
        event.kind = kind;
        event.id = std::move(id);
        event.from = std::move(from);
        event.failure = failure;
        m_status.events.push_back(std::move(event));
        // Keeps the journal bounded by dropping its oldest event. Sequence numbers keep growing
        // regardless, so a reader can tell that events between its own position and the oldest one
        // left have gone.
        if (m_status.events.size() > PlayerStatus::journal_length)
            m_status.events.erase(m_status.events.begin());
        return *this;
    }

    PlayerStatus m_status;
    // The number of the latest event told, not the number of events held.
    std::uint64_t m_seq = 0;
};

// Steps are compared field by field, so the expected Nothing also requires an empty song id and a
// false fade flag.
FeederStep nothing() {
    return {};
}
// The fade flag is false here even when the emptied list was stored with fade on.
FeederStep clear() {
    return {Kind::ClearNext, {}, false};
}
// The default fade matches the default of World::store and of the scenarios that start with fade
// on.
FeederStep prepare(std::string id, bool fade = true) {
    return {Kind::Prepare, std::move(id), fade};
}

// What happens before a tick: the engine acts and the page stores lists, in
// the order written (the page's list is current to the journal it saw).
struct World {
    // The order of calls on these two within one Happen is part of the test: events told before a
    // store are already known to the list, while events told after it still have to trim it.
    Engine engine;
    Guarded<Upcoming> upcoming;

    // Stamps the list with the engine's present advance count and newest sequence. For example,
    // after one advance from the start the stamp is 1 and 1, and the next plan drops nothing for
    // that advance.
    void store(Ids ids, bool fade = true) {
        const auto& status = engine.status();
        upcoming.replace(Upcoming{std::move(ids), fade, status.advanced, status.newest_seq()});
    }
};
using Happen = std::function<void(World&)>;

// What the tick's caller does after a Prepare: the track source succeeds
// (the song is queued, its buffer downloading) or fails (nothing queued).
enum class Outcome { Queued, SourceFailed };

// One call of plan: first the changes before it, then the step and the list it must give, then
// what its caller does with a Prepare.
struct Tick {
    // May be empty, written {} in the scenarios, when nothing happens between two ticks.
    Happen happen;
    FeederStep expected;
    Ids left; // the list after the tick
    // Looked at only when the step is a Prepare.
    Outcome outcome = Outcome::Queued;
    // The queued song's download fails so before the tick.
    std::optional<FetchFailure> download_fails{};
    // The tick comes this long after the first one.
    milliseconds at{0};
};

// A run of ticks over one feeder and one engine, so each tick depends on what the earlier ones
// queued, consumed and remembered.
struct Scenario {
    const char* name;
    // Stored at sequence 0 and advance count 0, before the engine has told anything.
    Ids start;
    bool fade = true;
    std::vector<Tick> ticks;
};

// Plays a scenario in the order of a real tick: the world changes, plan decides, and a Prepare
// that could be sourced is reported back through queued. Without that report the feeder would ask
// for the same song at each tick.
void run(const Scenario& scenario) {
    SCOPED_TRACE(scenario.name);
    // A made-up time handed to plan, so that waits of many seconds are checked to the millisecond
    // without sleeping.
    const auto t0 = Clock::time_point{} + std::chrono::hours(1);
    UpcomingFeeder feeder;
    World world;
    world.upcoming.replace(Upcoming{scenario.start, scenario.fade, 0, 0});
    // Outlives the tick that made it, because a later tick may fail the download of the song
    // queued earlier.
    std::shared_ptr<StreamBuffer> queued;
    // A set drops duplicates, so {"x", "x", "x"} gives size 1 against 3 and counts as repeating.
    // Such a list may rightly queue the song that is playing.
    const bool repeats =
        std::set<std::string>(scenario.start.begin(), scenario.start.end()).size() !=
        scenario.start.size();
    int index = 0;
    for (const auto& tick : scenario.ticks) {
        SCOPED_TRACE("tick " + std::to_string(index++));
        // An empty std::function converts to false, and calling it would throw.
        if (tick.happen)
            tick.happen(world);
        if (tick.download_fails) {
            // A scenario can only fail a download after an earlier tick has queued a song. This
            // ASSERT leaves run alone, so the remaining scenarios still run.
            ASSERT_TRUE(queued);
            // Failed before plan is called, so the same tick must already react to it.
            queued->fail("it failed", *tick.download_fails);
        }
        const auto& status = world.engine.status();
        FeederStep step = feeder.plan(status, world.upcoming, t0 + tick.at);
        EXPECT_EQ(step, tick.expected);
        // The list is checked on every tick, including those that do nothing, because trimming
        // happens apart from the choice of a step.
        EXPECT_EQ(world.upcoming.copy().ids, tick.left);
        // Never the song that plays, queued behind itself (unless the page
        // repeats it).
        if (step.kind == Kind::Prepare && !repeats) {
            EXPECT_NE(step.song_id, status.song_id);
        }
        // When the source failed, queued is not called, so the feeder still holds the song as not
        // queued and the next tick has to ask for it again.
        if (step.kind != Kind::Prepare || tick.outcome == Outcome::SourceFailed)
            continue;
        // A new buffer has neither finished nor failed, so it stands for a download under way
        // until a later tick fails it.
        queued = StreamBuffer::create();
        feeder.queued(step.song_id, queued, step.fade);
    }
}

TEST(UpcomingFeeder, FollowsTheJournalAndTheListsTickByTick) {
    // Each tick lists what happens, the expected step and the list left, followed where needed by
    // the outcome, the download's failure and the time since the first tick.
    const Scenario scenarios[] = {
        {"a stable list queues its first id once",
         {"b", "c"},
         true,
         {{{}, prepare("b"), {"b", "c"}},
          {{}, nothing(), {"b", "c"}},
          {{}, nothing(), {"b", "c"}}}},
        {"a change of fade alone queues the same song again with the new flag",
         {"b", "c"},
         true,
         {{{}, prepare("b"), {"b", "c"}},
          {[](World& w) {
               // The ids are unchanged, so only the fade flag can cause the second Prepare.
               w.store({"b", "c"}, false);
           },
           prepare("b", false),
           {"b", "c"}},
          {[](World& w) {
               // The flag now equals the one last queued, so storing the same list once more must
               // not queue the song again.
               w.store({"b", "c"}, false);
           },
           nothing(),
           {"b", "c"}},
          {[](World& w) {
               w.store({"d", "c"}, false);
           },
           prepare("d", false),
           {"d", "c"}}}},
        {"a list stored after an advance and before the tick loses nothing",
         {"b", "c", "d"},
         true,
         {{{}, prepare("b"), {"b", "c", "d"}},
          {[](World& w) {
               // The advance is event 1 and the list is stamped with 1, so the feeder must still
               // see that "b" is playing but not take "c" off for it.
               w.engine.advance("b");
               w.store({"c", "d"});
           },
           prepare("c"),
           {"c", "d"}}}},
        {"the tick sees the advance first; the page's list then changes nothing",
         {"b", "c", "d"},
         true,
         {{{}, prepare("b"), {"b", "c", "d"}},
          {[](World& w) { w.engine.advance("b"); }, prepare("c"), {"c", "d"}},
          {[](World& w) {
               // The feeder has already cut the list down to the same ids and queued "c", so the
               // page's later copy brings no work.
               w.store({"c", "d"});
           },
           nothing(),
           {"c", "d"}}}},
        {"a list stored before the advance is consumed up to the song moved to",
         {"b", "c", "d"},
         true,
         {{{}, prepare("b"), {"b", "c", "d"}},
          {[](World& w) {
               // Stamped 0, before the advance told as event 1, so plan itself has to remove "b".
               w.store({"b", "c", "d"});
               w.engine.advance("b");
           },
           prepare("c"),
           {"c", "d"}}}},
        {"an advance to a song the list no longer holds consumes none of it",
         {"b", "c"},
         true,
         {{{}, prepare("b"), {"b", "c"}},
          {[](World& w) {
               // "x" replaces the queued "b", but the engine moves to "b" in the next tick all the
               // same. Since "b" is not in the list, "x" stays at its front and is queued anew
               // behind "b".
               w.store({"x", "c"});
           },
           prepare("x"),
           {"x", "c"}},
          // "b" was already on its way in the engine.
          {[](World& w) { w.engine.advance("b"); }, prepare("x"), {"x", "c"}}}},
        {"an emptied list clears the queued track once",
         {"b"},
         true,
         {{{}, prepare("b"), {"b"}},
          {[](World& w) { w.store({}); }, clear(), {}},
          {{}, nothing(), {}}}},
        {"an advance with an empty list clears nothing",
         {"b"},
         true,
         {{{}, prepare("b"), {"b"}},
          {[](World& w) { w.engine.advance("b"); }, nothing(), {}},
          {[](World& w) { w.engine.play("x"); }, nothing(), {}}}},
        {"an engine that is not active has its list trimmed but nothing queued or cleared",
         {"b", "c", "d"},
         true,
         {{{}, prepare("b"), {"b", "c", "d"}},
          {[](World& w) { w.engine.advance("b").advance("c").end(); }, nothing(), {"d"}},
          {[](World& w) { w.store({}); }, nothing(), {}},
          {[](World& w) {
               // "d" from the old list is gone for good: the new list is stored after this Play
               // and begins with "e", which can be queued because the engine is active again.
               w.engine.play("p");
               w.store({"e"});
           },
           prepare("e"),
           {"e"}}}},
        {"repeating one song queues it again after each advance",
         {"x", "x", "x"},
         false,
         {{[](World& w) { w.engine.play("x"); }, prepare("x", false), {"x", "x", "x"}},
          {[](World& w) { w.engine.advance("x"); }, prepare("x", false), {"x", "x"}},
          {{}, nothing(), {"x", "x"}},
          {[](World& w) { w.engine.advance("x"); }, prepare("x", false), {"x"}}}},
        {"a list stored for a Play is not consumed by the song before it",
         {"b", "c", "d"},
         true,
         {{{}, prepare("b"), {"b", "c", "d"}},
          // "a" fades into "b" as the listener starts "a" again; the page
          // stores the list for the new "a" before its Play is told.
          {[](World& w) {
               // The list is stamped 0, then come the advance as event 1 and the Play as event 2.
               // Taken alone the advance would consume "b", but the Play after it shows that the
               // list was meant for the newly started "a".
               w.store({"b", "c", "d"});
               w.engine.advance("b").play("a");
           },
           prepare("b"),
           {"b", "c", "d"}},
          {[](World& w) { w.engine.advance("b"); }, prepare("c"), {"c", "d"}}}},
        {"after a Play the first id is queued again",
         {"b"},
         true,
         {{{}, prepare("b"), {"b"}}, {[](World& w) { w.engine.play("p"); }, prepare("b"), {"b"}}}},
        {"advances past every id empty the list",
         {"b"},
         true,
         {{[](World& w) { w.engine.advance("b").advance("y").advance("z"); }, nothing(), {}}}},
        {"an id the track source refused is tried again at every tick",
         {"b"},
         true,
         {{{}, prepare("b"), {"b"}, Outcome::SourceFailed},
          {{}, prepare("b"), {"b"}, Outcome::SourceFailed},
          {{}, prepare("b"), {"b"}}}},
        {"a journal that no longer reaches back counts the advances instead",
         {"b", "c", "d", "e"},
         true,
         {{{}, prepare("b"), {"b", "c", "d", "e"}},
          {[](World& w) {
               // With the two advances below this makes 72 events, more than the journal holds, so
               // the events right after the list's stamp of 0 are gone and the journal can't be
               // followed id by id.
               for (int i = 0; i < 70; ++i)
                   w.engine.output_failed();
               // Neither id is in the list, so matching ids would consume nothing. Counting does:
               // the advance count went from 0 to 2, so the first two ids, "b" and "c", are
               // dropped and "d" is next.
               w.engine.advance("x").advance("y");
           },
           prepare("d"),
           {"d", "e"}}}},
    };
    for (const auto& scenario : scenarios)
        run(scenario);
}

// The listener's stories where the engine steps past songs it cannot play,
// once tick by tick and once with neighbouring ticks seen as one: either
// way exactly the songs it stepped past and moved to are consumed.
TEST(UpcomingFeeder, SongsTheEngineCouldNotPlayAreConsumedAsItSteppedPastThem) {
    constexpr auto decode = PlayFailureKind::decode;
    // A download that fails as refused does not move the list by itself: the song stays at the
    // front, even 20 seconds later, until the engine tells the failure. A sign-in fault keeps it
    // there even then.
    const Scenario scenarios[] = {
        {"a refusal, then the advance past it",
         {"b", "c", "d"},
         true,
         {{{}, prepare("b"), {"b", "c", "d"}},
          {[](World& w) { w.engine.failed("b", decode); }, prepare("c"), {"c", "d"}},
          {[](World& w) { w.engine.advance("c"); }, prepare("d"), {"d"}}}},
        {"a refusal and the advance past it seen in one tick",
         {"b", "c", "d"},
         true,
         {{{}, prepare("b"), {"b", "c", "d"}},
          {[](World& w) { w.engine.failed("b", decode).advance("c"); }, prepare("d"), {"d"}}}},
        {"the same, with the page's lists",
         {"b", "c", "d"},
         true,
         {{{}, prepare("b"), {"b", "c", "d"}},
          {[](World& w) {
               // Told before the page stores its list, which already lacks "b", so the failure
               // must not cost the list a second id.
               w.engine.failed("b", decode);
               w.store({"c", "d"});
           },
           prepare("c"),
           {"c", "d"}},
          {[](World& w) {
               w.engine.advance("c");
               w.store({"d"});
           },
           prepare("d"),
           {"d"}}}},
        {"two refusals, tick by tick",
         {"b", "c", "d"},
         true,
         {{{}, prepare("b"), {"b", "c", "d"}},
          {[](World& w) { w.engine.failed("b", decode); }, prepare("c"), {"c", "d"}},
          {[](World& w) { w.engine.failed("c", decode); }, prepare("d"), {"d"}}}},
        {"two refusals within one tick",
         {"b", "c", "d"},
         true,
         {{{}, prepare("b"), {"b", "c", "d"}},
          {[](World& w) { w.engine.failed("b", decode).failed("c", decode); },
           prepare("d"),
           {"d"}}}},
        {"a refusal after the end",
         {"b", "c", "d"},
         false,
         {{{}, prepare("b", false), {"b", "c", "d"}},
          {[](World& w) { w.engine.failed("b", decode).end(); }, nothing(), {"c", "d"}},
          {[](World& w) {
               // The page starts "c" itself and stores only what follows it, so "d" is queued and
               // nothing is consumed twice.
               w.engine.play("c");
               w.store({"d"}, false);
           },
           prepare("d", false),
           {"d"}}}},
        {"a refusal after the end, and the page's Play, seen in one tick",
         {"b", "c", "d"},
         false,
         {{{}, prepare("b", false), {"b", "c", "d"}},
          {[](World& w) {
               // The whole story falls between two ticks. The list is stamped after all three
               // events, so none of them may take "d" away.
               w.engine.failed("b", decode).end().play("c");
               w.store({"d"}, false);
           },
           prepare("d", false),
           {"d"}}}},
        {"a page that stores its list again before the advance still begins with the refused "
         "song",
         {"b", "c", "d"},
         true,
         {{{}, prepare("b"), {"b", "c", "d"}},
          {[](World& w) { w.engine.failed("b", decode); }, prepare("c"), {"c", "d"}},
          {[](World& w) {
               // Stamped after the failure, so the journal gives no reason to drop "b" again. Only
               // the feeder's memory of songs stepped past removes it, and "c", already queued, is
               // not queued twice.
               w.store({"b", "c", "d"});
           },
           nothing(),
           {"c", "d"}},
          {[](World& w) { w.engine.advance("c"); }, prepare("d"), {"d"}}}},
        {"a song the server refused: the engine tells it, and the list goes on",
         {"b", "c"},
         true,
         {{{}, prepare("b"), {"b", "c"}},
          {{}, nothing(), {"b", "c"}, Outcome::Queued, FetchFailure::refused},
          {{}, nothing(), {"b", "c"}, Outcome::Queued, std::nullopt, milliseconds(20000)},
          {[](World& w) { w.engine.failed("b", PlayFailureKind::refused); }, prepare("c"), {"c"}}}},
        {"a sign-in fault is not fetched again until the list changes",
         {"b", "c"},
         true,
         {{{}, prepare("b"), {"b", "c"}},
          {{}, nothing(), {"b", "c"}, Outcome::Queued, FetchFailure::auth},
          {{}, nothing(), {"b", "c"}, Outcome::Queued, std::nullopt, milliseconds(20000)},
          {[](World& w) {
               // A store with equal ids does not count as a change, so the song still isn't
               // fetched.
               w.store({"b", "c"});
           },
           nothing(),
           {"b", "c"}},
          {[](World& w) {
               // The first id is the same but the list differs, which is enough to ask for "b"
               // again.
               w.store({"b", "d"});
           },
           prepare("b"),
           {"b", "d"}}}},
        {"a sign-in fault the engine tells is not fetched again until its song changes",
         {"b", "c"},
         true,
         {{{}, prepare("b"), {"b", "c"}},
          {[](World& w) { w.engine.failed("b", PlayFailureKind::auth); }, nothing(), {"b", "c"}},
          {{}, nothing(), {"b", "c"}, Outcome::Queued, std::nullopt, milliseconds(20000)},
          {[](World& w) { w.engine.play("x"); }, prepare("b"), {"b", "c"}}}},
    };
    for (const auto& scenario : scenarios)
        run(scenario);
}

// Song after song refused may be a server that is away behind something
// that refuses for it: after three refusals in a row within 30 s the next
// song waits as one that could not be fetched, longer after each further
// refusal, until a song begins.
TEST(UpcomingFeeder, AfterThreeRefusalsInARowTheNextSongWaitsAsInAnOutage) {
    constexpr auto refused = PlayFailureKind::refused;
    // Builds the change for one tick. The lambda keeps only the pointer, which is fine for the
    // string literals passed here.
    const auto refuse = [](const char* id) {
        return [id](World& w) { w.engine.failed(id, PlayFailureKind::refused); };
    };
    // Spelled out in the ticks below only because the time comes after the outcome and the
    // download's failure in Tick.
    constexpr auto queued = Outcome::Queued;
    // In the first scenario the third refusal is seen at 0 ms, so "e" waits until 2000. Its own
    // refusal, seen at 2000, doubles the wait to 4000 and holds "f" until 6000. In the second, the
    // refusals are seen at 0, 20000 and 30001 ms: the first is then more than 30 s old, leaving
    // two in the run.
    const Scenario scenarios[] = {
        {"three refusals within 30 s",
         {"b", "c", "d", "e", "f", "g"},
         true,
         {{{}, prepare("b"), {"b", "c", "d", "e", "f", "g"}},
          {refuse("b"), prepare("c"), {"c", "d", "e", "f", "g"}},
          {refuse("c"), prepare("d"), {"d", "e", "f", "g"}},
          {refuse("d"), nothing(), {"e", "f", "g"}},
          {{}, nothing(), {"e", "f", "g"}, queued, std::nullopt, milliseconds(1999)},
          {{}, prepare("e"), {"e", "f", "g"}, queued, std::nullopt, milliseconds(2000)},
          {refuse("e"), nothing(), {"f", "g"}, queued, std::nullopt, milliseconds(2000)},
          {{}, nothing(), {"f", "g"}, queued, std::nullopt, milliseconds(5999)},
          {{}, prepare("f"), {"f", "g"}, queued, std::nullopt, milliseconds(6000)},
          {[](World& w) { w.engine.advance("f"); },
           prepare("g"),
           {"g"},
           queued,
           std::nullopt,
           milliseconds(6000)}}},
        {"three refusals over more than 30 s",
         {"b", "c", "d", "e"},
         true,
         {{{}, prepare("b"), {"b", "c", "d", "e"}},
          {refuse("b"), prepare("c"), {"c", "d", "e"}},
          {refuse("c"), prepare("d"), {"d", "e"}, queued, std::nullopt, milliseconds(20000)},
          {refuse("d"), prepare("e"), {"e"}, queued, std::nullopt, milliseconds(30001)}}},
        {"a song began between the refusals",
         {"b", "c", "d", "e"},
         true,
         {{{}, prepare("b"), {"b", "c", "d", "e"}},
          {refuse("b"), prepare("c"), {"c", "d", "e"}},
          {[](World& w) { w.engine.advance("c"); }, prepare("d"), {"d", "e"}},
          {refuse("d"), prepare("e"), {"e"}}}},
        {"songs that could not be decoded",
         {"b", "c", "d", "e"},
         true,
         {{{}, prepare("b"), {"b", "c", "d", "e"}},
          {[](World& w) { w.engine.failed("b", PlayFailureKind::decode); },
           prepare("c"),
           {"c", "d", "e"}},
          {[](World& w) { w.engine.failed("c", PlayFailureKind::decode); },
           prepare("d"),
           {"d", "e"}},
          {[](World& w) { w.engine.failed("d", PlayFailureKind::decode); }, prepare("e"), {"e"}}}},
    };
    for (const auto& scenario : scenarios)
        run(scenario);

    // The wait keeps the feeder awake, so that it ends without a change.
    const auto t0 = Clock::time_point{} + std::chrono::hours(1);
    UpcomingFeeder feeder;
    World world;
    world.upcoming.replace(Upcoming{{"b", "c", "d", "e"}, true, 0, 0});
    // Each plan sees the failure told at the end of the previous round, so the third one, for "d",
    // is seen only by the plan after the loop.
    for (const char* id : {"b", "c", "d"}) {
        ASSERT_EQ(feeder.plan(world.engine.status(), world.upcoming, t0), prepare(id));
        feeder.queued(id, StreamBuffer::create(), true);
        world.engine.failed(id, refused);
    }
    // "e" is at the front and not queued, yet it is held back.
    ASSERT_EQ(feeder.plan(world.engine.status(), world.upcoming, t0), nothing());
    // If the feeder counted as settled here it would sleep until the engine or the list changed,
    // and the end of the wait would pass unnoticed.
    EXPECT_FALSE(feeder.settled());
}

TEST(UpcomingFeeder, AQueuedSongThatCouldNotBeFetchedIsAskedForAgainAfterAGrowingWait) {
    const auto t0 = Clock::time_point{} + std::chrono::hours(1);
    UpcomingFeeder feeder;
    Engine engine;
    Guarded<Upcoming> upcoming(Upcoming{{"b"}, true, 0, 0});
    ASSERT_EQ(feeder.plan(engine.status(), upcoming, t0), prepare("b"));
    auto buffer = StreamBuffer::create();
    feeder.queued("b", buffer, true);
    // Failing without a kind counts as a song that could not be fetched, so it is asked for again
    // rather than stepped past.
    buffer->fail();
    // 2 s, 4 s, 8 s, then every 10 s, counted from the tick that saw it fail.
    auto now = t0;
    // Counted from the start, the song is asked for at 2, 6, 14, 24 and 34 s. Doubling 8 s would
    // give 16, but the wait stops growing at 10.
    for (const int wait : {2000, 4000, 8000, 10000, 10000}) {
        SCOPED_TRACE(wait);
        // This tick is the first to see the failure and starts the wait. The one below, a
        // millisecond short of its end, must not ask yet.
        ASSERT_EQ(feeder.plan(engine.status(), upcoming, now), nothing());
        ASSERT_EQ(feeder.plan(engine.status(), upcoming, now + milliseconds(wait - 1)), nothing());
        now += milliseconds(wait);
        ASSERT_EQ(feeder.plan(engine.status(), upcoming, now), prepare("b"));
        // Every new fetch brings its own buffer, and failing it at once prepares the next, longer
        // round.
        buffer = StreamBuffer::create();
        feeder.queued("b", buffer, true);
        buffer->fail();
    }
    // A download that works is kept.
    ASSERT_EQ(feeder.plan(engine.status(), upcoming, now), nothing());
    // The failure of the last round was seen just above, so one more wait of the longest length is
    // due.
    now += milliseconds(10000);
    ASSERT_EQ(feeder.plan(engine.status(), upcoming, now), prepare("b"));
    feeder.queued("b", StreamBuffer::create(), true);
    // 99 ticks of 300 ms cover 29.7 s, well beyond the longest wait, so a wait left over from the
    // earlier failures would show up as another Prepare.
    for (int tick = 1; tick < 100; ++tick)
        ASSERT_EQ(feeder.plan(engine.status(), upcoming, now + milliseconds(300 * tick)),
                  nothing());
    // A Play counts as a change: the song is fetched again at once.
    buffer = StreamBuffer::create();
    feeder.queued("b", buffer, true);
    buffer->fail();
    // Plan is called at the same time as before, so the song can only come back because of the
    // Play, not because a wait ran out.
    engine.play("p");
    EXPECT_EQ(feeder.plan(engine.status(), upcoming, now), prepare("b"));

    // Another song starts again from the first wait; so does the engine's
    // word that it could not have the bytes, whatever its buffer shows.
    upcoming.replace(Upcoming{{"c"}, true, 0, engine.status().newest_seq()});
    ASSERT_EQ(feeder.plan(engine.status(), upcoming, now), prepare("c"));
    // This buffer never fails, so the wait below can only come from the event the engine tells.
    feeder.queued("c", StreamBuffer::create(), true);
    engine.failed("c", PlayFailureKind::fetch);
    ASSERT_EQ(feeder.plan(engine.status(), upcoming, now), nothing());
    ASSERT_EQ(feeder.plan(engine.status(), upcoming, now + milliseconds(1999)), nothing());
    // Due after 2 s and not 10: the long wait reached by "b" does not carry over to "c".
    EXPECT_EQ(feeder.plan(engine.status(), upcoming, now + milliseconds(2000)), prepare("c"));
    // A song that could not be fetched stays in the list, unlike one that is stepped past.
    EXPECT_EQ(upcoming.copy().ids, Ids{"c"});
}

TEST(UpcomingFeeder, AQueuedSongTheEngineCouldNotDecodeIsSteppedPastAndTheNextAdvanceConsumesIt) {
    struct Case {
        const char* name;
        Happen report;
        // The buffer's own failure outweighs the kind the engine reports: a decode error on a
        // download that broke off leads to another fetch, not to dropping the song.
        bool buffer_failed;
        FeederStep expected;
        Ids left;
    } cases[] = {
        {"undecodable",
         [](World& w) { w.engine.failed("b", PlayFailureKind::decode); },
         false,
         prepare("c"),
         {"c", "d"}},
        {"refused by the server",
         [](World& w) { w.engine.failed("b", PlayFailureKind::refused); },
         false,
         prepare("c"),
         {"c", "d"}},
        {"not fetched",
         [](World& w) { w.engine.failed("b", PlayFailureKind::fetch); },
         false,
         nothing(),
         {"b", "c", "d"}},
        {"its download failed, whatever the decoder said",
         [](World& w) { w.engine.failed("b", PlayFailureKind::decode); },
         true,
         nothing(),
         {"b", "c", "d"}},
        {"another song",
         [](World& w) { w.engine.failed("x", PlayFailureKind::decode); },
         false,
         nothing(),
         {"b", "c", "d"}},
        {"no failure", [](World&) {}, false, nothing(), {"b", "c", "d"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        UpcomingFeeder feeder;
        World world;
        world.upcoming.replace(Upcoming{{"b", "c", "d"}, true, 0, 0});
        // No time is passed here, so the real clock is used. The cases that could not be fetched
        // expect nothing because far less than the 2 s wait goes by between two calls.
        ASSERT_EQ(feeder.plan(world.engine.status(), world.upcoming), prepare("b"));
        auto buffer = StreamBuffer::create();
        feeder.queued("b", buffer, true);
        // Failed before the engine reports, so the next plan sees both at once.
        if (c.buffer_failed)
            buffer->fail();
        c.report(world);
        EXPECT_EQ(feeder.plan(world.engine.status(), world.upcoming), c.expected);
        EXPECT_EQ(world.upcoming.copy().ids, c.left);
        // With no Prepare nothing was stepped past, so the rest of the story does not apply.
        if (c.expected.kind != Kind::Prepare)
            continue;
        feeder.queued("c", StreamBuffer::create(), true);
        // The page's list, stored again before the advance, still begins
        // with the song stepped past.
        world.store({"b", "c", "d"});
        // "c" is still the queued song, and the "b" stored again in front of it must neither be
        // queued nor stay in the list.
        EXPECT_EQ(feeder.plan(world.engine.status(), world.upcoming), nothing());
        EXPECT_EQ(world.upcoming.copy().ids, (Ids{"c", "d"}));
        // The engine moves on to "c": "d" is next.
        world.engine.advance("c");
        EXPECT_EQ(feeder.plan(world.engine.status(), world.upcoming), prepare("d"));
        EXPECT_EQ(world.upcoming.copy().ids, Ids{"d"});
    }
}

// Sourcing takes time, during which the page and the engine go on. The check compares the step
// with the state afterwards, so that a song is not queued for a place that no longer exists.
TEST(UpcomingFeeder, ASongSourcedWhileTheListOrTheEngineChangedIsNotQueued) {
    struct Case {
        const char* name;
        Happen meanwhile; // while the song was fetched
        bool queued;
    } cases[] = {
        {"nothing changed", [](World&) {}, true},
        {"the same list stored again",
         [](World& w) {
             w.store({"b", "c"});
         },
         true},
        {"a song put before it",
         [](World& w) {
             w.store({"x", "b", "c"});
         },
         false},
        {"it was removed", [](World& w) { w.store({"c"}); }, false},
        {"the fade changed",
         [](World& w) {
             // The song is still first, but queuing it would use the old fade flag.
             w.store({"b", "c"}, false);
         },
         false},
        {"an advance came", [](World& w) { w.engine.advance("z"); }, false},
        {"a play came", [](World& w) { w.engine.play("p"); }, false},
        {"the engine stopped", [](World& w) { w.engine.stop(); }, false},
        {"its own output failed", [](World& w) { w.engine.output_failed(); }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        UpcomingFeeder feeder;
        World world;
        world.upcoming.replace(Upcoming{{"b", "c"}, true, 0, 0});
        // The step is not reported with queued, as the song is still being sourced at this point.
        const auto step = feeder.plan(world.engine.status(), world.upcoming);
        ASSERT_EQ(step, prepare("b"));
        c.meanwhile(world);
        // An output failure adds an event yet leaves the answer true, so a longer journal alone
        // does not make the step stale.
        EXPECT_EQ(feeder.still_next(world.engine.status(), world.upcoming, step), c.queued);
    }
}

TEST(UpcomingFeeder, SettlesOnlyOnceNothingButAChangeCanGiveItWork) {
    const auto t0 = Clock::time_point{} + std::chrono::hours(1);
    UpcomingFeeder feeder;
    Engine engine;
    Guarded<Upcoming> upcoming(Upcoming{{"b"}, true, 0, 0});
    // Before its first plan the feeder has no queued song and no wait that could need another
    // tick.
    EXPECT_TRUE(feeder.settled());
    ASSERT_EQ(feeder.plan(engine.status(), upcoming, t0), prepare("b"));
    // A download still arriving may yet fail.
    auto buffer = StreamBuffer::create();
    feeder.queued("b", buffer, true);
    ASSERT_EQ(feeder.plan(engine.status(), upcoming, t0), nothing());
    EXPECT_FALSE(feeder.settled());
    // The download counts as over once all the bytes of the announced length are there: a length
    // of 1 and the single byte pushed below complete it.
    buffer->set_total_len(1);
    ASSERT_TRUE(buffer->push(std::vector<std::uint8_t>{7}));
    ASSERT_EQ(feeder.plan(engine.status(), upcoming, t0), nothing());
    EXPECT_TRUE(feeder.settled());
    // One that failed is fetched again after a wait.
    buffer = StreamBuffer::create();
    feeder.queued("b", buffer, true);
    buffer->fail();
    ASSERT_EQ(feeder.plan(engine.status(), upcoming, t0), nothing());
    // The wait ends through time alone, so the feeder has to stay awake for it.
    EXPECT_FALSE(feeder.settled());
    ASSERT_EQ(feeder.plan(engine.status(), upcoming, t0 + milliseconds(2000)), prepare("b"));
    // A sign-in fault waits for a change.
    buffer = StreamBuffer::create();
    feeder.queued("b", buffer, true);
    buffer->fail("not let in", FetchFailure::auth);
    ASSERT_EQ(feeder.plan(engine.status(), upcoming, t0), nothing());
    // No time is set for another fetch and the failed download is over, so only a change can bring
    // work.
    EXPECT_TRUE(feeder.settled());
}

// A wait to fetch a song again has to be dropped once the song can't be queued any more. Otherwise
// the feeder would never count as settled and would keep ticking for nothing.
TEST(UpcomingFeeder, SettlesOnceTheEngineStopsOrTheListEmptiesWhileASongWaitsToBeFetchedAgain) {
    const auto t0 = Clock::time_point{} + std::chrono::hours(1);
    struct Case {
        const char* name;
        Happen then;
        FeederStep expected;
    } cases[] = {
        {"the engine stops", [](World& w) { w.engine.stop(); }, nothing()},
        {"the song ends", [](World& w) { w.engine.end(); }, nothing()},
        {"the list empties", [](World& w) { w.store({}); }, clear()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        UpcomingFeeder feeder;
        World world;
        world.upcoming.replace(Upcoming{{"b"}, true, 0, 0});
        ASSERT_EQ(feeder.plan(world.engine.status(), world.upcoming, t0), prepare("b"));
        auto buffer = StreamBuffer::create();
        feeder.queued("b", buffer, true);
        buffer->fail("network error: HTTP status server error (502 Bad Gateway)");
        // Due again in 2 s.
        ASSERT_EQ(feeder.plan(world.engine.status(), world.upcoming, t0), nothing());
        ASSERT_FALSE(feeder.settled());
        c.then(world);
        // At 300 ms the wait of 2 s is still running, so the change alone must end it.
        EXPECT_EQ(feeder.plan(world.engine.status(), world.upcoming, t0 + milliseconds(300)),
                  c.expected);
        // The second tick shows that the clearing is asked for once, not again at each tick while
        // the list is empty.
        EXPECT_EQ(feeder.plan(world.engine.status(), world.upcoming, t0 + milliseconds(600)),
                  nothing());
        EXPECT_TRUE(feeder.settled());
    }
}

TEST(UpcomingFeeder, ATrimSetsTheListCurrentToTheJournal) {
    UpcomingFeeder feeder;
    World world;
    world.engine.advance("x").advance("y");
    // Events before the list was stored consume nothing.
    world.store({"a", "b", "c", "d"});
    (void)feeder.plan(world.engine.status(), world.upcoming);
    // The two advances are events 1 and 2 and the list is stamped 2, so all four ids stay although
    // the feeder reads those events for the first time here.
    EXPECT_EQ(world.upcoming.copy().ids, (Ids{"a", "b", "c", "d"}));
    world.engine.advance("a").advance("b");
    (void)feeder.plan(world.engine.status(), world.upcoming);
    auto list = world.upcoming.copy();
    EXPECT_EQ(list.ids, (Ids{"c", "d"}));
    // The trim moves the stamp to event 4, the latest. Left at 2, the list would be open to having
    // the same two advances applied again at the next tick.
    EXPECT_EQ(list.journal_seq, world.engine.status().newest_seq());
    // Two advances before the store and two after it. The count has to move together with the
    // sequence, because it takes over when the journal no longer reaches back.
    EXPECT_EQ(list.advanced_at, 4u);
    // Trimming changes the ids and the stamps, but not the page's fade setting.
    EXPECT_TRUE(list.fade);
    // A list stored with an older point is trimmed from that point.
    const auto older = world.engine.status().newest_seq();
    // Event 5, told after the position kept above, so a list stamped 4 does not know of it yet.
    world.engine.advance("x2");
    // Built by hand instead of with store, which would stamp it with the newest event and hide the
    // advance to "x2".
    world.upcoming.replace(Upcoming{{"x2", "y", "z"}, false, 4, older});
    (void)feeder.plan(world.engine.status(), world.upcoming);
    EXPECT_EQ(world.upcoming.copy().ids, (Ids{"y", "z"}));
}

} // namespace
} // namespace lumisong
