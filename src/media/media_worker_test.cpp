/*
 * Tests the media worker from both ends: messages go in through a MediaHandle, playerctl and gdbus
 * read the player's state or send it requests over a private session bus, and a Recorder collects
 * events, diagnostic lines and the number of applied messages. The fixture starts one worker for
 * each test, and its apply() waits until the message has been handled, so what is read next
 * reflects it. Tests of failed starts and of the worker's end run media_thread_main on a thread
 * they can join. The last test calls on_media_control_event directly and needs no bus.
 */
#include "media/cover_file.h"
#include "media/media_worker.h"
#include "support/process.h"
#include "support/session_bus.h"
#include "support/temp_dir.h"

#include <cmath>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

namespace lumisong {
namespace {

using Events = std::vector<std::pair<std::string, std::string>>;

// What the worker gives back: events, diagnostic lines, applied messages.
class Recorder {
public:
    // The callback runs on the worker's thread while the test reads from its own, hence the lock.
    // It does not signal m_changed, because wait_applied waits for the message count and not for
    // events.
    MediaEventSink sink() {
        return [this](const std::string& event, const std::string& payload) {
            std::lock_guard lock(m_mutex);
            m_events.emplace_back(event, payload);
        };
    }
    MediaWorkerOptions options(const std::string& bus_address,
                               const std::filesystem::path& art_folder) {
        MediaWorkerOptions options;
        options.bus_address = bus_address;
        options.art_folder = art_folder;
        options.diagnostics = [this](std::string_view line) {
            {
                std::lock_guard lock(m_mutex);
                m_lines.emplace_back(line);
            }
            m_changed.notify_all();
        };
        // The worker reports a failed update before it calls this. Once wait_applied has seen the
        // message counted, its diagnostic line is therefore already in m_lines.
        options.after_message = [this] {
            {
                std::lock_guard lock(m_mutex);
                ++m_applied;
            }
            m_changed.notify_all();
        };
        return options;
    }
    std::size_t applied() {
        std::lock_guard lock(m_mutex);
        return m_applied;
    }
    // Compares with >=, so a count reached before the call returns at once. Gives false if the
    // count is not reached within 30 seconds.
    bool wait_applied(std::size_t count) {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(30),
                                  [&] { return m_applied >= count; });
    }
    // Empties the list as it reads it, so each check sees only the events raised since the one
    // before.
    Events take_events() {
        std::lock_guard lock(m_mutex);
        return std::exchange(m_events, {});
    }
    std::vector<std::string> lines() {
        std::lock_guard lock(m_mutex);
        return m_lines;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    Events m_events;
    std::vector<std::string> m_lines;
    std::size_t m_applied = 0;
};

// The values are title, artist, album, no cover address, length and position in seconds. can_move
// keeps its default of true.
MediaUpdate track(bool playing = false) {
    return MediaUpdate{NowPlaying{"T", "A", "B", std::nullopt, 200, 10}, playing};
}

class MediaWorkerTest : public ::testing::Test {
protected:
    // Success here means only that the thread was started. A worker that could not reach the bus
    // would show up later, as a timeout in apply().
    void SetUp() override {
        auto handle = spawn_media_thread(m_recorder.sink(), std::nullopt,
                                         m_recorder.options(m_bus.address(), m_art.path()));
        ASSERT_TRUE(handle) << handle.error().text;
        m_media = std::move(*handle);
    }

    // Sends and waits until the worker has applied it.
    void apply(MediaMessage message) {
        // The count is read before sending, so a worker that is quicker than this thread is not
        // missed. This works only while no earlier message is still waiting: otherwise that one
        // could satisfy before + 1. The assertion leaves only this helper, and the test body goes
        // on.
        std::size_t before = m_recorder.applied();
        send_media(m_media, std::move(message));
        ASSERT_TRUE(m_recorder.wait_applied(before + 1));
    }

    testing::ProcessOutput playerctl(std::vector<std::string> args) {
        args.insert(args.begin(), {"playerctl", "-p", "lumisong"});
        return testing::run_process(args, m_bus.environment());
    }
    // playerctl ends its output with a line break, which is why the expected texts end in "\n".
    std::string shown(const std::string& format) {
        auto out = playerctl({"metadata", "--format", format});
        EXPECT_EQ(out.exit_code, 0) << out.err;
        return out.out;
    }

    testing::PrivateSessionBus m_bus;
    testing::TempDir m_art{"lumisong-art"};
    Recorder m_recorder;
    MediaHandle m_media;
};

TEST_F(MediaWorkerTest, ShowsTheTrackItsStateAndPosition) {
    apply(track(true));
    EXPECT_EQ(shown("{{title}}|{{artist}}|{{album}}|{{mpris:length}}"), "T|A|B|200000000\n");
    EXPECT_EQ(playerctl({"status"}).out, "Playing\n");
    // While playing the position runs on from the published one.
    double first = std::stod(playerctl({"position"}).out);
    double second = std::stod(playerctl({"position"}).out);
    EXPECT_GE(first, 10.0);
    EXPECT_GE(second, first);
    EXPECT_LE(second, 200.0);
    EXPECT_TRUE(testing::has_thread_named("lumisong-media"));

    // A paused position stands still, so it can be compared exactly, unlike the running one above.
    apply(track(false));
    EXPECT_EQ(playerctl({"status"}).out, "Paused\n");
    EXPECT_EQ(playerctl({"position"}).out, "10.000000\n");
}

// Lengths of 0 and -3 fail the worker's `> 0` check and are never set. A length of 1e300 seconds
// is 1e306 microseconds, far beyond 2^63, so the largest 64-bit value is published.
TEST_F(MediaWorkerTest, EdgesOfAnUpdate) {
    // A cached cover's file name joins its id and its size. al-7 exists in the requested size 512,
    // al-8 only in 300, and al-9 not at all.
    std::ofstream(m_art / "al-7_512") << "cover bytes";
    std::ofstream(m_art / "al-8_300") << "thumbnail bytes";
    struct Case {
        const char* name;
        MediaUpdate update;
        std::string format;
        std::string expected;
    } cases[] = {
        {"unknown length leaves it out",
         {NowPlaying{"T", "A", "B", std::nullopt, 0, 10}, false},
         "{{mpris:length}}|{{title}}",
         "|T\n"},
        {"negative length leaves it out",
         {NowPlaying{"T", "A", "B", std::nullopt, -3, 10}, false},
         "{{mpris:length}}",
         "\n"},
        {"huge length saturates",
         {NowPlaying{"T", "A", "B", std::nullopt, 1e300, 10}, false},
         "{{mpris:length}}",
         "9223372036854775807\n"},
        {"empty texts stay",
         {NowPlaying{"", "", "", std::nullopt, 10, 0}, false},
         "{{title}}|{{artist}}|{{album}}",
         "||\n"},
        {"no cover", track(), "{{mpris:artUrl}}", "\n"},
        {"cover not in the cache",
         {NowPlaying{"T", "A", "B",
                     "https://h/rest/getCoverArt?u=demo&t=secret&s=salt&id=al-9&size=512", 10, 0},
          false},
         "{{mpris:artUrl}}",
         "\n"},
        {"cached cover as a local file",
         {NowPlaying{"T", "A", "B",
                     "https://h/rest/getCoverArt?u=demo&t=secret&s=salt&id=al-7&size=512", 10, 0},
          false},
         "{{mpris:artUrl}}",
         file_url(m_art / "al-7_512") + "\n"},
        {"the page's thumbnail when that size is missing",
         {NowPlaying{"T", "A", "B",
                     "https://h/rest/getCoverArt?u=demo&t=secret&s=salt&id=al-8&size=512", 10, 0},
          false},
         "{{mpris:artUrl}}",
         file_url(m_art / "al-8_300") + "\n"},
    };
    // The cases run against one player, each update replacing the one before. SCOPED_TRACE puts
    // the case's name into a failure message.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        apply(c.update);
        EXPECT_EQ(shown(c.format), c.expected);
    }
    // NaN fails `> 0` just as the negative values do, so all three are published as position 0.
    for (double position : {-0.5, -1e300, std::nan("")}) {
        SCOPED_TRACE(position);
        apply(MediaUpdate{NowPlaying{"T", "A", "B", std::nullopt, 200, position}, false});
        EXPECT_EQ(playerctl({"position"}).out, "0.000000\n");
    }
    // None of these edges counts as a failed update; even a cover missing from the cache is left
    // out without a diagnostic line.
    EXPECT_TRUE(m_recorder.lines().empty());
}

TEST_F(MediaWorkerTest, ClearStopsAndKeepsTheLastTrack) {
    apply(track(true));
    apply(MediaClear{});
    EXPECT_EQ(playerctl({"status"}).out, "Stopped\n");
    EXPECT_EQ(shown("{{title}}|{{artist}}|{{album}}"), "T|A|B\n");
}

// Both messages are sent without waiting in between, so they may be queued together. Had they been
// applied in the other order, the player would end up showing "First", playing.
TEST_F(MediaWorkerTest, UpdatesApplyInOrderAndTheLastOneStays) {
    send_media(m_media, MediaUpdate{NowPlaying{"First", "A", "B", std::nullopt, 100, 1}, true});
    send_media(m_media, MediaUpdate{NowPlaying{"Second", "C", "D", std::nullopt, 50, 7}, false});
    ASSERT_TRUE(m_recorder.wait_applied(2));
    EXPECT_EQ(shown("{{title}}|{{artist}}|{{album}}|{{mpris:length}}"), "Second|C|D|50000000\n");
    EXPECT_EQ(playerctl({"status"}).out, "Paused\n");
    EXPECT_EQ(playerctl({"position"}).out, "7.000000\n");
}

TEST_F(MediaWorkerTest, EachButtonRaisesItsEventOnce) {
    apply(track());
    struct Case {
        const char* command;
        const char* payload;
    } cases[] = {{"play-pause", "\"toggle\""}, {"play", "\"play\""}, {"pause", "\"pause\""},
                 {"stop", "\"stop\""},         {"next", "\"next\""}, {"previous", "\"previous\""}};
    // Comparing the whole list catches a second event as well as a wrong one. The handler only
    // raises events, so the worker sends no new state between the presses.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        auto out = playerctl({c.command});
        EXPECT_EQ(out.exit_code, 0) << out.err;
        // The handler runs before the call is answered.
        EXPECT_EQ(m_recorder.take_events(), (Events{{"media-control", c.payload}}));
    }
}

TEST_F(MediaWorkerTest, PositionRequestsRaiseSeeks) {
    apply(track()); // paused at 10 s of 200 s
    EXPECT_EQ(playerctl({"position", "83.25"}).exit_code, 0);
    EXPECT_EQ(m_recorder.take_events(), (Events{{"media-seek", "83.25"}}));
    // An offset counts from the published 10 s, not from the 83.25 s asked for before, since a
    // request alone publishes no new position: 10 + 5 = 15.
    EXPECT_EQ(playerctl({"position", "5+"}).exit_code, 0);
    EXPECT_EQ(m_recorder.take_events(), (Events{{"media-seek", "15.0"}}));
    // 10 - 30 would be -20, and the seek arrives as 0.
    EXPECT_EQ(playerctl({"position", "30-"}).exit_code, 0);
    EXPECT_EQ(m_recorder.take_events(), (Events{{"media-seek", "0.0"}}));
    // 10 + 500 would be 510, and the seek arrives as the track's length, 200.
    EXPECT_EQ(playerctl({"position", "500+"}).exit_code, 0);
    EXPECT_EQ(m_recorder.take_events(), (Events{{"media-seek", "200.0"}}));

    // gdbus lets the test choose the track id and the exact microseconds. The "--" ends the
    // options, so that "-1" is taken as a value.
    auto set_position = [&](const std::string& track_id, const std::string& micros) {
        return testing::run_process(
            {"gdbus", "call", "--session", "--dest", "org.mpris.MediaPlayer2.lumisong",
             "--object-path", "/org/mpris/MediaPlayer2", "--method",
             "org.mpris.MediaPlayer2.Player.SetPosition", "--", track_id, micros},
            m_bus.environment());
    };
    std::string current = shown("{{mpris:trackid}}");
    // Drops playerctl's line break, which is not part of the track id.
    current.pop_back();
    EXPECT_EQ(set_position(current, "1500000").exit_code, 0);
    EXPECT_EQ(m_recorder.take_events(), (Events{{"media-seek", "1.5"}}));
    // Another track, a negative place, beyond the end: ignored.
    for (auto [id, micros] : {std::pair{std::string("/dev/ferncroft/lumisong/track/99"), "1000000"},
                              std::pair{current, "-1"}, std::pair{current, "200000001"}})
        EXPECT_EQ(set_position(id, micros).exit_code, 0);
    // Each of the three calls was answered without an error, so only the missing event shows that
    // the request was ignored. 200000001 is one microsecond past the 200 s length.
    EXPECT_TRUE(m_recorder.take_events().empty());
}

TEST_F(MediaWorkerTest, ATrackThatOnlyPausesAndPlaysOffersNothingElse) {
    // Gives one digit for each property in the order listed, 1 where the reply contains "true".
    // "11000" thus means play and pause only.
    auto offered = [&] {
        std::string flags;
        for (const char* name : {"CanPlay", "CanPause", "CanGoNext", "CanGoPrevious", "CanSeek"}) {
            auto out = testing::run_process(
                {"gdbus", "call", "--session", "--dest", "org.mpris.MediaPlayer2.lumisong",
                 "--object-path", "/org/mpris/MediaPlayer2", "--method",
                 "org.freedesktop.DBus.Properties.Get", "org.mpris.MediaPlayer2.Player", name},
                m_bus.environment());
            EXPECT_EQ(out.exit_code, 0) << out.err;
            flags += out.out.find("true") != std::string::npos ? '1' : '0';
        }
        return flags;
    };
    MediaUpdate only_pause = track(true);
    only_pause.can_move = false;
    apply(only_pause);
    EXPECT_EQ(offered(), "11000");
    for (std::vector<std::string> args : {std::vector<std::string>{"next"},
                                          {"previous"},
                                          {"position", "83.25"},
                                          {"position", "5+"}})
        (void)playerctl(args);
    // The exit codes above are left unchecked, because what counts is that no event came through.
    EXPECT_TRUE(m_recorder.take_events().empty());
    EXPECT_EQ(playerctl({"play-pause"}).exit_code, 0);
    EXPECT_EQ(m_recorder.take_events(), (Events{{"media-control", "\"toggle\""}}));

    // can_move is true again here, which shows that the flags follow each update and are not fixed
    // by the first one.
    apply(track(true));
    EXPECT_EQ(offered(), "11111");
    EXPECT_EQ(playerctl({"next"}).exit_code, 0);
    EXPECT_EQ(m_recorder.take_events(), (Events{{"media-control", "\"next\""}}));
}

TEST_F(MediaWorkerTest, OtherRequestsReachNobody) {
    apply(track());
    for (std::vector<std::string> args : {std::vector<std::string>{"volume", "0.5"},
                                          {"loop", "Track"},
                                          {"shuffle", "On"},
                                          {"open", "file:///tmp/x.mp3"}})
        (void)playerctl(args);
    EXPECT_TRUE(m_recorder.take_events().empty());
    auto raise = testing::run_process(
        {"gdbus", "call", "--session", "--dest", "org.mpris.MediaPlayer2.lumisong", "--object-path",
         "/org/mpris/MediaPlayer2", "--method", "org.mpris.MediaPlayer2.Raise"},
        m_bus.environment());
    // Raise has to be answered without an error even though it leads to no event.
    EXPECT_EQ(raise.exit_code, 0) << raise.err;
    EXPECT_TRUE(m_recorder.take_events().empty());
}

TEST_F(MediaWorkerTest, ALostBusCostsOneLinePerMessageAndTheWorkerGoesOn) {
    apply(track());
    m_bus.kill();
    // The connection learns of the loss on its own thread; until then a
    // message may still seem to go out.
    auto update = track();
    // The address carries a recognisable word, so the check at the end can tell whether any part
    // of it reached a diagnostic line.
    update.art_url = "https://h/rest/getCoverArt?u=demo&t=secrettoken&s=salt&id=al-1&size=512";
    auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Repeats the update until the first failure is reported, for at most about 20 seconds.
    // apply() still returns after a failure, because failed messages are counted too.
    while (m_recorder.lines().empty() && std::chrono::steady_clock::now() < give_up) {
        apply(update);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // The loop gave at least one line. This message must add another, which proves that the worker
    // kept going after the first failure.
    apply(MediaClear{});
    auto lines = m_recorder.lines();
    ASSERT_GE(lines.size(), 2u);
    for (const auto& line : lines) {
        EXPECT_EQ(line.rfind("media: update failed: ", 0), 0u) << line;
        EXPECT_EQ(line.find("secret"), std::string::npos) << line;
    }
}

TEST(MediaWorker, NoBusMeansOneLineAndEveryLaterMessageIsDropped) {
    Recorder recorder;
    testing::TempDir art{"lumisong-art"};
    auto queue = std::make_shared<detail::MediaQueue>();
    // The address names a socket that does not exist in a fresh folder, so the controls cannot be
    // created.
    std::thread worker(media_thread_main, queue, recorder.sink(), std::nullopt,
                       recorder.options("unix:path=" + (art / "no-bus").native(), art.path()));
    worker.join();
    auto lines = recorder.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("media: OS media controls unavailable: ", 0), 0u) << lines[0];
    // The worker has ended by now and closed the queue, so the message sent below must vanish
    // instead of staying in the channel.
    MediaHandle handle(queue);
    send_media(handle, track());
    EXPECT_FALSE(queue->messages.try_receive());
}

TEST(MediaWorker, ASecondPlayerTakesAnInstanceName) {
    testing::PrivateSessionBus bus;
    testing::TempDir art{"lumisong-art"};
    Recorder first, second, third;
    // Holding the handles keeps both workers running, and so both names taken, until the end of
    // the test.
    std::vector<MediaHandle> handles;
    for (Recorder* recorder : {&first, &second}) {
        auto handle = spawn_media_thread(recorder->sink(), std::nullopt,
                                         recorder->options(bus.address(), art.path()));
        ASSERT_TRUE(handle);
        send_media(*handle, track());
        // An applied message means this player already owns its name, so the second one is sure to
        // start after the first has taken "lumisong".
        ASSERT_TRUE(recorder->wait_applied(1));
        handles.push_back(std::move(*handle));
    }
    auto listed = testing::run_process({"playerctl", "-l"}, bus.environment());
    EXPECT_EQ(listed.out, "lumisong\nlumisong.instance" + std::to_string(::getpid()) + "\n");

    // Both names are taken now: a third player in this process has none.
    auto queue = std::make_shared<detail::MediaQueue>();
    std::thread worker(media_thread_main, queue, third.sink(), std::nullopt,
                       third.options(bus.address(), art.path()));
    // The join returns because attaching fails and the worker gives up. The instance name is built
    // from the process id, which the second player in this process shares.
    worker.join();
    ASSERT_EQ(third.lines().size(), 1u);
    EXPECT_EQ(third.lines()[0],
              "media: failed to attach handler: cannot own the bus name: another player holds it");
}

TEST(MediaWorker, EndsWithItsLastSenderAfterApplyingEverything) {
    testing::PrivateSessionBus bus;
    testing::TempDir art{"lumisong-art"};
    Recorder recorder;
    // The test's own pointer to the queue is not a sending end: the worker must finish although
    // the test still holds it.
    auto queue = std::make_shared<detail::MediaQueue>();
    std::thread worker(media_thread_main, queue, recorder.sink(), std::nullopt,
                       recorder.options(bus.address(), art.path()));
    {
        // Both handles go at the end of this block, perhaps before the worker first looks at the
        // queue. All three messages must be applied all the same, because the worker drains the
        // queue once more after seeing it closed.
        MediaHandle handle(queue);
        MediaHandle copy = handle;
        send_media(handle, track(true));
        send_media(copy, MediaClear{});
        send_media(handle, track(false));
    }
    worker.join();
    EXPECT_EQ(recorder.applied(), 3u);
    EXPECT_TRUE(queue->messages.closed());
    // The player has left the bus.
    EXPECT_EQ(testing::run_process({"playerctl", "-l"}, bus.environment()).out, "");
}

// The words carry their JSON quotes, while a position is a bare number: 1 nanosecond is 0 whole
// seconds plus 1 / 1e9, written 1e-09. Kind::Other must leave the list empty. In the last call, an
// exception that escaped would fail the test.
TEST(MediaControlEvents, WordsAndSeconds) {
    using Kind = MediaControlEvent::Kind;
    struct Case {
        MediaControlEvent event;
        Events expected;
    } cases[] = {
        {{Kind::Play, {}}, {{"media-control", "\"play\""}}},
        {{Kind::Pause, {}}, {{"media-control", "\"pause\""}}},
        {{Kind::Toggle, {}}, {{"media-control", "\"toggle\""}}},
        {{Kind::Next, {}}, {{"media-control", "\"next\""}}},
        {{Kind::Previous, {}}, {{"media-control", "\"previous\""}}},
        {{Kind::Stop, {}}, {{"media-control", "\"stop\""}}},
        {{Kind::SetPosition, std::chrono::nanoseconds(83'250'000'000)}, {{"media-seek", "83.25"}}},
        {{Kind::SetPosition, std::chrono::nanoseconds(1)}, {{"media-seek", "1e-09"}}},
        {{Kind::Other, {}}, {}},
    };
    for (const auto& c : cases) {
        Events events;
        on_media_control_event(
            [&](const std::string& e, const std::string& p) { events.emplace_back(e, p); },
            c.event);
        EXPECT_EQ(events, c.expected);
    }
    // A sink that throws is not the controls' business.
    on_media_control_event(
        [](const std::string&, const std::string&) { throw std::runtime_error("gone"); },
        {Kind::Play, {}});
}

} // namespace
} // namespace lumisong
