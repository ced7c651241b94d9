/*
 * Runs the player's audio thread against an output that the tests pull by hand, and checks
 * conversions and JSON text without any thread. In the threaded tests a command goes to the
 * player, the test waits for a published status that shows its effect, and only then pulls frames
 * or compares counters. That order matters, because commands take effect on another thread and a
 * paused sink gives silence. The output is shared with the test, so its open streams can still be
 * counted once the player is gone.
 */
#include "audio_out/audio_output_manual.h"
#include "player/player.h"
#include "support/player_test_support.h"
#include "support/process.h"

#include <functional>
#include <limits>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

namespace lumisong {
namespace {

using namespace std::chrono_literals;
using platform::AudioFormat;
using platform::ManualAudioOutput;
using testing::decoded_frames;
using testing::fixture_track;

// Frames per second of the test output, so pull(rate) takes one second of sound and rate / 10,
// 4410 frames, a tenth of one.
constexpr std::size_t rate = 44100;

// Waits for the audio thread to publish a status that passes; the limit
// only keeps a broken build from hanging.
bool wait_for_status(const Player& player, const std::function<bool(const PlayerStatus&)>& done) {
    // A steady clock, so that a change of the system time can neither shorten nor stretch the
    // wait.
    const auto limit = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < limit) {
        // The check gets one copy of the status, so conditions on several fields are judged on the
        // same moment.
        if (done(player.status()))
            return true;
        std::this_thread::sleep_for(2ms);
    }
    return false;
}

TEST(Player, ItsThreadPlaysABufferThroughTheOutputAndCountsItsEnd) {
    auto output = std::make_shared<ManualAudioOutput>(AudioFormat{rate, 2});
    const auto tone = decoded_frames("tone44s.wav");
    {
        // The inner scope ends the player's life before the last check, while output lives on to
        // be asked.
        auto player = Player::start({.output = output});
        ASSERT_TRUE(player) << player.error().text;
        player->play(fixture_track("tone44s.wav"), false);
        ASSERT_TRUE(wait_for_status(*player, [](const PlayerStatus& s) { return s.plays == 1; }));
        // Named before its first cycle.
        EXPECT_TRUE(testing::has_thread_named("lumisong-audio"));
        // Nothing has been pulled yet, so the song cannot play out between the wait and these
        // separate reads of the status.
        EXPECT_TRUE(player->status().active);
        EXPECT_FALSE(player->status().paused);

        // The device takes the whole track; the thread then sees its end.
        auto played = output->pull(tone.size() / 2 + rate / 10);
        // The tone is held as interleaved stereo samples, so half its size is its number of
        // frames; the extra 4410 frames take the pull past its end. Just the tone's own length is
        // compared, which leaves the surplus out.
        EXPECT_TRUE(std::equal(tone.begin(), tone.end(), played.begin()));
        ASSERT_TRUE(wait_for_status(*player, [](const PlayerStatus& s) { return s.ended == 1; }));
        // In field order: position 1.0, not paused, one end, not active, no advance, one play, no
        // output failure. Equality of statuses also covers the song id and the events, which this
        // literal leaves empty, hence the comparison through counters_of.
        EXPECT_EQ(testing::counters_of(player->status()),
                  (PlayerStatus{1.0, false, 1, false, 0, 1, 0, ""}));
        // The end of a track does not close its stream; that waits for the player to go.
        EXPECT_EQ(output->open_streams(), 1u);
    }
    // The last handle gone, the thread released its output and ended.
    EXPECT_EQ(output->open_streams(), 0u);
}

// Checks that giving up the first handle leaves the thread serving the copy, and that giving up
// the copy ends it.
TEST(Player, CopiesShareOneThreadThatEndsWithTheLastOne) {
    auto output = std::make_shared<ManualAudioOutput>(AudioFormat{rate, 2});
    auto player = Player::start({.output = output});
    ASSERT_TRUE(player) << player.error().text;
    // Held in an optional so that the last handle can be dropped at a chosen point, before the
    // test's scope ends.
    std::optional<Player> copy = *player;
    *player = Player();
    // Given a start position, the song loads paused there. The position therefore stays at exactly
    // 30.0 and can be compared without a pull.
    copy->play(fixture_track("long.wav"), false, 30.0);
    ASSERT_TRUE(wait_for_status(*copy, [](const PlayerStatus& s) { return s.plays == 1; }));
    EXPECT_EQ(testing::counters_of(copy->status()),
              (PlayerStatus{30.0, true, 0, true, 0, 1, 0, ""}));
    copy.reset();
    // Looked at without a wait: dropping the last handle must not return before the output is
    // released.
    EXPECT_EQ(output->open_streams(), 0u);
}

// Walks one player through a chain of states and counts how often its thread goes to sleep in
// each. A thread that waits for a command hardly adds to the count, while one that runs in cycles
// adds to it again and again.
TEST(Player, ItsThreadSleepsWhileNothingMovesAndWakesForTheNextCommand) {
    auto output = std::make_shared<ManualAudioOutput>(AudioFormat{rate, 2});
    auto player = Player::start({.output = output});
    ASSERT_TRUE(player) << player.error().text;
    // A thread that woke on its own would go back to sleep several times in
    // this while; a busy machine only makes it wake less.
    const auto sleeps_over_a_while = [] {
        const auto before = testing::sleeps_of_thread_named("lumisong-audio");
        std::this_thread::sleep_for(600ms);
        return testing::sleeps_of_thread_named("lumisong-audio") - before;
    };
    // Pulled only once the song plays: a paused sink gives silence.
    const auto playing = [&](std::uint32_t plays) {
        // EXPECT rather than ASSERT, as ASSERT would leave just this lambda and not the test. The
        // player is captured by reference, so the status is that of the shared player.
        EXPECT_TRUE(wait_for_status(
            *player, [&](const PlayerStatus& s) { return s.plays == plays && !s.paused; }));
    };
    // The steps share one player and run in order, so each starts from what the earlier ones left,
    // and the counters add up over the whole table. Moving or removing a step changes what the
    // later ones must expect.
    struct Step {
        const char* name;
        std::function<void()> command;
        std::function<bool(const PlayerStatus&)> shown;
        // Whether the thread then sleeps (not looked at when empty).
        std::optional<bool> asleep;
    } steps[] = {
        {"nothing played", [] {}, [](const PlayerStatus& s) { return !s.active; }, true},
        {"a song loaded paused", [&] { player->play(fixture_track("long.wav"), false, 30.0); },
         [](const PlayerStatus& s) { return s.plays == 1 && s.paused; }, true},
        {"a seek while paused", [&] { player->seek(12.0); },
         [](const PlayerStatus& s) { return s.position_secs == 12.0 && s.paused; }, true},
        {"resumed", [&] { player->send(PlayerCommand::Resume{}); },
         [](const PlayerStatus& s) { return !s.paused; }, false},
        {"its device lost", [&] { output->lose_device("the sound server went away"); },
         [](const PlayerStatus& s) { return s.output_failures == 1 && s.paused; }, true},
        {"a next track set while paused near the end",
         [&] {
             // The status has no field for a queued track, so this step's wait proves the seek
             // alone.
             player->seek(39.0);
             player->set_next(fixture_track("tone44s.wav"), false);
         },
         [](const PlayerStatus& s) { return s.position_secs == 39.0 && s.paused; }, std::nullopt},
        {"resumed into the next track",
         [&] {
             // Resuming is not a new Play, so the count waited for is still 1. The lost device had
             // left the song paused, and the wait makes sure that sound flows before the pull.
             player->send(PlayerCommand::Resume{});
             playing(1);
             // 48510 frames are 1.1 seconds: from 39.0 they run over the end of the long song and
             // into the next one.
             output->pull(rate + rate / 10);
         },
         [](const PlayerStatus& s) { return s.advanced == 1; }, false},
        {"played out", [&] { output->pull(rate); },
         [](const PlayerStatus& s) { return s.ended == 1 && !s.active; }, true},
        {"a new song played",
         [&] {
             // Played without a start position, so it starts by itself. The count becomes 2 and
             // not 3, since the automatic advance is counted in advanced and not in plays. One
             // second pulled then takes the position beyond the 0.5 waited for.
             player->play(fixture_track("long.wav"), false);
             playing(2);
             output->pull(rate);
         },
         [](const PlayerStatus& s) { return s.plays == 2 && s.position_secs > 0.5; }, false},
        {"stopped", [&] { player->send(PlayerCommand::Stop{}); },
         [](const PlayerStatus& s) { return !s.active; }, true},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        step.command();
        // A failure here ends the test, because the later steps would start from the wrong state.
        ASSERT_TRUE(wait_for_status(*player, step.shown));
        if (!step.asleep)
            continue;
        // Its last cycle may still be running.
        std::this_thread::sleep_for(50ms);
        // One sleep is allowed to an idle thread over the 600 ms, and two are the least asked of a
        // busy one, so the two outcomes cannot overlap.
        if (*step.asleep)
            EXPECT_LE(sleeps_over_a_while(), 1);
        else
            EXPECT_GE(sleeps_over_a_while(), 2);
    }
}

TEST(Player, ADefaultMadeHandleDropsItsCommandsAndStaysIdle) {
    Player player;
    player.play(fixture_track("tone44s.wav"), false);
    player.send(PlayerCommand::SetVolume{0.5f});
    player.seek(3.0);
    // Compared whole, without counters_of: no event, song id or failure may have been left by the
    // dropped commands.
    EXPECT_EQ(player.status(), PlayerStatus{});
    EXPECT_TRUE(player.samples().empty());
    // The caller still gets as many bands as it asked for, all at zero, and not an empty list.
    EXPECT_EQ(player.spectrum(8), std::vector<float>(8, 0.0f));
}

// C++ leaves the conversion of a double outside an integer's range undefined, so such values need
// their limits set beforehand. Not-a-number compares false with any bound and needs a case of its
// own. As for rounding, 1.4 nanoseconds become 1.
TEST(Player, SecondsBecomeTheNearestNanosecondAndOddValuesAreTamed) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* name;
        double seconds;
        Player::Duration expected;
    } cases[] = {
        {"whole", 42.0, 42s},
        {"fraction", 1.5, 1500ms},
        {"nearest nanosecond", 0.0000000014, 1ns},
        {"negative", -3.0, 0ns},
        {"not a number", std::numeric_limits<double>::quiet_NaN(), 0ns},
        {"minus infinity", -inf, 0ns},
        {"infinity", inf, Player::Duration::max()},
        {"beyond the largest duration", 1e300, Player::Duration::max()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Player::duration_from_secs(c.seconds), c.expected);
    }
}

TEST(Player, StatusAsJsonHasEveryKeyInItsOrder) {
    // The statuses are filled by position, so they follow the order of PlayerStatus's fields;
    // fields left out keep their defaults. The largest counter, 4294967295, must come out
    // unsigned, and a whole position keeps its ".0". In the raw strings a backslash before a quote
    // is a real character, the escape expected in the output.
    struct Case {
        PlayerStatus status;
        const char* json;
    } cases[] = {
        {{12.5, false, 3, true, 2, 4, 0, ""},
         R"({"positionSecs":12.5,"paused":false,"ended":3,"active":true,"advanced":2,"plays":4,)"
         R"("outputFailures":0,"outputError":"",)"
         R"("playFailures":0,"playError":"","playFailedId":"","playFailureKind":"decode",)"
         R"("songId":"","events":[]})"},
        {{30.0, true, 0, false, 0, 4294967295u, 0, ""},
         R"({"positionSecs":30.0,"paused":true,"ended":0,"active":false,"advanced":0,)"
         R"("plays":4294967295,"outputFailures":0,"outputError":"",)"
         R"("playFailures":0,"playError":"","playFailedId":"","playFailureKind":"decode",)"
         R"("songId":"","events":[]})"},
        {{12.5, true, 3, true, 2, 4, 1, "the sound server went away and did not come back"},
         R"({"positionSecs":12.5,"paused":true,"ended":3,"active":true,"advanced":2,"plays":4,)"
         R"("outputFailures":1,"outputError":"the sound server went away and did not come back",)"
         R"("playFailures":0,"playError":"","playFailedId":"","playFailureKind":"decode",)"
         R"("songId":"","events":[]})"},
        {{0.0, true, 0, false, 0, 0, 4294967295u, "a \"quoted\" reason"},
         R"({"positionSecs":0.0,"paused":true,"ended":0,"active":false,"advanced":0,"plays":0,)"
         R"("outputFailures":4294967295,"outputError":"a \"quoted\" reason",)"
         R"("playFailures":0,"playError":"","playFailedId":"","playFailureKind":"decode",)"
         R"("songId":"","events":[]})"},
        {{0.0, true, 0, false, 0, 1, 0, "", 2, "track download failed", "tr-1-2"},
         R"({"positionSecs":0.0,"paused":true,"ended":0,"active":false,"advanced":0,"plays":1,)"
         R"("outputFailures":0,"outputError":"","playFailures":2,)"
         R"("playError":"track download failed","playFailedId":"tr-1-2","playFailureKind":"decode",)"
         R"("songId":"","events":[]})"},
        {{0.0, true, 0, false, 0, 1, 0, "", 1, "server error: 502 Bad Gateway", "tr-1-3",
          PlayFailureKind::fetch},
         R"({"positionSecs":0.0,"paused":true,"ended":0,"active":false,"advanced":0,"plays":1,)"
         R"("outputFailures":0,"outputError":"","playFailures":1,)"
         R"("playError":"server error: 502 Bad Gateway","playFailedId":"tr-1-3","playFailureKind":"fetch",)"
         R"("songId":"","events":[]})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(json::to_json_text(c.status), c.json);
    }
}

TEST(Player, StatusAsJsonNamesTheSongAndEveryKindOfEventAndFailure) {
    using Kind = PlayerEvent::Kind;
    PlayerStatus status;
    status.active = true;
    status.play_failures = 2;
    status.play_error = "song not found";
    status.play_failed_id = "c";
    status.play_failure_kind = PlayFailureKind::refused;
    status.song_id = "b";
    // Filled as seq, kind, id, from, failure, reason, detail. An advance thus names its target
    // first, although the JSON puts from before to. The output failure has to pass a failure kind
    // to reach its reason, yet the text shows no kind. Event 10 gives no detail and still gets an
    // empty one.
    status.events = {
        {7, Kind::play, "a"},
        {8, Kind::advance, "b", "a"},
        {9, Kind::failed, "c", "", PlayFailureKind::refused, "song not found",
         "server error: Song not found"},
        {10, Kind::failed, "d", "", PlayFailureKind::auth, "wrong username or password"},
        {11, Kind::end, "b"},
        {12, Kind::output_failed, "", "", PlayFailureKind::decode, "the device \"went\" away"},
        {13, Kind::output_back},
    };
    EXPECT_EQ(
        json::to_json_text(status),
        R"({"positionSecs":0.0,"paused":true,"ended":0,"active":true,"advanced":0,"plays":0,)"
        R"("outputFailures":0,"outputError":"","playFailures":2,)"
        R"("playError":"song not found","playFailedId":"c","playFailureKind":"refused",)"
        R"("songId":"b","events":[{"seq":7,"type":"play","id":"a"},)"
        R"({"seq":8,"type":"advance","from":"a","to":"b"},)"
        R"({"seq":9,"type":"failed","id":"c","kind":"refused","reason":"song not found",)"
        R"("detail":"server error: Song not found"},)"
        R"({"seq":10,"type":"failed","id":"d","kind":"auth","reason":"wrong username or password",)"
        R"("detail":""},)"
        R"({"seq":11,"type":"end","id":"b"},)"
        R"({"seq":12,"type":"outputFailed","reason":"the device \"went\" away"},)"
        R"({"seq":13,"type":"outputBack"}]})");
    status.play_failure_kind = PlayFailureKind::auth;
    // The search includes the key, since event 10 already holds "kind":"auth" and must not satisfy
    // it.
    EXPECT_NE(json::to_json_text(status).find(R"("playFailureKind":"auth")"), std::string::npos);
}

} // namespace
} // namespace lumisong
