// Songs from the test music server played end to end: player_play and
// player_set_upcoming through the dispatcher, the feeder queuing the next
// song, the download feeding the decoder, and the engine moving on to it
// gaplessly or by a cross-fade. On a manual output the test is the device,
// so every sample can be checked; on the system's output (the null sink of
// the test services, else SDL's disk writer) the songs play in real time.

#include "app/app_state.h"
#include "support/playback_test_support.h"
#include "support/player_test_support.h"
#include "support/process.h"

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

namespace lumisong {
namespace {

using namespace std::chrono_literals;

// 250 ms at the manual device's 44.1 kHz: well inside the 1.2 s and 2 s leads
// at which the engine looks for the next song.
constexpr std::size_t pull_frames = 11025;

class Playback : public testing::PlaybackTest {
protected:
    // Plays `first` and queues `next` the way the page does, then waits
    // until the feeder has prepared the next song for the engine.
    void play_then_queue(const std::string& first, const std::string& next, bool fade) {
        sign_in();
        start_feeder();
        ASSERT_TRUE(call("player_play", {{"songId", first}, {"fade", false}}).ok);
        ASSERT_TRUE(call("player_set_upcoming", {{"songIds", {next}}, {"fade", fade}}).ok);
        ASSERT_TRUE(eventually([&] {
            auto prepared = state().prepared_next.copy();
            return prepared && prepared->song_id == next;
        }));
    }

    // Pulls 250 ms and waits until the audio thread has published a status
    // that saw it, so its end checks run once per pull whatever the speed
    // of this machine. False once nothing is active any more.
    bool pull_and_settle(std::vector<float>& mixed) {
        auto before = state().player.status();
        if (!before.active)
            return false;
        auto pulled = m_output->pull(pull_frames);
        mixed.insert(mixed.end(), pulled.begin(), pulled.end());
        EXPECT_TRUE(eventually([&] { return state().player.status() != before; }));
        return true;
    }

    void unknown_length_songs(bool fade);
    void undecodable_middle_song(bool fade);

    // Fades move with the frames the device takes: pulls `duration` of them
    // with no cycle needed.
    void pull_for(std::chrono::milliseconds duration, std::vector<float>& mixed) {
        auto pulled = m_output->pull(static_cast<std::size_t>(duration.count()) * 441 / 10);
        mixed.insert(mixed.end(), pulled.begin(), pulled.end());
    }
    // The engine's clock, standing still: no fade is let go for want of
    // frames, however slow this machine.
    void use_standing_clock() {
        const auto base = std::chrono::steady_clock::now();
        use_output(m_output, [base] { return base; });
    }

    bool volumes_are(std::vector<float> expected) {
        auto volumes = m_output->sink_volumes();
        if (volumes.size() != expected.size())
            return false;
        for (std::size_t i = 0; i < volumes.size(); ++i)
            if (std::abs(volumes[i] - expected[i]) > 1e-3f)
                return false;
        return true;
    }
};

// The left channel's audible span, and its longest run of near silence.
struct Audible {
    std::size_t first = 0;
    std::size_t last = 0;
    std::size_t longest_quiet = 0;
};

Audible audible_span(const std::vector<float>& interleaved) {
    Audible span;
    const std::size_t frames = interleaved.size() / 2;
    bool found = false;
    for (std::size_t i = 0; i < frames; ++i) {
        if (std::abs(interleaved[2 * i]) > 1e-3f) {
            if (!found)
                span.first = i;
            found = true;
            span.last = i;
        }
    }
    std::size_t run = 0;
    for (std::size_t i = span.first; found && i <= span.last; ++i) {
        run = std::abs(interleaved[2 * i]) < 1e-3f ? run + 1 : 0;
        span.longest_quiet = std::max(span.longest_quiet, run);
    }
    return span;
}

TEST_F(Playback, TheQueuedSongFollowsGaplesslyAndCountsOneAdvance) {
    // The two halves of one sweep, 3 s each.
    play_then_queue("tr-1-1", "tr-1-2", false);

    std::vector<float> mixed;
    PlayerStatus last;
    while (pull_and_settle(mixed)) {
        last = state().player.status();
        if (last.advanced == 1 && last.ended == 0)
            break;
    }
    EXPECT_EQ(last.advanced, 1u);
    EXPECT_EQ(last.ended, 0u);
    EXPECT_TRUE(last.active);
    EXPECT_LT(last.position_secs, 0.5); // counted in the new song

    // The page's next list, stored after the advance, is current from it.
    ASSERT_TRUE(
        call("player_set_upcoming", {{"songIds", json::Value::array()}, {"fade", false}}).ok);
    EXPECT_EQ(state().upcoming.copy().advanced_at, 1u);

    while (pull_and_settle(mixed)) {
    }
    auto end = state().player.status();
    EXPECT_EQ(end.advanced, 1u);
    EXPECT_EQ(end.ended, 1u);
    EXPECT_EQ(end.plays, 1u);
    EXPECT_FALSE(end.active);

    // One unbroken 6 s sweep: no silence at the join, nothing lost or doubled.
    auto span = audible_span(mixed);
    const double seconds = static_cast<double>(span.last - span.first + 1) / 44100.0;
    EXPECT_NEAR(seconds, 6.0, 0.03);
    EXPECT_LE(span.longest_quiet, 4u);
    EXPECT_EQ(stream_requests("tr-1-2"), 1u);
    wait_for_cached("tr-1-1");
    wait_for_cached("tr-1-2");
}

TEST_F(Playback, TheQueuedSongCrossFadesInWithFadeOn) {
    use_standing_clock();

    // 4 s of FLAC into 3 s of WAV.
    play_then_queue("tr-1-3", "tr-2-2", true);

    std::vector<float> mixed;
    while (pull_and_settle(mixed) && state().player.status().advanced == 0) {
    }
    auto status = state().player.status();
    EXPECT_EQ(status.advanced, 1u);
    EXPECT_EQ(status.ended, 0u);
    // Within the last 1.2 s of the first song, both play: the old one at
    // full gain, the new one from silence.
    const double first_song = static_cast<double>(mixed.size() / 2) / 44100.0;
    EXPECT_GE(first_song, 4.0 - 1.2);
    EXPECT_LE(first_song, 4.0 - 1.2 + 0.3);
    EXPECT_EQ(m_output->open_streams(), 2u);
    EXPECT_TRUE(eventually([&] { return volumes_are({1.0f, 0.0f}); }));

    // Halfway, the gains meet; at 1.2 s the old output is gone.
    pull_for(600ms, mixed);
    EXPECT_TRUE(volumes_are({0.5f, 0.5f}));
    pull_for(600ms, mixed);
    EXPECT_TRUE(eventually([&] { return m_output->open_streams() == 1 && volumes_are({1.0f}); }));

    while (pull_and_settle(mixed)) {
    }
    auto end = state().player.status();
    EXPECT_EQ(end.advanced, 1u);
    EXPECT_EQ(end.ended, 1u);
    EXPECT_FALSE(end.active);
    wait_for_cached("tr-1-3");
    wait_for_cached("tr-2-2");
}

// Two songs of unknown length from a transcoding server, the first loaded
// 5 s before its end: the engine moves on to the second and seeks in it.
void Playback::unknown_length_songs(bool fade) {
    // A transcoding server: 40 s of MP3 without an info tag, no length sent.
    const auto song = testing::file_text(testing::fixture_dir() / "audio" / "long_notag.mp3");
    ASSERT_TRUE(song);
    const auto decoded = testing::decoded_frames("long_notag.mp3");
    const std::size_t rate = 44100;
    use_standing_clock();
    auto fault = testing::Fault::raw_body(*song, "audio/mpeg");
    fault.chunked = true;
    m_server.set_fault("stream", fault);
    sign_in();
    start_feeder();
    // Loaded paused 5 s before its end, which is not known yet.
    ASSERT_TRUE(
        call("player_play", {{"songId", "tr-1-1"}, {"fade", false}, {"startPausedAt", 35.0}}).ok);
    status_when([](const PlayerStatus& s) { return s.plays == 1; });
    EXPECT_DOUBLE_EQ(state().player.status().position_secs, 35.0);
    ASSERT_TRUE(call("player_set_upcoming", {{"songIds", {"tr-1-2"}}, {"fade", fade}}).ok);
    ASSERT_TRUE(eventually([&] {
        auto prepared = state().prepared_next.copy();
        return prepared && prepared->song_id == "tr-1-2" && prepared->buffer->complete_len();
    }));
    ASSERT_TRUE(call("player_resume").ok);
    status_when([](const PlayerStatus& s) { return !s.paused; });

    std::vector<float> mixed;
    while (pull_and_settle(mixed) && state().player.status().advanced == 0) {
    }
    auto status = state().player.status();
    ASSERT_EQ(status.advanced, 1u);
    EXPECT_EQ(status.ended, 0u);
    const std::size_t first_rest = decoded.size() - 35 * rate * 2;
    if (fade) {
        // Its last 1.2 s fade into the next song.
        const double heard = 35.0 + static_cast<double>(mixed.size() / 2) / rate;
        const double length = static_cast<double>(decoded.size() / 2) / rate;
        EXPECT_GE(heard, length - 1.2 - 0.05);
        EXPECT_LE(heard, length - 1.2 + 0.3);
        EXPECT_EQ(m_output->open_streams(), 2u);
        pull_for(600ms, mixed);
        EXPECT_TRUE(volumes_are({0.5f, 0.5f}));
        pull_for(600ms, mixed);
        EXPECT_TRUE(
            eventually([&] { return m_output->open_streams() == 1 && volumes_are({1.0f}); }));
    } else {
        // The next song follows sample for sample.
        for (int i = 0; i < 4; ++i)
            pull_and_settle(mixed);
        ASSERT_GT(mixed.size(), first_rest);
        EXPECT_TRUE(std::equal(decoded.begin() + static_cast<std::ptrdiff_t>(35 * rate * 2),
                               decoded.end(), mixed.begin()));
        EXPECT_TRUE(std::equal(mixed.begin() + static_cast<std::ptrdiff_t>(first_rest), mixed.end(),
                               decoded.begin()));
    }
    // A seek in the song of unknown length lands where asked.
    ASSERT_TRUE(call("player_seek", {{"positionSecs", 20.0}}).ok);
    status_when([](const PlayerStatus& s) { return std::abs(s.position_secs - 20.0) < 1e-9; });
    EXPECT_EQ(m_output->pull(100), std::vector<float>(decoded.begin() + 20 * rate * 2,
                                                      decoded.begin() + 20 * rate * 2 + 200));
    ASSERT_TRUE(call("player_stop").ok);
}

TEST_F(Playback, ASongOfUnknownLengthIsFollowedGaplesslyAndSeeksWhereAsked) {
    unknown_length_songs(false);
}

TEST_F(Playback, ASongOfUnknownLengthCrossFadesAndSeeksWhereAsked) {
    unknown_length_songs(true);
}

TEST_F(Playback, AVariableBitRateSongOfUnknownLengthSeeksPastItsEstimateAndFadesOnTime) {
    // 40 s of VBR MP3 without an info tag, loud at its start: by its first
    // frame's bit rate the size would give some 30 s.
    const auto song = testing::file_text(testing::fixture_dir() / "audio" / "long_vbr_notag.mp3");
    ASSERT_TRUE(song);
    const auto decoded = testing::decoded_frames("long_vbr_notag.mp3");
    const double length = static_cast<double>(decoded.size() / 2) / 44100.0;
    ASSERT_GT(length, 39.0);
    use_standing_clock();
    auto fault = testing::Fault::raw_body(*song, "audio/mpeg");
    fault.chunked = true;
    m_server.set_fault("stream", fault);
    play_then_queue("tr-1-1", "tr-1-2", true);
    wait_for_cached("tr-1-1");
    wait_for_cached("tr-1-2");

    // Past the estimate, well before the end: it plays on from there.
    ASSERT_TRUE(call("player_seek", {{"positionSecs", 33.0}}).ok);
    status_when([](const PlayerStatus& s) { return std::abs(s.position_secs - 33.0) < 1e-9; });
    std::vector<float> mixed;
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE(pull_and_settle(mixed));
    EXPECT_EQ(state().player.status().advanced, 0u);
    EXPECT_TRUE(std::equal(mixed.begin(), mixed.end(),
                           decoded.begin() + static_cast<std::ptrdiff_t>(33 * 44100 * 2)));

    // The fade begins 1.2 s before the real end, and runs its whole length.
    while (pull_and_settle(mixed) && state().player.status().advanced == 0) {
    }
    ASSERT_EQ(state().player.status().advanced, 1u);
    EXPECT_EQ(state().player.status().ended, 0u);
    const double heard = 33.0 + static_cast<double>(mixed.size() / 2) / 44100.0;
    EXPECT_GE(heard, length - 1.2 - 0.05);
    EXPECT_LE(heard, length - 1.2 + 0.3);
    EXPECT_EQ(m_output->open_streams(), 2u);
    EXPECT_TRUE(eventually([&] { return volumes_are({1.0f, 0.0f}); }));
    pull_for(600ms, mixed);
    EXPECT_TRUE(volumes_are({0.5f, 0.5f}));
    ASSERT_TRUE(call("player_stop").ok);
}

TEST_F(Playback, ASongPutNextAfterTheAppendIsTheOneThatFollows) {
    const auto first = testing::decoded_frames("../library/tracks/gapless-1.mp3");
    const auto inserted = testing::decoded_frames("../library/tracks/tone.wav");
    play_then_queue("tr-1-1", "tr-1-2", false);
    // 1.5 s into the 3 s song: the next one is appended.
    std::vector<float> mixed;
    for (int i = 0; i < 6; ++i)
        ASSERT_TRUE(pull_and_settle(mixed));
    // "Play next", as the page sends it: the new song before the appended one.
    ASSERT_TRUE(
        call("player_set_upcoming", {{"songIds", {"tr-2-2", "tr-1-2"}}, {"fade", false}}).ok);
    ASSERT_TRUE(eventually([&] {
        auto prepared = state().prepared_next.copy();
        return prepared && prepared->song_id == "tr-2-2";
    }));
    while (pull_and_settle(mixed) && state().player.status().advanced == 0) {
    }
    for (int i = 0; i < 2; ++i)
        ASSERT_TRUE(pull_and_settle(mixed));
    EXPECT_EQ(state().player.status().advanced, 1u);
    EXPECT_EQ(state().player.status().ended, 0u);
    // The first song, then the one put next, sample for sample.
    ASSERT_GT(mixed.size(), first.size());
    EXPECT_TRUE(std::equal(first.begin(), first.end(), mixed.begin()));
    EXPECT_TRUE(std::equal(mixed.begin() + static_cast<std::ptrdiff_t>(first.size()), mixed.end(),
                           inserted.begin()));
    // And the list goes on with the song it was put before.
    EXPECT_TRUE(eventually([&] {
        auto prepared = state().prepared_next.copy();
        return prepared && prepared->song_id == "tr-1-2";
    }));
}

TEST_F(Playback, TheFeederSleepsWhileNothingChangesAndWakesForTheListAndTheEngine) {
    const auto prepared_whole = [&](const std::string& id) {
        return eventually([&] {
            auto prepared = state().prepared_next.copy();
            return prepared && prepared->song_id == id && prepared->buffer->complete_len();
        });
    };
    // A runtime that the feeder woke would go back to sleep many times in
    // this while; a busy machine only makes it wake less.
    const auto runtime_sleeps_over_a_while = [&] {
        // Its downloads' last steps (the cache file) may still be running.
        std::this_thread::sleep_for(200ms);
        const auto before = testing::sleeps_of_thread_named("lumisong-rt");
        std::this_thread::sleep_for(1500ms);
        return testing::sleeps_of_thread_named("lumisong-rt") - before;
    };
    play_then_queue("tr-1-1", "tr-1-2", false);
    ASSERT_TRUE(prepared_whole("tr-1-2"));
    wait_for_cached("tr-1-1");
    wait_for_cached("tr-1-2");
    EXPECT_LE(runtime_sleeps_over_a_while(), 2) << "a song playing, its next one queued";

    // After the quiet, a new list is taken up.
    ASSERT_TRUE(
        call("player_set_upcoming", {{"songIds", {"tr-2-2", "tr-1-2"}}, {"fade", false}}).ok);
    ASSERT_TRUE(prepared_whole("tr-2-2"));
    wait_for_cached("tr-2-2");
    EXPECT_LE(runtime_sleeps_over_a_while(), 2) << "another song queued";

    // So is the engine's advance: the song after the new one is queued.
    std::vector<float> mixed;
    while (pull_and_settle(mixed) && state().player.status().advanced == 0) {
    }
    ASSERT_EQ(state().player.status().advanced, 1u);
    ASSERT_TRUE(prepared_whole("tr-1-2"));
    EXPECT_EQ(state().upcoming.copy().ids, (std::vector<std::string>{"tr-1-2"}));
    EXPECT_LE(runtime_sleeps_over_a_while(), 2) << "after the advance";
    ASSERT_TRUE(call("player_stop").ok);
}

TEST_F(Playback, TheFeederSleepsOnceTheEngineStopsWhileASongWaitsToBeFetchedAgain) {
    const auto runtime_sleeps_over_a_while = [&] {
        std::this_thread::sleep_for(200ms);
        const auto before = testing::sleeps_of_thread_named("lumisong-rt");
        std::this_thread::sleep_for(1500ms);
        return testing::sleeps_of_thread_named("lumisong-rt") - before;
    };
    // The next song's server is broken; the download's own tries come fast.
    m_server.set_fault("stream", testing::Fault::http_status(502).when("id", "tr-1-2"));
    sign_in();
    FeederOptions options;
    options.download.retry_delay = 1ms;
    spawn_upcoming_feeder(m_caller.host(), state(), options);
    ASSERT_TRUE(call("player_play", {{"songId", "tr-1-1"}, {"fade", false}}).ok);
    ASSERT_TRUE(call("player_set_upcoming", {{"songIds", {"tr-1-2"}}, {"fade", false}}).ok);
    ASSERT_TRUE(eventually([&] {
        auto prepared = state().prepared_next.copy();
        return prepared && prepared->song_id == "tr-1-2" && prepared->buffer->failed();
    }));
    wait_for_cached("tr-1-1");
    // Time for the feeder to take up the failure: it is to fetch the song
    // again in 2 s. (Whenever the Stop comes, it must settle after it.)
    std::this_thread::sleep_for(600ms);
    ASSERT_TRUE(call("player_stop").ok);
    status_when([](const PlayerStatus& s) { return !s.active; });
    const auto requests = stream_requests("tr-1-2");
    EXPECT_LE(runtime_sleeps_over_a_while(), 2) << "stopped, with a song to fetch again";
    EXPECT_EQ(stream_requests("tr-1-2"), requests);
}

TEST_F(Playback, TheFeederRetriesARefusedSongAndPlayThenUsesWhatItPrepared) {
    // Signed out, a cached song plays but the next one cannot be fetched.
    cache_fixture("long", "long_lame.mp3");
    start_feeder();
    ASSERT_TRUE(call("player_play", {{"songId", "long"}, {"fade", false}}).ok);
    ASSERT_TRUE(call("player_set_upcoming", {{"songIds", {"tr-1-2"}}, {"fade", true}}).ok);
    status_when([](const PlayerStatus& s) { return s.active; });
    // Several ticks are refused meanwhile; signing in tells the feeder nothing.
    std::this_thread::sleep_for(1s);
    EXPECT_FALSE(state().prepared_next.copy());

    // The feeder tries again at each tick and gets it once signed in.
    sign_in();
    ASSERT_TRUE(eventually([&] {
        auto prepared = state().prepared_next.copy();
        return prepared && prepared->song_id == "tr-1-2";
    }));
    auto prepared = state().prepared_next.copy();

    // The page skips to it: the prepared download plays, none other starts.
    // (Nothing follows it, so the feeder has nothing more to fetch.)
    ASSERT_TRUE(
        call("player_set_upcoming", {{"songIds", json::Value::array()}, {"fade", true}}).ok);
    ASSERT_TRUE(call("player_play", {{"songId", "tr-1-2"}, {"fade", false}}).ok);
    status_when([](const PlayerStatus& s) { return s.plays == 2; });
    wait_for_cached("tr-1-2");
    EXPECT_EQ(stream_requests("tr-1-2"), 1u);
    EXPECT_EQ(state().prepared_next.copy()->buffer, prepared->buffer);
}

// Three songs, the middle one Ogg, which the player does not read: the
// engine counts it as a song it could not play, and the feeder puts the
// third behind the first.
void Playback::undecodable_middle_song(bool fade) {
    const auto ogg = testing::file_text(testing::fixture_dir() / "audio" / "tone.ogg");
    ASSERT_TRUE(ogg);
    const auto first = testing::decoded_frames("../library/tracks/gapless-1.mp3");
    const auto third = testing::decoded_frames("../library/tracks/tone.wav");
    use_standing_clock();
    m_server.set_fault("stream", testing::Fault::raw_body(*ogg, "audio/ogg").when("id", "tr-1-2"));
    sign_in();
    start_feeder();
    ASSERT_TRUE(call("player_play", {{"songId", "tr-1-1"}, {"fade", false}}).ok);
    ASSERT_TRUE(
        call("player_set_upcoming", {{"songIds", {"tr-1-2", "tr-2-2"}}, {"fade", fade}}).ok);
    ASSERT_TRUE(eventually([&] {
        auto prepared = state().prepared_next.copy();
        return prepared && prepared->song_id == "tr-1-2" && prepared->buffer->complete_len();
    }));

    std::vector<float> mixed;
    bool third_ready = false;
    while (pull_and_settle(mixed) && state().player.status().advanced == 0) {
        if (third_ready || state().player.status().play_failures == 0)
            continue;
        // The third song is fetched in its place (the test holds the sound
        // meanwhile, as a fast machine would not need it to).
        ASSERT_TRUE(eventually([&] {
            auto prepared = state().prepared_next.copy();
            return prepared && prepared->song_id == "tr-2-2" && prepared->buffer->complete_len();
        }));
        third_ready = true;
    }
    auto status = state().player.status();
    ASSERT_EQ(status.advanced, 1u);
    EXPECT_EQ(status.ended, 0u);
    EXPECT_EQ(status.play_failures, 1u);
    EXPECT_EQ(status.play_failed_id, "tr-1-2");
    if (fade) {
        // Its whole fade: from the first song's last 1.2 s, over 1.2 s.
        const double first_song = static_cast<double>(mixed.size() / 2) / 44100.0;
        EXPECT_GE(first_song, 3.0 - 1.2);
        EXPECT_LE(first_song, 3.0 - 1.2 + 0.3);
        EXPECT_EQ(m_output->open_streams(), 2u);
        EXPECT_TRUE(eventually([&] { return volumes_are({1.0f, 0.0f}); }));
        pull_for(600ms, mixed);
        EXPECT_TRUE(volumes_are({0.5f, 0.5f}));
        pull_for(600ms, mixed);
        EXPECT_TRUE(
            eventually([&] { return m_output->open_streams() == 1 && volumes_are({1.0f}); }));
    }
    // The advance consumed both: nothing is left to queue.
    EXPECT_TRUE(eventually([&] { return state().upcoming.copy().ids.empty(); }));
    while (pull_and_settle(mixed)) {
    }
    auto end = state().player.status();
    EXPECT_EQ(end.advanced, 1u);
    EXPECT_EQ(end.ended, 1u);
    EXPECT_EQ(end.play_failures, 1u);
    EXPECT_FALSE(end.active);
    if (!fade) {
        // The first song, then the third, sample for sample.
        ASSERT_GE(mixed.size(), first.size() + third.size());
        EXPECT_TRUE(std::equal(first.begin(), first.end(), mixed.begin()));
        EXPECT_TRUE(std::equal(third.begin(), third.end(),
                               mixed.begin() + static_cast<std::ptrdiff_t>(first.size())));
    }
    EXPECT_EQ(stream_requests("tr-2-2"), 1u);
}

TEST_F(Playback, AnUndecodableNextSongIsSteppedPastAndTheOneAfterFollowsGaplessly) {
    undecodable_middle_song(false);
}

TEST_F(Playback, AnUndecodableNextSongIsSteppedPastAndTheOneAfterFadesInWhole) {
    undecodable_middle_song(true);
}

TEST_F(Playback, ANextSongWhoseServerFailedIsFetchedAgainAndStillFollowsGaplessly) {
    const auto first = testing::decoded_frames("../library/tracks/gapless-1.mp3");
    const auto second = testing::decoded_frames("../library/tracks/gapless-2.mp3");
    // Its first request waits, then the server answers 502: queued behind
    // the playing song, it fails there.
    auto refused = testing::Fault::http_status(502).when("id", "tr-1-2").once();
    refused.hold = true;
    m_server.set_fault("stream", refused);
    sign_in();
    start_feeder();
    ASSERT_TRUE(call("player_play", {{"songId", "tr-1-1"}, {"fade", false}}).ok);
    ASSERT_TRUE(call("player_set_upcoming", {{"songIds", {"tr-1-2"}}, {"fade", false}}).ok);
    ASSERT_TRUE(m_server.wait_for_held(1, std::chrono::seconds(20)));
    // 1.5 s into the 3 s song: the next one is appended, its bytes awaited.
    std::vector<float> mixed;
    for (int i = 0; i < 6; ++i)
        ASSERT_TRUE(pull_and_settle(mixed));
    m_server.release();
    for (int i = 0; i < 3 && state().player.status().play_failures == 0; ++i) {
        if (!eventually([&] { return state().player.status().play_failures > 0; }, 2s)) {
            ASSERT_TRUE(pull_and_settle(mixed));
        }
    }
    ASSERT_EQ(state().player.status().play_failures, 1u);
    EXPECT_EQ(state().player.status().play_failed_id, "tr-1-2");
    // Asked for again after a wait, while the first song still plays.
    ASSERT_TRUE(eventually([&] {
        auto prepared = state().prepared_next.copy();
        return stream_requests("tr-1-2") == 2 && prepared && prepared->song_id == "tr-1-2" &&
               prepared->buffer->complete_len();
    }));
    while (pull_and_settle(mixed)) {
    }
    const auto end = state().player.status();
    EXPECT_EQ(end.advanced, 1u);
    EXPECT_EQ(end.ended, 1u);
    EXPECT_EQ(end.play_failures, 1u);
    // One unbroken sweep: the first half, then the second, sample for sample.
    ASSERT_GE(mixed.size(), first.size() + second.size());
    EXPECT_TRUE(std::equal(first.begin(), first.end(), mixed.begin()));
    EXPECT_TRUE(std::equal(second.begin(), second.end(),
                           mixed.begin() + static_cast<std::ptrdiff_t>(first.size())));
}

// The system's output: the test services' null sink when they run, else
// SDL's disk writer into a file of this test's own.
class SystemPlayback : public Playback {
protected:
    static std::string disk_file() {
        return "/tmp/lumisong-playback-" + std::to_string(::getpid()) + ".raw";
    }
    static bool sound_server() { return std::getenv("PULSE_SERVER") != nullptr; }

    // Before any thread of the fixture reads the environment.
    static void SetUpTestSuite() {
        if (!sound_server())
            ::setenv("SDL_DISKAUDIOFILE", disk_file().c_str(), 1);
    }
    static void TearDownTestSuite() { std::filesystem::remove(disk_file()); }

    void SetUp() override {
        use_output(sound_server() ? platform::system_audio_output()
                                  : platform::sdl_audio_output("disk"));
    }
};

TEST_F(SystemPlayback, SongsPlayInRealTimeAndTheQueuedOneFollows) {
    play_then_queue("tr-1-1", "tr-1-2", false);
    auto moving =
        status_when([](const PlayerStatus& s) { return s.active && s.position_secs > 0.2; });
    EXPECT_EQ(moving.plays, 1u);
    EXPECT_FALSE(moving.paused);

    auto advanced = status_when([](const PlayerStatus& s) { return s.advanced == 1; });
    EXPECT_EQ(advanced.ended, 0u);
    auto end = status_when([](const PlayerStatus& s) { return s.ended == 1; });
    EXPECT_EQ(end.advanced, 1u);
    EXPECT_FALSE(end.active);

    if (!sound_server()) {
        // The device took the sweep: its file holds sound, not only silence.
        std::ifstream file(disk_file(), std::ios::binary);
        std::vector<float> written;
        float sample;
        while (file.read(reinterpret_cast<char*>(&sample), sizeof sample))
            written.push_back(sample);
        auto span = audible_span(written);
        EXPECT_GT(span.last, span.first + 44100);
    }
    wait_for_cached("tr-1-1");
    wait_for_cached("tr-1-2");
}

} // namespace
} // namespace lumisong
