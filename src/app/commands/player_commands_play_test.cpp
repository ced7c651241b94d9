// player_play, player_preload and player_set_upcoming through the real
// dispatcher, the track source and the test music server, with the engine
// on a manual output: what each call answers, what it downloads, and what the
// engine shows afterwards.

#include "app/app_state.h"
#include "base/blocking_io.h"
#include "support/curl_fetch.h"
#include "support/lane_hold.h"
#include "support/playback_test_support.h"

#include <algorithm>
#include <chrono>
#include <fcntl.h>
#include <future>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

namespace lumisong {
namespace {

using testing::Fault;

class PlayCommands : public testing::PlaybackTest {
protected:
    // A silent 16-bit stereo WAV of `bytes` of samples, sparse on disk,
    // under `id` in the track cache: reading it takes a while.
    void cache_large_wav(const std::string& id, std::uint32_t bytes) {
        std::filesystem::create_directories(tracks());
        auto le = [](std::string& out, std::uint32_t value, int size) {
            for (int i = 0; i < size; ++i)
                out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
        };
        std::string head = "RIFF";
        le(head, 36 + bytes, 4);
        head += "WAVEfmt ";
        le(head, 16, 4);
        le(head, 1, 2);
        le(head, 2, 2);
        le(head, 44100, 4);
        le(head, 44100 * 4, 4);
        le(head, 4, 2);
        le(head, 16, 2);
        head += "data";
        le(head, bytes, 4);
        int fd = ::open((tracks() / id).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, head.data(), head.size()), static_cast<ssize_t>(head.size()));
        ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(head.size() + bytes)), 0);
        ::close(fd);
    }
};

TEST_F(PlayCommands, RefusedCallsAnswerTheirErrorAndSendNothing) {
    cache_fixture("cached", "tone44s.wav");
    struct Case {
        const char* name;
        const char* command;
        json::Value args;
        const char* error;
    };
    const Case cases[] = {
        {"a dot in the id",
         "player_play",
         {{"songId", "../tr-1-1"}, {"fade", false}},
         "invalid song id"},
        {"an accented letter",
         "player_play",
         {{"songId", "tr-é"}, {"fade", false}},
         "invalid song id"},
        {"signed out, not cached",
         "player_play",
         {{"songId", "tr-1-1"}, {"fade", false}},
         "not logged in"},
        {"fade is required",
         "player_play",
         {{"songId", "cached"}},
         "invalid args `fade` for command `player_play`: command player_play missing required key "
         "fade"},
        {"a start that is not a number",
         "player_play",
         {{"songId", "cached"}, {"fade", false}, {"startPausedAt", "12"}},
         "invalid args `startPausedAt` for command `player_play`: invalid type: string \"12\", "
         "expected f64"},
        {"preload of a bad id", "player_preload", {{"songId", "a b"}}, "invalid song id"},
        {"preload signed out", "player_preload", {{"songId", "tr-1-1"}}, "not logged in"},
        {"ids must be texts",
         "player_set_upcoming",
         {{"songIds", {1}}, {"fade", true}},
         "invalid args `songIds` for command `player_set_upcoming`: invalid type: integer `1`, "
         "expected a string"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto answer = call(c.command, c.args);
        EXPECT_FALSE(answer.ok);
        EXPECT_EQ(answer.text, c.error);
    }
    EXPECT_FALSE(state().prepared_next.copy());
    EXPECT_TRUE(m_server.requests_for("stream").empty());

    // Had any of them reached the engine, this would be a later play.
    ASSERT_TRUE(call("player_play", {{"songId", "cached"}, {"fade", false}}).ok);
    auto status = status_when([](const PlayerStatus& s) { return s.plays >= 1; });
    EXPECT_EQ(status.plays, 1u);
    EXPECT_TRUE(status.active);
}

TEST_F(PlayCommands, ASongTheEngineCannotPlayIsNamedInTheStatusByItsId) {
    cache_fixture("first", "tone44s.wav");
    cache_fixture("vorbis", "tone.ogg");
    start_feeder();
    ASSERT_TRUE(call("player_play", {{"songId", "first"}, {"fade", false}}).ok);
    status_when([](const PlayerStatus& s) { return s.plays == 1; });
    // As the next song: its open fails once it is appended.
    ASSERT_TRUE(call("player_set_upcoming", {{"songIds", {"vorbis"}}, {"fade", false}}).ok);
    auto status = status_when([](const PlayerStatus& s) { return s.play_failures == 1; });
    EXPECT_EQ(status.play_failed_id, "vorbis");
    EXPECT_FALSE(status.play_error.empty());
    EXPECT_EQ(status.advanced, 0u);
    // Asked for by Play: the song before stops.
    ASSERT_TRUE(call("player_play", {{"songId", "vorbis"}, {"fade", false}}).ok);
    status = status_when([](const PlayerStatus& s) { return s.play_failures == 2; });
    EXPECT_EQ(status.play_failed_id, "vorbis");
    EXPECT_EQ(status.play_failure_kind, PlayFailureKind::decode);
    EXPECT_EQ(status.plays, 1u);
    EXPECT_FALSE(status.active);

    // A song the server cannot send is no song the decoder refused: the
    // status says which fault it was, in plain words.
    sign_in();
    const struct {
        const char* id;
        Fault fault;
        PlayFailureKind kind;
        const char* reason;
    } faults[] = {
        {"tr-2-2", Fault::http_status(502), PlayFailureKind::fetch,
         "the server answered 502 Bad Gateway"},
        {"tr-3-1", Fault::http_status(404), PlayFailureKind::refused, "song not found"},
        {"tr-3-2", Fault::server_error(70, "Song not found"), PlayFailureKind::refused,
         "song not found"},
        {"tr-4-1", Fault::http_status(401), PlayFailureKind::auth,
         "the server refused the sign-in"},
    };
    std::uint32_t failures = 2;
    for (const auto& f : faults) {
        SCOPED_TRACE(f.id);
        m_server.set_fault("stream", f.fault);
        ASSERT_TRUE(call("player_play", {{"songId", f.id}, {"fade", false}}).ok);
        ++failures;
        status = status_when([&](const PlayerStatus& s) { return s.play_failures == failures; });
        EXPECT_EQ(status.play_failed_id, f.id);
        EXPECT_EQ(status.play_failure_kind, f.kind);
        EXPECT_EQ(status.play_error, f.reason);
        EXPECT_FALSE(status.active);
    }
}

TEST_F(PlayCommands, ACachedSongPlaysSignedOutFromItsStartOrLoadedPausedAtTheGivenOne) {
    cache_fixture("long", "long_lame.mp3");

    auto answer =
        call("player_play", {{"songId", "long"}, {"fade", false}, {"startPausedAt", 12.5}});
    ASSERT_TRUE(answer.ok) << answer.text;
    EXPECT_EQ(answer.text, "null");
    auto status = status_when([](const PlayerStatus& s) { return s.plays == 1; });
    EXPECT_TRUE(status.active);
    EXPECT_TRUE(status.paused);
    EXPECT_DOUBLE_EQ(status.position_secs, 12.5);

    // A null start is no start.
    ASSERT_TRUE(
        call("player_play", {{"songId", "long"}, {"fade", false}, {"startPausedAt", nullptr}}).ok);
    status = status_when([](const PlayerStatus& s) { return s.plays == 2; });
    EXPECT_TRUE(status.active);
    EXPECT_FALSE(status.paused);
    EXPECT_DOUBLE_EQ(status.position_secs, 0.0);
    EXPECT_TRUE(m_server.requests().empty());
}

TEST_F(PlayCommands, PlayUsesThePreparedTrackAndLeavesItInPlace) {
    sign_in();
    // The download stays unfinished (and the song uncached) until released.
    m_server.set_fault("stream", Fault::held());
    ASSERT_TRUE(call("player_preload", {{"songId", "tr-1-3"}}).ok);
    ASSERT_TRUE(m_server.wait_for_held(1, std::chrono::seconds(10)));
    auto prepared = state().prepared_next.copy();
    ASSERT_TRUE(prepared);
    EXPECT_EQ(prepared->song_id, "tr-1-3");
    // Preloading it again is already done.
    ASSERT_TRUE(call("player_preload", {{"songId", "tr-1-3"}}).ok);
    EXPECT_EQ(state().prepared_next.copy()->buffer, prepared->buffer);
    // A preload queues nothing in the engine.
    EXPECT_EQ(state().player.status().plays, 0u);

    ASSERT_TRUE(call("player_play", {{"songId", "tr-1-3"}, {"fade", false}}).ok);
    m_server.clear_faults();
    m_server.release();
    auto status = status_when([](const PlayerStatus& s) { return s.plays == 1; });
    EXPECT_TRUE(status.active);
    auto after = state().prepared_next.copy();
    ASSERT_TRUE(after);
    EXPECT_EQ(after->song_id, "tr-1-3");
    EXPECT_EQ(after->buffer, prepared->buffer);
    wait_for_cached("tr-1-3");
    EXPECT_EQ(stream_requests("tr-1-3"), 1u);

    // Another song replaces the prepared one; the engine plays on.
    ASSERT_TRUE(call("player_preload", {{"songId", "tr-2-2"}}).ok);
    EXPECT_EQ(state().prepared_next.copy()->song_id, "tr-2-2");
    wait_for_cached("tr-2-2");
    EXPECT_EQ(stream_requests("tr-2-2"), 1u);
    EXPECT_EQ(state().player.status().plays, 1u);
}

TEST_F(PlayCommands, APreparedTrackWhoseDownloadFailedIsPreparedAgain) {
    sign_in();
    m_server.set_fault("stream", Fault::http_status(500).once());
    ASSERT_TRUE(call("player_preload", {{"songId", "tr-2-2"}}).ok);
    auto failed = state().prepared_next.copy();
    ASSERT_TRUE(failed);
    ASSERT_TRUE(eventually([&] { return failed->buffer->failed(); }));

    // A second preload fetches the song again ...
    ASSERT_TRUE(call("player_preload", {{"songId", "tr-2-2"}}).ok);
    auto fresh = state().prepared_next.copy();
    ASSERT_TRUE(fresh);
    EXPECT_NE(fresh->buffer, failed->buffer);
    wait_for_cached("tr-2-2");
    EXPECT_EQ(stream_requests("tr-2-2"), 2u);

    // ... and so does a play of a failed one (now from the cache).
    state().prepared_next.replace(*failed);
    ASSERT_TRUE(call("player_play", {{"songId", "tr-2-2"}, {"fade", false}}).ok);
    auto status = status_when([](const PlayerStatus& s) { return s.plays == 1; });
    EXPECT_TRUE(status.active);
    EXPECT_EQ(stream_requests("tr-2-2"), 2u);
    EXPECT_EQ(state().prepared_next.copy()->buffer, failed->buffer);
}

// The page plays a song again where its sound stopped, after its download
// broke off and the server came back: the same bytes play on, and the
// server is asked only for the rest.
TEST_F(PlayCommands, ASongPlayedAgainAfterABreakAsksOnlyForTheRest) {
    sign_in();
    const std::string flac =
        testing::fetch(testing::signed_rest_url(m_server, "stream", {{"id", "tr-1-3"}})).body;
    m_server.clear_requests();
    const std::size_t cut = flac.size() * 4 / 10;
    Fault cut_at_40 = Fault::close_mid_body().once();
    cut_at_40.close_after = cut;
    m_server.set_fault("stream", cut_at_40);
    m_server.set_fault("*", Fault::http_status(502));
    ASSERT_TRUE(call("player_play", {{"songId", "tr-1-3"}, {"fade", false}}).ok);
    ASSERT_TRUE(eventually([&] {
        m_output->pull(4410);
        return state().player.status().play_failures == 1;
    }));
    auto status = state().player.status();
    EXPECT_EQ(status.play_failure_kind, PlayFailureKind::fetch);
    EXPECT_EQ(status.play_error, "the server answered 502 Bad Gateway");
    const double stopped_at = status.position_secs;
    EXPECT_GT(stopped_at, 0.0);

    m_server.clear_faults();
    ASSERT_TRUE(
        call("player_play", {{"songId", "tr-1-3"}, {"fade", false}, {"startPausedAt", stopped_at}})
            .ok);
    ASSERT_TRUE(call("player_resume").ok);
    ASSERT_TRUE(eventually([&] {
        m_output->pull(4410);
        return state().player.status().ended == 1;
    }));
    status = state().player.status();
    EXPECT_EQ(status.play_failures, 1u);
    wait_for_cached("tr-1-3");
    EXPECT_EQ(testing::file_text(tracks() / "tr-1-3"), flac);
    auto sent = m_server.requests_for("stream");
    ASSERT_GE(sent.size(), 2u);
    for (std::size_t i = 1; i < sent.size(); ++i) {
        auto range = std::find_if(sent[i].headers.begin(), sent[i].headers.end(),
                                  [](const auto& header) { return header.first == "Range"; });
        ASSERT_NE(range, sent[i].headers.end()) << i;
        EXPECT_EQ(range->second, "bytes=" + std::to_string(cut) + "-") << i;
    }
}

TEST_F(PlayCommands, TheNewestPlayWinsOverAnOlderOneThatIsReadyLater) {
    sign_in();
    cache_large_wav("large", 256u << 20);
    auto older = std::async(std::launch::async, [&] {
        return call("player_play", {{"songId", "large"}, {"fade", false}});
    });
    // Once it has begun, as a user's second click does.
    ASSERT_TRUE(eventually([&] { return state().plays_begun.copy() == 1; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    auto newer = call("player_play", {{"songId", "tr-1-1"}, {"fade", false}});
    ASSERT_TRUE(newer.ok) << newer.text;
    auto answer = older.get();
    ASSERT_TRUE(answer.ok) << answer.text;
    EXPECT_EQ(answer.text, "null");

    // The engine plays the newer song, three seconds long, to its end within
    // 40 s of sound: the large one would take 25 minutes.
    ASSERT_TRUE(eventually([&] { return state().player.status().active; }));
    for (int i = 0; i < 400 && state().player.status().ended == 0; ++i)
        m_output->pull(4410);
    auto status = state().player.status();
    EXPECT_EQ(status.ended, 1u) << status.plays << " plays, at " << status.position_secs << " s";
    EXPECT_FALSE(status.active);
    EXPECT_EQ(stream_requests("tr-1-1"), 1u);
}

TEST_F(PlayCommands, AStopWinsOverAPlayStillReadyingItsTrack) {
    sign_in();
    cache_fixture("cached", "long_lame.mp3");
    // Waited for (however the test ends) only once the disk is let go.
    std::future<testing::Answer> play;
    // The track cache's look-up waits, as on a busy disk, until it is let go.
    testing::LaneHold disk(quick_io_runtime(), quick_io_threads);
    ASSERT_TRUE(disk.held());
    play = std::async(std::launch::async, [&] {
        return call("player_play", {{"songId", "tr-1-1"}, {"fade", false}});
    });
    ASSERT_TRUE(eventually([&] { return state().plays_begun.copy() == 1; }));
    ASSERT_TRUE(call("player_stop").ok);
    disk.release();
    auto answer = play.get();
    ASSERT_TRUE(answer.ok) << answer.text;
    EXPECT_EQ(answer.text, "null");

    // Behind whatever the stopped play sent: another song, loaded paused.
    ASSERT_TRUE(
        call("player_play", {{"songId", "cached"}, {"fade", false}, {"startPausedAt", 12.5}}).ok);
    auto status = status_when(
        [](const PlayerStatus& s) { return s.active && s.paused && s.position_secs == 12.5; });
    EXPECT_EQ(status.plays, 1u);
    // The stopped play's download is not left running for the fixture's end.
    wait_for_cached("tr-1-1");
}

TEST_F(PlayCommands, SetUpcomingStoresTheListWithWhatTheEngineHasToldSoFar) {
    auto answer = call("player_set_upcoming", {{"songIds", {"tr-1-2", "tr-1-3"}}, {"fade", false}});
    ASSERT_TRUE(answer.ok) << answer.text;
    EXPECT_EQ(answer.text, "null");
    auto upcoming = state().upcoming.copy();
    EXPECT_EQ(upcoming.ids, (std::vector<std::string>{"tr-1-2", "tr-1-3"}));
    EXPECT_FALSE(upcoming.fade);
    EXPECT_EQ(upcoming.advanced_at, 0u);

    ASSERT_TRUE(
        call("player_set_upcoming", {{"songIds", json::Value::array()}, {"fade", true}}).ok);
    upcoming = state().upcoming.copy();
    EXPECT_TRUE(upcoming.ids.empty());
    EXPECT_TRUE(upcoming.fade);
    // Storing a list sends nothing to the engine.
    EXPECT_EQ(state().player.status(), PlayerStatus{});

    // The list knows the engine's journal up to its newest event.
    cache_fixture("tone", "tone44s.wav");
    ASSERT_TRUE(call("player_play", {{"songId", "tone"}, {"fade", false}}).ok);
    const auto played = status_when([](const PlayerStatus& s) { return s.plays == 1; });
    ASSERT_EQ(played.newest_seq(), 1u);
    ASSERT_TRUE(call("player_set_upcoming", {{"songIds", {"tr-1-2"}}, {"fade", true}}).ok);
    EXPECT_EQ(state().upcoming.copy().journal_seq, 1u);
}

} // namespace
} // namespace lumisong
