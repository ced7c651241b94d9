#include "audio_out/audio_output_manual.h"
#include "player/audio_engine.h"
#include "support/player_test_support.h"
#include "support/temp_dir.h"

#include <cmath>
#include <condition_variable>
#include <deque>
#include <fcntl.h>
#include <fstream>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

namespace lumisong {
namespace {

using namespace std::chrono_literals;
using platform::AudioFormat;
using platform::ManualAudioOutput;
using testing::decoded_frames;
using testing::fixture_track;

constexpr std::size_t rate = 44100;
// One cycle of the audio thread per 100 ms of playback.
constexpr std::size_t cycle_frames = rate / 10;

PlayerCommand play(const std::string& name, bool fade = false,
                   std::optional<std::chrono::nanoseconds> start = std::nullopt) {
    return PlayerCommand::Play{start, fixture_track(name), fade};
}

PlayerCommand set_next(const std::string& name, bool fade) {
    return PlayerCommand::SetNext{fixture_track(name), fade};
}

std::vector<float> slice(const std::vector<float>& frames, std::size_t first, std::size_t count) {
    return {frames.begin() + static_cast<std::ptrdiff_t>(first * 2),
            frames.begin() + static_cast<std::ptrdiff_t>((first + count) * 2)};
}

bool starts_with(const std::string& text, const std::string& prefix) {
    return text.rfind(prefix, 0) == 0;
}

const char* kind_name(PlayFailureKind kind) {
    switch (kind) {
    case PlayFailureKind::decode:
        return "decode";
    case PlayFailureKind::refused:
        return "refused";
    case PlayFailureKind::auth:
        return "auth";
    case PlayFailureKind::fetch:
        return "fetch";
    }
    return "";
}

// The journal in short ("advance a>c", "failed b decode"), after checking
// that its sequence numbers follow one another.
std::vector<std::string> told(const PlayerStatus& status) {
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < status.events.size(); ++i) {
        const auto& event = status.events[i];
        if (i > 0) {
            EXPECT_EQ(event.seq, status.events[i - 1].seq + 1);
        }
        switch (event.kind) {
        case PlayerEvent::Kind::play:
            lines.push_back("play " + event.id);
            break;
        case PlayerEvent::Kind::advance:
            lines.push_back("advance " + event.from + ">" + event.id);
            break;
        case PlayerEvent::Kind::end:
            lines.push_back("end " + event.id);
            break;
        case PlayerEvent::Kind::failed:
            lines.push_back("failed " + event.id + " " + kind_name(event.failure));
            break;
        case PlayerEvent::Kind::output_failed:
            lines.push_back("outputFailed " + event.reason);
            break;
        case PlayerEvent::Kind::output_back:
            lines.push_back("outputBack");
            break;
        }
    }
    return lines;
}

// The engine driven cycle by cycle on a manual output whose clock is the
// frames pulled: every result is the same on every run.
class AudioEngineTest : public ::testing::Test {
public: // the table cases drive the fixture from lambdas
    // Everything afresh: a table's cases each call it again.
    void SetUp() override {
        m_engine.reset();
        m_output = std::make_shared<ManualAudioOutput>(AudioFormat{rate, 2});
        m_status = std::make_shared<Guarded<PlayerStatus>>();
        m_lines.clear();
        start();
    }

    void start(AudioEngineConfig::TrackOpener opener = {},
               std::chrono::milliseconds seek_limit = 3s, std::chrono::milliseconds open_wait = 10s,
               AudioEngineConfig::LengthMeasure measure = {}) {
        m_engine.reset();
        m_posted = std::make_shared<Posted>();
        AudioEngineConfig config;
        config.output = m_output;
        config.viz_ring = m_ring;
        config.eq = m_eq;
        config.status = m_status;
        config.clock = [output = m_output] {
            return std::chrono::steady_clock::time_point(
                std::chrono::duration_cast<std::chrono::steady_clock::duration>(output->clock()));
        };
        config.diagnostic = [this](const std::string& line) { m_lines.push_back(line); };
        config.open_track = std::move(opener);
        config.measure_length = std::move(measure);
        // The engine's own messages come back through the next cycle
        // without a command, as the audio thread's channel gives them.
        config.post = [posted = m_posted](PlayerCommand command) {
            std::lock_guard lock(posted->mutex);
            posted->commands.push_back(std::move(command));
            posted->arrived.notify_all();
        };
        // Opens and seeks of complete tracks end well within these: each
        // cycle sees its own command's outcome, as a fast machine would.
        config.open_wait = open_wait;
        config.seek_limit = seek_limit;
        m_engine = std::make_unique<AudioEngine>(std::move(config));
    }

    void cycle(std::optional<PlayerCommand> command = std::nullopt) {
        if (!command)
            command = take_posted();
        m_engine->cycle(std::move(command));
    }
    std::optional<PlayerCommand> take_posted(std::chrono::milliseconds wait = 0ms) {
        std::unique_lock lock(m_posted->mutex);
        if (!m_posted->arrived.wait_for(lock, wait, [&] { return !m_posted->commands.empty(); }))
            return std::nullopt;
        auto command = std::move(m_posted->commands.front());
        m_posted->commands.pop_front();
        return command;
    }
    // Runs the cycle of the engine's next own message, once it comes.
    void cycle_posted() {
        auto command = take_posted(10s);
        ASSERT_TRUE(command) << "nothing came back";
        m_engine->cycle(std::move(command));
    }
    PlayerStatus status() const { return m_status->copy(); }
    PlayerStatus counters() const { return testing::counters_of(status()); }
    // What the audio thread sees every 100 ms: that much played, one cycle.
    std::vector<float> step(std::size_t frames = cycle_frames) {
        auto pulled = m_output->pull(frames);
        cycle();
        return pulled;
    }
    // Steps in small pulls until the status shows `done`, leaving the sinks'
    // threads time to open what they are to play.
    void step_until(const std::function<bool(const PlayerStatus&)>& done) {
        for (int i = 0; i < 2000 && !done(status()); ++i) {
            std::this_thread::sleep_for(2ms);
            step(441);
        }
        ASSERT_TRUE(done(status())) << json::to_json_text(status());
    }
    // With a short open wait: cycles until the Play has taken over.
    void play_and_wait(PlayerCommand command) {
        const auto plays = status().plays;
        cycle(std::move(command));
        for (int i = 0; i < 1000 && status().plays == plays; ++i) {
            std::this_thread::sleep_for(5ms);
            cycle();
        }
        ASSERT_EQ(status().plays, plays + 1);
    }

    std::shared_ptr<ManualAudioOutput> m_output;
    std::shared_ptr<VizRing> m_ring = std::make_shared<VizRing>();
    std::shared_ptr<EqSettings> m_eq = std::make_shared<EqSettings>();
    std::shared_ptr<Guarded<PlayerStatus>> m_status;
    std::vector<std::string> m_lines;
    struct Posted {
        std::mutex mutex;
        std::condition_variable arrived;
        std::deque<PlayerCommand> commands; // protected by mutex
    };
    std::shared_ptr<Posted> m_posted;
    std::unique_ptr<AudioEngine> m_engine;
};

TEST_F(AudioEngineTest, CommandsBeforeAnyPlayChangeOnlyTheStoredVolume) {
    cycle(PlayerCommand::Pause{});
    cycle(PlayerCommand::Resume{});
    cycle(PlayerCommand::Seek{5s});
    cycle(PlayerCommand::SetVolume{5.0f});
    EXPECT_EQ(counters(), (PlayerStatus{0.0, true, 0, false, 0, 0, 0, ""}));
    EXPECT_EQ(m_output->open_streams(), 0u);
    cycle(play("tone44s.wav"));
    EXPECT_EQ(m_output->sink_volumes(), std::vector<float>{2.0f});
    EXPECT_TRUE(m_lines.empty());
}

TEST_F(AudioEngineTest, VolumeIsClampedAndStaysForLaterOutputs) {
    cycle(play("tone44s.wav"));
    struct Case {
        const char* name;
        float volume;
        float gain;
    } cases[] = {
        {"above 2", 5.0f, 2.0f},
        {"below 0", -1.0f, 0.0f},
        {"not a number", std::numeric_limits<float>::quiet_NaN(), 0.0f},
        {"infinite", std::numeric_limits<float>::infinity(), 2.0f},
        {"minus infinite", -std::numeric_limits<float>::infinity(), 0.0f},
        {"in range", 0.5f, 0.5f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        cycle(PlayerCommand::SetVolume{c.volume});
        EXPECT_EQ(m_output->sink_volumes(), std::vector<float>{c.gain});
    }
    cycle(play("tone44s.wav"));
    EXPECT_EQ(m_output->sink_volumes(), std::vector<float>{0.5f});
    auto expected = slice(decoded_frames("tone44s.wav"), 0, 100);
    for (float& sample : expected)
        sample *= 0.5f;
    EXPECT_EQ(m_output->pull(100), expected);
}

TEST_F(AudioEngineTest, APlayOfSomethingThatIsNotAudioIsAFailureAndStopsTheTrackBefore) {
    cycle(play("tone44s.wav"));
    step();
    cycle(PlayerCommand::Play{std::nullopt, fixture_track("garbage.bin"), false, "tr-9"});
    ASSERT_EQ(m_lines.size(), 1u);
    EXPECT_TRUE(starts_with(m_lines[0], "audio: decode failed: unrecognized audio format: "))
        << m_lines[0];
    EXPECT_EQ(status().plays, 1u);
    EXPECT_FALSE(status().active);
    EXPECT_EQ(status().play_failures, 1u);
    EXPECT_EQ(status().play_failed_id, "tr-9");
    EXPECT_EQ("audio: decode failed: " + status().play_error, m_lines[0]);
    EXPECT_EQ(m_output->pull(cycle_frames), std::vector<float>(cycle_frames * 2, 0.0f));
}

TEST_F(AudioEngineTest, APlayWithAStartLoadsPausedThere) {
    const auto tone = decoded_frames("tone44s.wav");
    cycle(play("tone44s.wav", false, 500ms));
    EXPECT_EQ(counters(), (PlayerStatus{0.5, true, 0, true, 0, 1, 0, ""}));
    EXPECT_EQ(step(), std::vector<float>(cycle_frames * 2, 0.0f));
    EXPECT_EQ(status().position_secs, 0.5);
    cycle(PlayerCommand::Resume{});
    EXPECT_FALSE(status().paused);
    EXPECT_EQ(step(), slice(tone, rate / 2, cycle_frames));
    EXPECT_DOUBLE_EQ(status().position_secs, 0.6);
}

TEST_F(AudioEngineTest, AStartPastTheEndLoadsTheTrackJustBeforeIt) {
    cycle(play("tone44s.wav", false, std::chrono::nanoseconds::max()));
    EXPECT_DOUBLE_EQ(status().position_secs, 0.9);
    EXPECT_TRUE(m_lines.empty());
}

TEST_F(AudioEngineTest, AFailedRestoreSeekLoadsTheTrackAtItsStartWithItsPosition) {
    // A track whose reading breaks right after the open: ADTS seeks by
    // reading again from the start, which then fails.
    start([](std::unique_ptr<StreamReader> reader) {
        auto decoder = TrackDecoder::open(std::move(reader));
        if (decoder)
            (*decoder)->canceller().cancel();
        return decoder;
    });
    cycle(play("tone.aac", false, 30s));
    ASSERT_EQ(m_lines.size(), 1u);
    EXPECT_TRUE(starts_with(m_lines[0], "audio: restore seek failed: ")) << m_lines[0];
    // Loaded anyway, paused, and the position tells where the track stands.
    EXPECT_EQ(counters(), (PlayerStatus{0.0, true, 0, true, 0, 1, 0, ""}));
}

TEST_F(AudioEngineTest, APlayThatReplacesATrackRaisesPlaysNeverEnded) {
    cycle(play("tone44s.wav"));
    step();
    cycle(play("tone44s.wav"));
    step();
    EXPECT_EQ(counters(), (PlayerStatus{0.1, false, 0, true, 0, 2, 0, ""}));
    EXPECT_EQ(m_output->open_streams(), 1u);
}

TEST_F(AudioEngineTest, ATrackThatPlaysToItsEndIsCountedOnceAndPlaysWhole) {
    const auto tone = decoded_frames("tone44s.wav");
    cycle(play("tone44s.wav"));
    std::vector<float> played;
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(status().ended, 0u);
        auto pulled = step();
        played.insert(played.end(), pulled.begin(), pulled.end());
    }
    EXPECT_EQ(played, tone);
    EXPECT_EQ(counters(), (PlayerStatus{1.0, false, 1, false, 0, 1, 0, ""}));
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(step(), std::vector<float>(cycle_frames * 2, 0.0f));
    EXPECT_EQ(status().ended, 1u);
}

TEST_F(AudioEngineTest, StopEndsTheTrackWithoutCountingItAndResumePlaysNothing) {
    cycle(play("tone44s.wav"));
    cycle(set_next("tone44s.wav", false));
    step();
    cycle(PlayerCommand::Stop{});
    EXPECT_FALSE(status().active);
    cycle(PlayerCommand::Resume{});
    for (int i = 0; i < 15; ++i)
        EXPECT_EQ(step(), std::vector<float>(cycle_frames * 2, 0.0f));
    EXPECT_EQ(status().ended, 0u);
    EXPECT_EQ(status().advanced, 0u);
    EXPECT_EQ(m_output->open_streams(), 1u); // kept as the silent current output
}

TEST_F(AudioEngineTest, ANextTrackWithoutFadeFollowsWithoutAGapSampleForSample) {
    for (const char* format : {"wav", "flac", "mp3", "m4a"}) {
        SCOPED_TRACE(format);
        SetUp();
        const std::string first = std::string("sweep_a.") + format;
        const std::string second = std::string("sweep_b.") + format;
        const auto a = decoded_frames(first);
        const auto b = decoded_frames(second);
        cycle(play(first));
        cycle(set_next(second, false));
        std::vector<float> played;
        std::size_t pulled_frames = 0;
        double position_at_take_over = -1;
        for (int i = 0; i < 30 && status().ended == 0; ++i) {
            const auto before = status();
            auto pulled = step();
            pulled_frames += cycle_frames;
            played.insert(played.end(), pulled.begin(), pulled.end());
            if (before.advanced == 0 && status().advanced == 1) {
                position_at_take_over = status().position_secs;
                EXPECT_EQ(status().ended, 0u);
                EXPECT_NEAR(position_at_take_over,
                            static_cast<double>(pulled_frames - a.size() / 2) / rate, 1e-6);
            }
        }
        EXPECT_GE(position_at_take_over, 0.0);
        EXPECT_EQ(status().advanced, 1u);
        EXPECT_EQ(status().ended, 1u);
        auto expected = a;
        expected.insert(expected.end(), b.begin(), b.end());
        ASSERT_GE(played.size(), expected.size());
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), played.begin()));
        EXPECT_TRUE(std::all_of(played.begin() + static_cast<std::ptrdiff_t>(expected.size()),
                                played.end(), [](float sample) { return sample == 0.0f; }));
    }
}

TEST_F(AudioEngineTest, TheNextTrackIsAppendedOnceTwoSecondsRemainCountingTheStart) {
    // A 40 s track loaded at 30 s: the append comes at a track position of
    // 38 s. The next track does not open, which shows the moment.
    cycle(play("long.wav", false, 30s));
    cycle(set_next("garbage.bin", false));
    cycle(PlayerCommand::Resume{});
    double position_at_append = -1;
    for (int i = 0; i < 100 && position_at_append < 0; ++i) {
        step();
        if (!m_lines.empty())
            position_at_append = status().position_secs;
    }
    EXPECT_DOUBLE_EQ(position_at_append, 38.0);
    ASSERT_EQ(m_lines.size(), 1u);
    EXPECT_TRUE(starts_with(m_lines[0], "audio: decode failed: ")) << m_lines[0];
}

TEST_F(AudioEngineTest, ACrossFadeStartsWhen1Point2SecondsRemainAndRampsOver1Point2Seconds) {
    const auto old_track = decoded_frames("long.wav");
    const auto& new_track = old_track; // from its start, and long enough to outlast the fade
    const float volume = 0.8f;
    cycle(PlayerCommand::SetVolume{volume});
    cycle(play("long.wav", false, 37s));
    cycle(set_next("long.wav", true));
    cycle(PlayerCommand::Resume{});
    int steps = 0;
    while (status().advanced == 0 && steps < 30) {
        step();
        ++steps;
    }
    // 37 s + 1.8 s played: 1.2 s of the 40 s remain.
    EXPECT_EQ(steps, 18);
    EXPECT_EQ(status().position_secs, 0.0);
    EXPECT_EQ(status().ended, 0u);
    EXPECT_EQ(m_output->open_streams(), 2u);
    EXPECT_EQ(m_output->sink_volumes(), (std::vector<float>{volume, 0.0f}));

    const std::size_t old_from = 37 * rate + 18 * cycle_frames;
    const std::size_t fade_frames = rate * 12 / 10;
    for (int k = 1; k < 12; ++k) {
        SCOPED_TRACE(k);
        auto pulled = step();
        const float t = (static_cast<float>(k) * 0.1f) / 1.2f;
        EXPECT_NEAR(m_output->sink_volumes()[0], (1.0f - t) * volume, 1e-6f);
        EXPECT_NEAR(m_output->sink_volumes()[1], t * volume, 1e-6f);
        // Both gains move frame by frame, in a straight line: no steps
        // from one cycle to the next.
        const auto first = static_cast<std::size_t>(k - 1) * cycle_frames;
        const auto a = slice(old_track, old_from + first, cycle_frames);
        const auto b = slice(new_track, first, cycle_frames);
        for (std::size_t i = 0; i < pulled.size(); ++i) {
            const float in =
                static_cast<float>(first + i / 2) / static_cast<float>(fade_frames) * volume;
            ASSERT_NEAR(pulled[i], (volume - in) * a[i] + in * b[i], 1e-6f) << i;
        }
    }
    step();
    EXPECT_EQ(m_output->open_streams(), 1u);
    EXPECT_EQ(m_output->sink_volumes(), std::vector<float>{volume});
    EXPECT_EQ(status().advanced, 1u);
    EXPECT_EQ(status().ended, 0u);
    EXPECT_DOUBLE_EQ(status().position_secs, 1.2);
}

TEST_F(AudioEngineTest, AShortTrackBetweenTwoLongOnesFadesInAndOutByHalfItsLength) {
    // 0.83 s between two 40 s tracks: each fade lasts 0.415 s.
    cycle(play("long.wav", false, 37s));
    cycle(set_next("sweep_a.wav", true));
    cycle(PlayerCommand::Resume{});
    int steps = 0;
    while (status().advanced == 0 && steps < 40) {
        step();
        ++steps;
    }
    // 37 s + 2.6 s played: the first cycle with at most 0.415 s left.
    EXPECT_EQ(steps, 26);
    EXPECT_EQ(m_output->sink_volumes(), (std::vector<float>{1.0f, 0.0f}));
    cycle(set_next("long.wav", true));
    steps = 0;
    while (status().advanced == 1 && steps < 20) {
        step();
        ++steps;
    }
    // It came in whole, and goes from full gain at half its length.
    EXPECT_EQ(steps, 5);
    EXPECT_EQ(status().advanced, 2u);
    EXPECT_EQ(m_output->sink_volumes(), (std::vector<float>{1.0f, 0.0f}));
    for (int i = 0; i < 6; ++i)
        step();
    EXPECT_EQ(m_output->open_streams(), 1u);
    EXPECT_EQ(m_output->sink_volumes(), std::vector<float>{1.0f});
    EXPECT_EQ(status().ended, 0u);
    EXPECT_TRUE(status().active);
    EXPECT_TRUE(m_lines.empty());
}

TEST_F(AudioEngineTest, AFadeThatStartsWhileAnotherRunsLeavesItToRunToItsEnd) {
    // A play fades into a 0.83 s track for 1.2 s; that track's own fade
    // is due at half its length, while the first still runs.
    cycle(play("long.wav"));
    step();
    cycle(play("sweep_a.wav", true));
    cycle(set_next("long.wav", true));
    int steps = 0;
    while (status().advanced == 0 && steps < 12) {
        step();
        ++steps;
    }
    EXPECT_EQ(steps, 5);
    ASSERT_EQ(status().advanced, 1u);
    // The first fade's outgoing track fades on; the short one fades out
    // from the gain it had reached, the next one comes in.
    EXPECT_EQ(m_output->open_streams(), 3u);
    const auto volumes = m_output->sink_volumes();
    ASSERT_EQ(volumes.size(), 3u);
    EXPECT_NEAR(volumes[0], 1.0f - 0.5f / 1.2f, 1e-5f);
    EXPECT_NEAR(volumes[1], 0.5f / 1.2f, 1e-5f);
    EXPECT_EQ(volumes[2], 0.0f);
    for (int i = 0; i < 8; ++i)
        step();
    EXPECT_EQ(m_output->sink_volumes(), std::vector<float>{1.0f});
    EXPECT_EQ(status().ended, 0u);
    EXPECT_TRUE(status().active);
}

TEST_F(AudioEngineTest, APausedTrackNearItsEndWaitsForResumeToCrossFade) {
    cycle(play("long.wav", false, 39s)); // loaded paused, 1 s left
    cycle(set_next("long.wav", true));
    for (int i = 0; i < 5; ++i)
        step();
    EXPECT_EQ(status().advanced, 0u);
    cycle(PlayerCommand::Resume{});
    EXPECT_EQ(status().advanced, 1u);
    EXPECT_EQ(m_output->open_streams(), 2u);
}

TEST_F(AudioEngineTest, APausedTrackNearItsEndStillGetsItsAppend) {
    cycle(play("long.wav", false, 39s));
    cycle(set_next("garbage.bin", false));
    ASSERT_EQ(m_lines.size(), 1u);
    EXPECT_TRUE(starts_with(m_lines[0], "audio: decode failed: ")) << m_lines[0];
}

TEST_F(AudioEngineTest, ClearNextAfterTheAppendWithdrawsATrackNotYetHeard) {
    cycle(play("tone44s.wav"));
    cycle(set_next("tone44s.wav", false)); // 1 s long: appended at once
    cycle(PlayerCommand::ClearNext{});
    for (int i = 0; i < 12; ++i)
        step();
    EXPECT_EQ(status().advanced, 0u);
    EXPECT_EQ(status().ended, 1u);
    EXPECT_FALSE(status().active);
    EXPECT_EQ(step(), std::vector<float>(cycle_frames * 2, 0.0f));
}

TEST_F(AudioEngineTest, APlayWithFadeCrossFadesOnlyFromAPlayingTrack) {
    struct Case {
        const char* name;
        std::function<void(AudioEngineTest&)> before;
        std::size_t streams;
        std::vector<float> volumes;
        std::uint32_t ended = 0;
    } cases[] = {
        {"playing",
         [](AudioEngineTest& t) {
             t.cycle(play("long.wav"));
             t.step();
         },
         2,
         {1.0f, 0.0f}},
        {"paused",
         [](AudioEngineTest& t) {
             t.cycle(play("long.wav"));
             t.cycle(PlayerCommand::Pause{});
         },
         1,
         {1.0f}},
        {"ended",
         [](AudioEngineTest& t) {
             t.cycle(play("short50ms.wav"));
             t.step();
         },
         1,
         {1.0f},
         1},
        {"during a cross-fade: the fading track fades on from where it stands",
         [](AudioEngineTest& t) {
             t.cycle(play("long.wav"));
             t.step();
             t.cycle(play("long.wav", true));
             t.step();
         },
         3,
         {11.0f / 12, 1.0f / 12, 0.0f}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        c.before(*this);
        const auto plays = status().plays;
        cycle(play("tone44s.wav", true));
        EXPECT_EQ(status().plays, plays + 1);
        EXPECT_EQ(m_output->open_streams(), c.streams);
        auto volumes = m_output->sink_volumes();
        ASSERT_EQ(volumes.size(), c.volumes.size());
        for (std::size_t i = 0; i < volumes.size(); ++i)
            EXPECT_FLOAT_EQ(volumes[i], c.volumes[i]) << i;
        EXPECT_EQ(status().ended, c.ended);
    }
}

TEST_F(AudioEngineTest, TheVisualiserHearsOnlyTheTrackThatCameIn) {
    // The new track's mono mix, as its source writes it into the ring.
    const auto sweep = decoded_frames("sweep_a.wav");
    std::vector<float> mono;
    for (std::size_t i = 0; i + 1 < sweep.size(); i += 2)
        mono.push_back((sweep[i] * 32768.0f + sweep[i + 1] * 32768.0f) / (2.0f * 32768.0f));
    cycle(play("long.wav"));
    step();
    cycle(play("sweep_a.wav", true)); // the old track fades out, still playing
    for (int i = 0; i < 5; ++i)
        step();
    ASSERT_EQ(m_output->open_streams(), 2u);
    const auto ring = m_ring->samples();
    ASSERT_EQ(ring.size(), 4096u);
    const auto at = std::search(mono.begin(), mono.end(), ring.begin(), ring.end());
    EXPECT_NE(at, mono.end()) << "the ring holds samples of the fading track";
}

TEST_F(AudioEngineTest, ANextTrackThatFailsAtTheAdvanceLetsTheCurrentOnePlayOut) {
    cycle(play("tone44s.wav"));
    cycle(set_next("garbage.bin", true)); // 1 s long: the fade is due at 0.5 s
    for (int i = 0; i < 5; ++i)
        step();
    ASSERT_EQ(m_lines.size(), 1u);
    EXPECT_TRUE(starts_with(m_lines[0], "audio: decode failed: ")) << m_lines[0];
    for (int i = 0; i < 6; ++i)
        step();
    EXPECT_EQ(counters(),
              (PlayerStatus{1.0, false, 1, false, 0, 1, 0, "", 1,
                            m_lines[0].substr(std::string("audio: decode failed: ").size()), ""}));
}

TEST_F(AudioEngineTest, ALengthNotStatedLimitsNothingUntilTheTrackHasArrivedThenEndsOnTime) {
    // 40 s of MP3 without an info tag, every byte there but its size not yet
    // known (a transcoded stream still downloading).
    const auto bytes = testing::fixture_bytes("long_notag.mp3");
    const auto decoded = decoded_frames("long_notag.mp3");
    struct Case {
        const char* name;
        std::function<void(AudioEngineTest&, std::shared_ptr<StreamBuffer>)> arrive;
    } cases[] = {
        {"by a play",
         [](AudioEngineTest& t, std::shared_ptr<StreamBuffer> track) {
             t.cycle(PlayerCommand::Play{std::nullopt, std::move(track), false});
         }},
        {"by a gapless append",
         [](AudioEngineTest& t, std::shared_ptr<StreamBuffer> track) {
             t.cycle(play("tone44s.wav"));
             t.cycle(PlayerCommand::SetNext{std::move(track), false});
             for (int i = 0; i < 12 && t.status().advanced == 0; ++i)
                 t.step();
         }},
        {"by a cross-fade",
         [](AudioEngineTest& t, std::shared_ptr<StreamBuffer> track) {
             t.cycle(play("tone44s.wav"));
             t.cycle(PlayerCommand::SetNext{std::move(track), true});
             for (int i = 0; i < 12 && t.status().advanced == 0; ++i)
                 t.step();
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        auto track = StreamBuffer::create();
        track->push(bytes);
        c.arrive(*this, track);
        // Whatever came before has gone.
        for (int i = 0; i < 6; ++i)
            step();
        ASSERT_EQ(status().plays, 1u);
        ASSERT_EQ(status().ended, 0u);
        ASSERT_EQ(m_output->open_streams(), 1u);
        // A seek lands where asked, not at a length of 0.
        cycle(PlayerCommand::Seek{30s});
        EXPECT_DOUBLE_EQ(status().position_secs, 30.0);
        EXPECT_EQ(m_output->pull(100), slice(decoded, 30 * rate, 100));
        // Near its end, the next track waits: how near is not known yet.
        cycle(set_next("garbage.bin", false));
        cycle(PlayerCommand::Seek{38500ms});
        for (int i = 0; i < 3; ++i)
            step();
        EXPECT_TRUE(m_lines.empty());
        // The whole track is there: its length follows, and the next track
        // is appended (it fails to open, which shows the moment).
        track->finish();
        step();
        cycle_posted();
        ASSERT_EQ(m_lines.size(), 1u);
        EXPECT_TRUE(starts_with(m_lines[0], "audio: decode failed: ")) << m_lines[0];
        EXPECT_EQ(status().ended, 0u);
    }
}

TEST_F(AudioEngineTest, SeekMovesThePositionAlsoWhilePausedAndAfterAStart) {
    const auto tone = decoded_frames("tone44s.wav");
    struct Case {
        const char* name;
        std::optional<std::chrono::nanoseconds> start;
        std::chrono::nanoseconds target;
        double position;
    } cases[] = {
        {"playing", std::nullopt, 420ms, 0.42},
        {"loaded paused at a start", 700ms, 200ms, 0.2},
        {"at the end: 100 ms before it", std::nullopt, 5s, 0.9},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        cycle(play("tone44s.wav", false, c.start));
        step();
        cycle(PlayerCommand::Seek{c.target});
        EXPECT_DOUBLE_EQ(status().position_secs, c.position);
        cycle(PlayerCommand::Resume{});
        const auto frame = static_cast<std::size_t>(std::lround(c.position * rate));
        EXPECT_EQ(m_output->pull(100), slice(tone, frame, 100));
    }
    EXPECT_TRUE(m_lines.empty());
}

TEST_F(AudioEngineTest, ASeekIntoBytesNotYetDownloadedHoldsUpNothingAndLandsWhenTheyCome) {
    const auto bytes = testing::fixture_bytes("long.wav");
    const auto wav = decoded_frames("long.wav");
    auto buffer = StreamBuffer::create();
    buffer->set_total_len(bytes.size());
    buffer->push(std::span(bytes).first(4 * rate * 2 * 2)); // the first 4 s
    start({}, 50ms);
    cycle(PlayerCommand::Play{std::nullopt, buffer, false});
    step();
    const auto before = std::chrono::steady_clock::now();
    cycle(PlayerCommand::Seek{30s});
    // The cycle went on; the status shows where the track is going.
    EXPECT_LT(std::chrono::steady_clock::now() - before, 1s);
    EXPECT_TRUE(m_lines.empty());
    EXPECT_DOUBLE_EQ(status().position_secs, 30.0);
    cycle(PlayerCommand::Pause{});
    EXPECT_TRUE(status().paused);
    cycle(PlayerCommand::Resume{});

    // The download catches up: the seek is applied and the position follows.
    buffer->push(std::span(bytes).subspan(4 * rate * 2 * 2));
    buffer->finish();
    for (int i = 0; i < 2000 && status().position_secs < 30.05; ++i) {
        std::this_thread::sleep_for(5ms);
        step(441);
    }
    EXPECT_TRUE(m_lines.empty());
    EXPECT_NEAR(status().position_secs, 30.05, 0.011);
    EXPECT_EQ(
        m_output->pull(100),
        slice(wav, static_cast<std::size_t>(std::lround(status().position_secs * rate)), 100));
}

// The first bytes of a track whose download then stalls.
std::shared_ptr<StreamBuffer> stalled_track(const std::string& name, std::size_t bytes) {
    auto all = testing::fixture_bytes(name);
    auto buffer = StreamBuffer::create();
    buffer->set_total_len(all.size());
    buffer->push(std::span(all).first(bytes));
    return buffer;
}

TEST_F(AudioEngineTest, APlayWhoseDownloadStallsBeforeItOpensHoldsUpNoCommandAndALaterPlayWins) {
    const auto tone = decoded_frames("tone44s.wav");
    start({}, 50ms, 50ms);
    play_and_wait(play("long.wav"));
    step();
    // Too few bytes to tell the format: the open waits on the sink's thread.
    const auto stalled = stalled_track("long_lame.mp3", 16);
    struct Step {
        const char* name;
        std::optional<PlayerCommand> command;
        PlayerStatus status;
    } steps[] = {
        // The track asked for shows at once, not counted before it plays.
        {"play",
         PlayerCommand::Play{std::nullopt, stalled, false},
         {0.0, false, 0, true, 0, 1, 0, ""}},
        {"pause", PlayerCommand::Pause{}, {0.0, true, 0, true, 0, 1, 0, ""}},
        {"seek", PlayerCommand::Seek{5s}, {5.0, true, 0, true, 0, 1, 0, ""}},
        {"volume", PlayerCommand::SetVolume{0.5f}, {5.0, true, 0, true, 0, 1, 0, ""}},
        {"resume", PlayerCommand::Resume{}, {5.0, false, 0, true, 0, 1, 0, ""}},
    };
    for (auto& s : steps) {
        SCOPED_TRACE(s.name);
        const auto before = std::chrono::steady_clock::now();
        cycle(std::move(s.command));
        EXPECT_LT(std::chrono::steady_clock::now() - before, 1s);
        EXPECT_EQ(counters(), s.status);
    }
    // The newest Play wins: the stalled one is let go.
    play_and_wait(play("tone44s.wav"));
    EXPECT_EQ(counters(), (PlayerStatus{0.0, false, 0, true, 0, 2, 0, ""}));
    EXPECT_EQ(m_output->open_streams(), 1u);
    auto expected = slice(tone, 0, 100);
    for (float& sample : expected)
        sample *= 0.5f;
    EXPECT_EQ(m_output->pull(100), expected);
    EXPECT_TRUE(m_lines.empty());
}

TEST_F(AudioEngineTest, ATrackThatStallsAfterItOpensLetsTheCrossFadeGoOnAndCommandsAnswer) {
    // Its open ends within the Play's cycle, however busy the machine: a
    // Play that takes over later lets what played before fall silent.
    start({}, 50ms, 10s);
    m_output->set_pull_wait_limit(20ms);
    play_and_wait(play("long.wav"));
    step();
    // About 0.5 s of sound, then nothing more arrives.
    play_and_wait(
        PlayerCommand::Play{std::nullopt, stalled_track("long_lame.mp3", 8 * 1024), true});
    std::vector<float> volumes;
    for (int i = 0; i < 10; ++i) {
        auto pulled = step();
        // The old track goes on under its falling gain.
        EXPECT_EQ(m_output->open_streams(), 2u);
        EXPECT_GT(std::abs(pulled[2 * 1000]), 0.0f) << i;
        volumes.push_back(m_output->sink_volumes().at(0));
    }
    EXPECT_TRUE(std::is_sorted(volumes.rbegin(), volumes.rend()));
    EXPECT_LT(volumes.back(), 0.2f);
    const auto before = std::chrono::steady_clock::now();
    cycle(PlayerCommand::Pause{});
    cycle(PlayerCommand::Seek{1s});
    EXPECT_LT(std::chrono::steady_clock::now() - before, 1s);
    EXPECT_TRUE(status().paused);
    EXPECT_DOUBLE_EQ(status().position_secs, 1.0);
    // The fade ends and lets the old track go.
    for (int i = 0; i < 4; ++i)
        step();
    EXPECT_EQ(m_output->open_streams(), 1u);
    EXPECT_TRUE(m_lines.empty());
}

TEST_F(AudioEngineTest, AnEditOfTheNextTrackBeforeItSoundsIsWhatFollows) {
    const auto first = decoded_frames("long.wav");
    const auto x = decoded_frames("sweep_b.wav");
    const auto x_track = fixture_track("sweep_b.wav");
    struct Case {
        const char* name;
        std::chrono::nanoseconds start; // of the 40 s track, loaded paused
        bool fade;
        bool stalled; // the track queued first never opens
        bool remove;  // the edit removes the next track, else it queues X
    } cases[] = {
        {"a new next track before the append", 37s, false, false, false},
        {"a new next track after the append", 38500ms, false, false, false},
        {"the next track removed after the append", 38500ms, false, false, true},
        {"a new next track during the cross-fade's open", 39s, true, true, false},
        {"the next track removed during the cross-fade's open", 39s, true, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        start({}, 3s, 50ms);
        play_and_wait(play("long.wav", false, c.start));
        auto queued = c.stalled ? stalled_track("long_lame.mp3", 16) : fixture_track("sweep_a.wav");
        cycle(PlayerCommand::SetNext{queued, c.fade});
        // A cross-fade looks for its track only while playing.
        if (c.fade)
            cycle(PlayerCommand::Resume{});
        if (c.remove)
            cycle(PlayerCommand::ClearNext{});
        else
            cycle(PlayerCommand::SetNext{x_track, c.fade});
        cycle(PlayerCommand::Resume{});
        std::vector<float> played;
        for (int i = 0; i < 40 && status().advanced == 0 && status().ended == 0; ++i) {
            auto pulled = step();
            played.insert(played.end(), pulled.begin(), pulled.end());
        }
        if (c.remove) {
            EXPECT_EQ(status().advanced, 0u);
            EXPECT_EQ(status().ended, 1u);
            continue;
        }
        ASSERT_EQ(status().advanced, 1u);
        EXPECT_EQ(status().ended, 0u);
        if (!c.fade) {
            // Sample for sample: the first track's rest, then X.
            const auto rest =
                slice(first, static_cast<std::size_t>(c.start.count() / 1'000'000) * rate / 1000,
                      first.size() / 2 -
                          static_cast<std::size_t>(c.start.count() / 1'000'000) * rate / 1000);
            for (int i = 0; i < 3; ++i) {
                auto pulled = step();
                played.insert(played.end(), pulled.begin(), pulled.end());
            }
            ASSERT_GT(played.size(), rest.size());
            EXPECT_TRUE(std::equal(rest.begin(), rest.end(), played.begin()));
            EXPECT_TRUE(std::equal(played.begin() + static_cast<std::ptrdiff_t>(rest.size()),
                                   played.end(), x.begin()));
            continue;
        }
        // The fade ends with X alone, where its position says.
        for (int i = 0; i < 8; ++i)
            step();
        ASSERT_EQ(m_output->open_streams(), 1u);
        const auto at = static_cast<std::size_t>(std::lround(status().position_secs * rate));
        EXPECT_EQ(m_output->pull(100), slice(x, at, 100));
    }
}

TEST_F(AudioEngineTest, OutputFailuresOfAPlayLeaveNothingActive) {
    struct Case {
        const char* name;
        void (ManualAudioOutput::*fail)(std::string);
        const char* line;
    } cases[] = {
        {"device", &ManualAudioOutput::fail_next_open, "audio: no output device: it broke"},
        {"sink", &ManualAudioOutput::fail_next_sink, "audio: failed to create sink: it broke"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        m_lines.clear();
        cycle(play("tone44s.wav"));
        step();
        ((*m_output).*c.fail)("it broke");
        cycle(play("tone44s.wav"));
        EXPECT_EQ(m_lines, std::vector<std::string>{c.line});
        cycle();
        EXPECT_EQ(counters(), (PlayerStatus{0.0, true, 0, false, 0, 1, 1, "it broke"}));
        EXPECT_EQ(m_output->open_streams(), 0u);
        // Nothing to resume; the next Play tries the device again.
        cycle(PlayerCommand::Resume{});
        EXPECT_FALSE(status().active);
        play_and_wait(play("tone44s.wav"));
        step();
        EXPECT_EQ(counters(), (PlayerStatus{0.1, false, 0, true, 0, 2, 1, "it broke"}));
    }
}

TEST_F(AudioEngineTest, ADeviceLostForGoodPausesTheTrackAtItsPlaceAndCountsOnce) {
    play_and_wait(play("tone44s.wav"));
    for (int i = 0; i < 5; ++i)
        step();
    m_output->lose_device("the sound server went away");
    cycle();
    const PlayerStatus lost{0.5, true, 0, true, 0, 1, 1, "the sound server went away"};
    EXPECT_EQ(counters(), lost);
    step();
    step();
    EXPECT_EQ(counters(), lost);
    // A resume plays on from there; a second loss counts again.
    cycle(PlayerCommand::Resume{});
    step();
    EXPECT_EQ(counters(),
              (PlayerStatus{0.6, false, 0, true, 0, 1, 1, "the sound server went away"}));
    m_output->lose_device("again");
    cycle();
    EXPECT_EQ(counters(), (PlayerStatus{0.6, true, 0, true, 0, 1, 2, "again"}));
}

TEST_F(AudioEngineTest, ItIsStillOnlyOnceNoCycleWouldTellMore) {
    // Still, the audio thread runs no cycle until the next command: whatever
    // a cycle would learn by itself must have been learnt by then.
    const auto mp3 = testing::fixture_bytes("long_notag.mp3");
    const auto wav = testing::fixture_bytes("long.wav");
    const auto four_seconds = std::span(wav).first(4 * rate * 2 * 2);
    std::shared_ptr<StreamBuffer> track;
    struct Case {
        const char* name;
        std::function<void(AudioEngineTest&)> reach;
        // Something for a cycle to take up right after.
        bool learning;
        // What lets the rest happen (the device takes the track, the
        // download completes).
        std::function<void(AudioEngineTest&)> arrive;
        std::function<bool(const PlayerStatus&)> shown;
    } cases[] = {
        {"nothing played",
         [](AudioEngineTest& t) { t.cycle(); },
         false,
         {},
         [](const PlayerStatus& s) { return !s.active; }},
        {"a song loaded paused",
         [](AudioEngineTest& t) { t.play_and_wait(play("long.wav", false, 30s)); },
         false,
         {},
         [](const PlayerStatus& s) { return s.position_secs == 30.0 && s.paused; }},
        {"a song that plays", [](AudioEngineTest& t) { t.play_and_wait(play("tone44s.wav")); },
         true, [](AudioEngineTest& t) { t.m_output->pull(rate * 2); },
         [](const PlayerStatus& s) { return s.ended == 1 && !s.active; }},
        {"a Play whose device did not open",
         [](AudioEngineTest& t) {
             t.m_output->fail_next_open("it broke");
             t.cycle(play("tone44s.wav"));
         },
         true,
         {},
         [](const PlayerStatus& s) { return s.output_failures == 1; }},
        {"a device lost just after the status step",
         [](AudioEngineTest& t) {
             t.play_and_wait(play("long.wav"));
             t.step();
             t.m_output->lose_device("the sound server went away");
         },
         true,
         {},
         [](const PlayerStatus& s) {
             return s.output_failures == 1 && s.paused && s.position_secs == 0.1;
         }},
        {"a Play whose download has not begun",
         [&](AudioEngineTest& t) {
             t.start({}, 50ms, 50ms);
             track = StreamBuffer::create();
             t.cycle(PlayerCommand::Play{0s, track, false});
         },
         true,
         [&](AudioEngineTest&) {
             track->push(wav);
             track->finish();
         },
         [](const PlayerStatus& s) { return s.plays == 1 && s.paused; }},
        {"a seek into bytes not yet there, paused",
         [&](AudioEngineTest& t) {
             t.start({}, 50ms, 50ms);
             track = StreamBuffer::create();
             track->set_total_len(wav.size());
             track->push(four_seconds);
             t.play_and_wait(PlayerCommand::Play{0s, track, false});
             t.cycle(PlayerCommand::Seek{30s});
         },
         true,
         [&](AudioEngineTest&) {
             track->push(std::span(wav).subspan(four_seconds.size()));
             track->finish();
         },
         [](const PlayerStatus& s) { return s.position_secs == 30.0 && s.paused; }},
        {"a paused song whose length is learnt once it has arrived",
         [&](AudioEngineTest& t) {
             track = StreamBuffer::create();
             track->push(mp3);
             t.play_and_wait(PlayerCommand::Play{0s, track, false});
         },
         true, [&](AudioEngineTest&) { track->finish(); },
         [](const PlayerStatus& s) { return s.paused; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        c.reach(*this);
        EXPECT_EQ(m_engine->still(), !c.learning);
        if (c.arrive)
            c.arrive(*this);
        for (int i = 0; i < 2000 && !m_engine->still(); ++i) {
            std::this_thread::sleep_for(5ms);
            cycle();
        }
        ASSERT_TRUE(m_engine->still());
        EXPECT_TRUE(c.shown(status())) << json::to_json_text(status());
        // Nothing was left for a cycle to tell.
        const auto shown = status();
        std::this_thread::sleep_for(20ms);
        cycle();
        EXPECT_EQ(status(), shown);
        EXPECT_TRUE(m_engine->still());
    }
    // The length was learnt while awake: a seek past the end lands before it.
    cycle(PlayerCommand::Seek{60s});
    EXPECT_NEAR(status().position_secs, 39.9, 0.05);
}

TEST_F(AudioEngineTest, OutputFailuresAtACrossFadeAdvanceEndTheTrack) {
    struct Case {
        const char* name;
        void (ManualAudioOutput::*fail)(std::string);
        const char* line;
    } cases[] = {
        {"device", &ManualAudioOutput::fail_next_open,
         "audio: fade-advance output failed: it broke"},
        {"sink", &ManualAudioOutput::fail_next_sink, "audio: fade-advance sink failed: it broke"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        m_lines.clear();
        cycle(play("tone44s.wav"));
        ((*m_output).*c.fail)("it broke");
        cycle(set_next("tone44s.wav", true));
        for (int i = 0; i < 5; ++i) // 1 s long: the fade is due at 0.5 s
            step();
        EXPECT_EQ(m_lines, std::vector<std::string>{c.line});
        EXPECT_EQ(counters(), (PlayerStatus{0.0, true, 1, false, 0, 1, 1, "it broke"}));
        // The old track fades out.
        EXPECT_EQ(m_output->open_streams(), 1u);
        for (int i = 0; i < 12; ++i)
            step();
        EXPECT_EQ(m_output->open_streams(), 0u);
        EXPECT_EQ(status().ended, 1u);
    }
}

// The first half of a track, with its whole length announced: its download
// has not ended yet.
std::shared_ptr<StreamBuffer> half_track(const std::string& name) {
    return stalled_track(name, testing::fixture_bytes(name).size() / 2);
}

TEST_F(AudioEngineTest, ASongThatCannotBePlayedCountsAsAFailureNeverAsAnEndOrAnAdvance) {
    // A cached file cut short underneath is as short of bytes as a download
    // that broke off.
    // Revived: cut while it plays, and its download taken up again and
    // completed (the song repeated, say) before the engine looks at its end.
    enum class Kind {
        Undecodable,
        CutWhilePlaying,
        Revived,
        FileCutWhilePlaying,
        FailedBefore,
        NoByte
    };
    enum class Arrival { Play, Append, CrossFade };
    const auto ogg = TrackDecoder::open(std::make_unique<StreamReader>(fixture_track("tone.ogg")));
    ASSERT_FALSE(ogg);
    const std::string ogg_error = ogg.error().text;
    // The fetch's own reason, whatever the decoder made of the bytes.
    const std::string cut_error = "network error: HTTP status server error (502 Bad Gateway)";
    const std::string file_error = "track file read failed";
    constexpr auto decode = PlayFailureKind::decode;
    constexpr auto fetch = PlayFailureKind::fetch;
    struct Case {
        const char* name;
        Kind kind;
        Arrival arrival;
        std::uint32_t plays;
        std::uint32_t advanced;
        std::uint32_t ended;
        std::uint32_t failures;
        std::string error;
        PlayFailureKind failure_kind;
    } cases[] = {
        {"undecodable, by Play", Kind::Undecodable, Arrival::Play, 1, 0, 0, 1, ogg_error, decode},
        {"undecodable, appended", Kind::Undecodable, Arrival::Append, 1, 0, 1, 1, ogg_error,
         decode},
        {"undecodable, by cross-fade", Kind::Undecodable, Arrival::CrossFade, 1, 0, 1, 1, ogg_error,
         decode},
        {"cut while it plays, by Play", Kind::CutWhilePlaying, Arrival::Play, 2, 0, 0, 1, cut_error,
         fetch},
        {"cut while it plays, appended", Kind::CutWhilePlaying, Arrival::Append, 1, 1, 0, 1,
         cut_error, fetch},
        {"cut while it plays, by cross-fade", Kind::CutWhilePlaying, Arrival::CrossFade, 1, 1, 0, 1,
         cut_error, fetch},
        {"revived and completed before the end is looked at, by Play", Kind::Revived, Arrival::Play,
         2, 0, 0, 1, cut_error, fetch},
        {"revived and completed before the end is looked at, appended", Kind::Revived,
         Arrival::Append, 1, 1, 0, 1, cut_error, fetch},
        {"revived and completed before the end is looked at, by cross-fade", Kind::Revived,
         Arrival::CrossFade, 1, 1, 0, 1, cut_error, fetch},
        {"cached file cut while it plays, by Play", Kind::FileCutWhilePlaying, Arrival::Play, 2, 0,
         0, 1, file_error, fetch},
        {"cached file cut while it plays, appended", Kind::FileCutWhilePlaying, Arrival::Append, 1,
         1, 0, 1, file_error, fetch},
        {"cached file cut while it plays, by cross-fade", Kind::FileCutWhilePlaying,
         Arrival::CrossFade, 1, 1, 0, 1, file_error, fetch},
        {"failed before, by Play", Kind::FailedBefore, Arrival::Play, 2, 0, 0, 1, cut_error, fetch},
        {"failed before a byte, by Play", Kind::NoByte, Arrival::Play, 1, 0, 0, 1, cut_error,
         fetch},
        // A failed download is never queued behind the current track.
        {"failed before, next without fade", Kind::FailedBefore, Arrival::Append, 1, 0, 1, 0, "",
         decode},
        {"failed before, next with fade", Kind::FailedBefore, Arrival::CrossFade, 1, 0, 1, 0, "",
         decode},
    };
    const std::vector<float> silence(cycle_frames * 2, 0.0f);
    testing::TempDir cache;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        std::shared_ptr<StreamBuffer> track;
        const auto file = cache / "song";
        switch (c.kind) {
        case Kind::Undecodable:
            track = fixture_track("tone.ogg");
            break;
        case Kind::CutWhilePlaying:
        case Kind::Revived:
        case Kind::FailedBefore:
            track = half_track("tone_lame.mp3");
            break;
        case Kind::FileCutWhilePlaying: {
            // Larger than the decoder reads ahead at its open.
            const auto bytes = testing::fixture_bytes("tone44s.wav");
            std::ofstream(file, std::ios::binary)
                .write(reinterpret_cast<const char*>(bytes.data()),
                       static_cast<std::streamsize>(bytes.size()));
            const int fd = ::open(file.c_str(), O_RDONLY);
            ASSERT_GE(fd, 0);
            track = StreamBuffer::from_file(fd, bytes.size());
            break;
        }
        case Kind::NoByte:
            track = StreamBuffer::create();
            break;
        }
        if (c.kind == Kind::FailedBefore || c.kind == Kind::NoByte)
            track->fail(cut_error);
        // The current track is 1 s long: the append or the fade is due at once.
        cycle(play("tone44s.wav"));
        switch (c.arrival) {
        case Arrival::Play:
            step();
            cycle(PlayerCommand::Play{std::nullopt, track, false, "next"});
            break;
        case Arrival::Append:
            cycle(PlayerCommand::SetNext{track, false, "next"});
            break;
        case Arrival::CrossFade:
            cycle(PlayerCommand::SetNext{track, true, "next"});
            break;
        }
        if (c.kind == Kind::CutWhilePlaying) {
            // The fade out of a 1 s track begins at half its length.
            for (int i = 0; i < 10 && c.arrival == Arrival::CrossFade && status().advanced == 0;
                 ++i)
                step();
            track->fail(cut_error);
        }
        if (c.kind == Kind::Revived) {
            // It comes in whole first, to be cut once it plays.
            for (int i = 0; i < 20 && c.arrival != Arrival::Play && status().advanced == 0; ++i)
                step();
            ASSERT_EQ(status().advanced, c.arrival == Arrival::Play ? 0u : 1u);
            track->fail(cut_error);
            // Played to where its bytes stop, with no cycle between: the
            // output waits for the decoding, which meets the failure.
            m_output->pull(3 * rate);
            const auto mp3 = testing::fixture_bytes("tone_lame.mp3");
            ASSERT_TRUE(track->revive());
            track->push(std::span(mp3).subspan(track->received()));
            track->finish();
            ASSERT_TRUE(track->complete_len());
        }
        if (c.kind == Kind::FileCutWhilePlaying) {
            for (int i = 0; i < 10 && c.arrival == Arrival::CrossFade && status().advanced == 0;
                 ++i)
                step();
            ASSERT_EQ(::truncate(file.c_str(), 88'000), 0);
        }
        // What played before does not go on under the name of the song asked for.
        if (c.kind == Kind::Undecodable && c.arrival == Arrival::Play) {
            EXPECT_EQ(step(), silence);
        }
        for (int i = 0; i < 25; ++i)
            step();
        EXPECT_EQ(step(), silence);
        const auto s = status();
        EXPECT_EQ(s.plays, c.plays);
        EXPECT_EQ(s.advanced, c.advanced);
        EXPECT_EQ(s.ended, c.ended);
        EXPECT_EQ(s.play_failures, c.failures);
        EXPECT_EQ(s.play_error, c.error);
        EXPECT_EQ(s.play_failure_kind, c.failure_kind);
        EXPECT_EQ(s.play_failed_id, c.failures > 0 ? "next" : "");
        EXPECT_FALSE(s.active);
    }
}

TEST_F(AudioEngineTest, AnAppendedSongWhoseOpenFailsAfterTheCurrentOneEndedIsAFailureOnly) {
    m_output->set_pull_wait_limit(20ms);
    // Nothing of it has arrived yet: it opens once the current track is
    // decoded, and its download fails after that track's end.
    auto next = StreamBuffer::create();
    cycle(PlayerCommand::Play{std::nullopt, fixture_track("tone44s.wav"), false, "current"});
    cycle(PlayerCommand::SetNext{next, false, "next"});
    for (int i = 0; i < 15; ++i)
        step();
    // The current track stands at its end while the next one opens.
    EXPECT_DOUBLE_EQ(status().position_secs, 1.0);
    EXPECT_TRUE(status().active);
    EXPECT_EQ(status().advanced, 0u);
    EXPECT_EQ(status().ended, 0u);
    EXPECT_EQ(status().play_failures, 0u);
    next->fail("network error: error sending request");
    for (int i = 0; i < 1000 && status().play_failures == 0; ++i) {
        std::this_thread::sleep_for(5ms);
        step(441);
    }
    step();
    const auto s = status();
    EXPECT_EQ(s.play_failures, 1u);
    EXPECT_EQ(s.play_failed_id, "next");
    EXPECT_EQ(s.play_error, "network error: error sending request");
    EXPECT_EQ(s.play_failure_kind, PlayFailureKind::fetch);
    EXPECT_EQ(s.advanced, 0u);
    EXPECT_EQ(s.ended, 0u);
    EXPECT_FALSE(s.active);
    // The journal tells what the counters leave out: the current song is
    // over, after the next one failed.
    EXPECT_EQ(told(s),
              (std::vector<std::string>{"play current", "failed next fetch", "end current"}));
    EXPECT_EQ(s.song_id, "");
}

TEST_F(AudioEngineTest, PauseOrStopDuringACrossFadeSilencesBothTracksWithinACycle) {
    const std::vector<float> silence(cycle_frames * 2, 0.0f);
    for (const bool pause : {true, false}) {
        SCOPED_TRACE(pause ? "pause" : "stop");
        SetUp();
        cycle(play("long.wav"));
        step();
        cycle(play("long.wav", true));
        step();
        step();
        ASSERT_EQ(m_output->open_streams(), 2u);
        if (pause)
            cycle(PlayerCommand::Pause{});
        else
            cycle(PlayerCommand::Stop{});
        EXPECT_EQ(step(), silence);
        EXPECT_EQ(step(), silence);
        EXPECT_EQ(m_output->open_streams(), 1u);
        if (!pause)
            continue;
        // Resumed, the track that came in plays alone at full volume.
        cycle(PlayerCommand::Resume{});
        EXPECT_EQ(m_output->sink_volumes(), std::vector<float>{1.0f});
        EXPECT_NE(step(), silence);
    }
}

PlayerCommand::Play named_play(const std::string& id, std::shared_ptr<StreamBuffer> track,
                               std::optional<std::chrono::nanoseconds> start = std::nullopt) {
    return PlayerCommand::Play{start, std::move(track), false, id};
}

TEST_F(AudioEngineTest, TheJournalTellsEveryStepInOrderWithTheSongsItConcerns) {
    const auto ogg = testing::fixture_bytes("tone.ogg");
    using Lines = std::vector<std::string>;
    struct Case {
        const char* name;
        std::function<void(AudioEngineTest&)> story;
        Lines told;
    } cases[] = {
        {"a refused next song stepped past, gapless",
         [&](AudioEngineTest& t) {
             t.cycle(named_play("a", fixture_track("long.wav"), 36s));
             t.cycle(PlayerCommand::Resume{});
             t.cycle(PlayerCommand::SetNext{StreamBuffer::from_bytes(ogg), false, "b"});
             // The append at 2 s before the end finds it out; what follows
             // it is queued then, as the feeder does.
             for (int i = 0; i < 30 && t.status().play_failures == 0; ++i)
                 t.step();
             t.cycle(PlayerCommand::SetNext{fixture_track("tone44s.wav"), false, "c"});
             for (int i = 0; i < 60 && t.status().ended == 0; ++i)
                 t.step();
         },
         {"play a", "failed b decode", "advance a>c", "end c"}},
        {"a refused next song stepped past, with the fade",
         [&](AudioEngineTest& t) {
             t.cycle(named_play("a", fixture_track("long.wav"), 36s));
             t.cycle(PlayerCommand::Resume{});
             t.cycle(PlayerCommand::SetNext{StreamBuffer::from_bytes(ogg), true, "b"});
             for (int i = 0; i < 30 && t.status().play_failures == 0; ++i)
                 t.step();
             // Found at its check, while a whole fade is still to come.
             EXPECT_LT(t.status().position_secs, 38.8);
             t.cycle(PlayerCommand::SetNext{fixture_track("tone44s.wav"), true, "c"});
             for (int i = 0; i < 60 && t.status().ended == 0; ++i)
                 t.step();
         },
         {"play a", "failed b decode", "advance a>c", "end c"}},
        {"the current song cut short at a gapless advance",
         [&](AudioEngineTest& t) {
             // Loaded 1.5 s before its end, of which 1 s has arrived when
             // its download breaks off.
             const auto whole = testing::fixture_bytes("long_lame.mp3").size();
             auto cut = stalled_track("long_lame.mp3", whole / 80 * 79);
             t.play_and_wait(named_play("a", cut, 38500ms));
             t.cycle(PlayerCommand::Resume{});
             t.cycle(PlayerCommand::SetNext{fixture_track("tone44s.wav"), false, "c"});
             t.step();
             cut->fail("network error: connection reset");
             for (int i = 0; i < 40 && t.status().ended == 0; ++i)
                 t.step();
         },
         {"play a", "failed a fetch", "advance a>c", "end c"}},
        {"a song cut short, its download taken up again before its end is seen",
         [&](AudioEngineTest& t) {
             // Loaded 1 s before the end of the half that arrived.
             const auto whole = testing::fixture_bytes("long_lame.mp3").size();
             auto cut = stalled_track("long_lame.mp3", whole / 2);
             t.play_and_wait(named_play("a", cut, 19s));
             t.cycle(PlayerCommand::Resume{});
             cut->fail("network error: connection reset");
             // The device plays out what arrived; the reader meets the
             // failure, and a later try of the song takes the buffer up.
             t.m_output->pull(2 * rate);
             ASSERT_TRUE(cut->revive());
             t.cycle();
         },
         {"play a", "failed a fetch"}},
        {"a next song the server refused",
         [&](AudioEngineTest& t) {
             t.cycle(named_play("a", fixture_track("long.wav")));
             auto refused = StreamBuffer::create();
             refused->fail("song not found", FetchFailure::refused, "server error: Song not found");
             t.cycle(PlayerCommand::SetNext{refused, false, "b"});
             t.step();
         },
         {"play a", "failed b refused"}},
        {"a Play whose device did not open, then one that is heard",
         [&](AudioEngineTest& t) {
             t.m_output->fail_next_open("it broke");
             t.cycle(named_play("a", fixture_track("long.wav")));
             t.cycle();
             t.cycle(named_play("a", fixture_track("long.wav")));
             // Loaded, not heard yet.
             EXPECT_EQ(told(t.status()).size(), 2u);
             t.step();
         },
         {"outputFailed it broke", "play a", "outputBack"}},
        {"a device lost, and the song resumed",
         [&](AudioEngineTest& t) {
             t.cycle(named_play("a", fixture_track("long.wav")));
             t.step();
             t.m_output->lose_device("the sound server went away");
             t.step();
             t.step();
             t.cycle(PlayerCommand::Resume{});
             EXPECT_EQ(told(t.status()).size(), 2u);
             t.step();
             t.step();
         },
         {"play a", "outputFailed the sound server went away", "outputBack"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        c.story(*this);
        const auto s = status();
        EXPECT_EQ(told(s), c.told);
        ASSERT_FALSE(s.events.empty());
        EXPECT_EQ(s.events.front().seq, 1u);
    }
}

TEST_F(AudioEngineTest, AFailedSongInTheJournalTellsTheReasonAndTheClientsOwnText) {
    auto refused = StreamBuffer::create();
    refused->fail("song not found", FetchFailure::refused, "server error: Song not found");
    cycle(named_play("a", fixture_track("long.wav")));
    cycle(PlayerCommand::SetNext{refused, false, "b"});
    cycle(named_play("c", fixture_track("tone.ogg")));
    const auto events = status().events;
    ASSERT_EQ(events.size(), 3u);
    PlayerEvent expected{2,
                         PlayerEvent::Kind::failed,
                         "b",
                         "",
                         PlayFailureKind::refused,
                         "song not found",
                         "server error: Song not found"};
    EXPECT_EQ(events[1], expected);
    // The decoder's own words are the reason; there is nothing more to say.
    EXPECT_EQ(events[2].kind, PlayerEvent::Kind::failed);
    EXPECT_EQ(events[2].id, "c");
    EXPECT_EQ(events[2].failure, PlayFailureKind::decode);
    EXPECT_TRUE(starts_with(events[2].reason, "unrecognized audio format: ")) << events[2].reason;
    EXPECT_EQ(events[2].detail, "");
}

TEST_F(AudioEngineTest, TheJournalKeepsThe64NewestAndNeverRepeatsANumber) {
    const auto tone = testing::fixture_bytes("tone44s.wav");
    std::uint64_t newest = 0;
    for (int i = 1; i <= 70; ++i) {
        cycle(named_play("s" + std::to_string(i), StreamBuffer::from_bytes(tone)));
        const auto events = status().events;
        ASSERT_FALSE(events.empty());
        EXPECT_GT(events.back().seq, newest);
        newest = events.back().seq;
    }
    const auto events = status().events;
    ASSERT_EQ(events.size(), PlayerStatus::journal_length);
    EXPECT_EQ(events.front().seq, 7u);
    EXPECT_EQ(events.front().id, "s7");
    EXPECT_EQ(events.back().seq, 70u);
    EXPECT_EQ(events.back().id, "s70");
    told(status()); // one after another
}

TEST_F(AudioEngineTest, TheStatusNamesTheSongHeardOrLoadingAndNoneOnceNothingIs) {
    start({}, 3s, 50ms);
    auto loading = stalled_track("long_lame.mp3", 16);
    struct Step {
        const char* name;
        std::function<void(AudioEngineTest&)> act;
        std::string song_id;
    } steps[] = {
        {"a Play that takes over",
         [](AudioEngineTest& t) { t.play_and_wait(named_play("a", fixture_track("tone44s.wav"))); },
         "a"},
        {"a Play still loading", [&](AudioEngineTest& t) { t.cycle(named_play("b", loading)); },
         "b"},
        {"the next Play takes over",
         [](AudioEngineTest& t) {
             t.play_and_wait(named_play("c", fixture_track("tone44s.wav")));
             t.cycle(PlayerCommand::SetNext{fixture_track("tone44s.wav"), false, "d"});
         },
         "c"},
        {"the gapless advance",
         [](AudioEngineTest& t) {
             t.step_until([](const PlayerStatus& s) { return s.advanced == 1; });
         },
         "d"},
        {"the end",
         [](AudioEngineTest& t) {
             t.step_until([](const PlayerStatus& s) { return s.ended == 1; });
         },
         ""},
        {"a cross-fade's take-over",
         [](AudioEngineTest& t) {
             t.play_and_wait(named_play("e", fixture_track("tone44s.wav")));
             t.cycle(PlayerCommand::SetNext{fixture_track("long.wav"), true, "f"});
             t.step_until([](const PlayerStatus& s) { return s.advanced == 2; });
         },
         "f"},
        {"a Stop", [](AudioEngineTest& t) { t.cycle(PlayerCommand::Stop{}); }, ""},
        {"a Play that fails",
         [](AudioEngineTest& t) {
             t.play_and_wait(named_play("g", fixture_track("tone44s.wav")));
             t.cycle(named_play("h", fixture_track("garbage.bin")));
             t.cycle();
         },
         ""},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.name);
        s.act(*this);
        EXPECT_EQ(status().song_id, s.song_id);
    }
    EXPECT_EQ(told(status()),
              (std::vector<std::string>{"play a", "play c", "advance c>d", "end d", "play e",
                                        "advance e>f", "play g", "failed h decode"}));
}

TEST_F(AudioEngineTest, WhileTheSongAskedForLoadsWhatPlayedBeforeFallsSilentWithinHalfASecond) {
    const std::vector<float> silence(cycle_frames * 2, 0.0f);
    const auto mp3 = testing::fixture_bytes("long_lame.mp3");
    enum class Before { Playing, Paused };
    enum class Meanwhile { Nothing, Pause, Resume };
    struct Case {
        const char* name;
        Before before;
        Meanwhile meanwhile;
        // The old song's gain, cycle by cycle from the Play, while it is heard.
        std::vector<float> gains;
        bool loads_paused;
    } cases[] = {
        {"playing: a short fade",
         Before::Playing,
         Meanwhile::Nothing,
         {1.0f, 2.0f / 3, 1.0f / 3},
         false},
        {"paused: let go at once, and a Resume does not bring it back",
         Before::Paused,
         Meanwhile::Resume,
         {},
         false},
        {"a Pause while loading: silent at once, and the new song loads paused",
         Before::Playing,
         Meanwhile::Pause,
         {1.0f},
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        start({}, 3s, 50ms);
        play_and_wait(named_play("a", fixture_track("long.wav")));
        step();
        if (c.before == Before::Paused)
            cycle(PlayerCommand::Pause{});
        // Too few bytes to tell the format: it loads until they come.
        auto loading = stalled_track("long_lame.mp3", 16);
        cycle(named_play("b", loading));
        std::vector<float> gains;
        if (m_output->open_streams() == 2)
            gains.push_back(m_output->sink_volumes().at(0));
        if (c.meanwhile == Meanwhile::Pause)
            cycle(PlayerCommand::Pause{});
        if (c.meanwhile == Meanwhile::Resume)
            cycle(PlayerCommand::Resume{});
        for (int i = 0; i < 5; ++i) {
            auto pulled = step();
            // 100 ms a cycle: silent from the fourth on.
            if (i >= 3) {
                EXPECT_EQ(pulled, silence) << i;
            }
            if (m_output->open_streams() == 2)
                gains.push_back(m_output->sink_volumes().at(0));
        }
        ASSERT_EQ(gains.size(), c.gains.size());
        for (std::size_t i = 0; i < gains.size(); ++i)
            EXPECT_NEAR(gains[i], c.gains[i], 1e-5f) << i;
        // Meanwhile the status names the new song at its start, not yet
        // counted.
        auto s = status();
        EXPECT_EQ(s.song_id, "b");
        EXPECT_EQ(s.plays, 1u);
        EXPECT_TRUE(s.active);
        EXPECT_EQ(s.position_secs, 0.0);

        loading->push(std::span(mp3).subspan(16));
        loading->finish();
        step_until([](const PlayerStatus& s) { return s.plays == 2; });
        EXPECT_EQ(status().paused, c.loads_paused);
        EXPECT_EQ(m_output->open_streams(), 1u);
        EXPECT_EQ(m_output->sink_volumes(), std::vector<float>{1.0f});
        EXPECT_EQ(step() == silence, c.loads_paused);
    }
}

// `count` stereo frames of a track from frame `first` on, decoded after a seek
// there (exact for PCM): a whole long track takes seconds here.
std::vector<float> decoded_from(const std::shared_ptr<StreamBuffer>& track, std::size_t first,
                                std::size_t count) {
    auto decoder = TrackDecoder::open(std::make_unique<StreamReader>(track));
    EXPECT_TRUE(decoder);
    std::vector<float> out;
    if (!decoder)
        return out;
    EXPECT_TRUE((*decoder)->try_seek(std::chrono::nanoseconds(
        static_cast<std::int64_t>(first) * 1'000'000'000 / static_cast<std::int64_t>(rate))));
    do {
        const auto samples = (*decoder)->samples().subspan((*decoder)->sample_pos());
        for (std::int16_t sample : samples)
            out.push_back(static_cast<float>(sample) / 32768.0f);
    } while (out.size() < count * 2 && (*decoder)->refill());
    out.resize(std::min(out.size(), count * 2));
    return out;
}

// What the test expects to hear of one track from the Play on: its frames
// from `from`, at `gain` falling in a straight line to silence over `fade`
// frames (0: no fade, the full gain), from `starts` frames after the Play.
struct HeardTrack {
    const std::vector<float>* frames;
    std::size_t from = 0;
    float gain = 1.0f;
    std::size_t fade = 0;
    std::size_t starts = 0;
};

float heard_sample(const std::vector<HeardTrack>& tracks, std::size_t frame, std::size_t channel) {
    float sum = 0.0f;
    for (const auto& track : tracks) {
        if (frame < track.starts)
            continue;
        const std::size_t n = frame - track.starts;
        const std::size_t at = (track.from + n) * 2 + channel;
        if (at >= track.frames->size())
            continue;
        float gain = track.gain;
        if (track.fade > 0)
            gain *= n >= track.fade ? 0.0f
                                    : 1.0f - static_cast<float>(n) / static_cast<float>(track.fade);
        sum += gain * (*track.frames)[at];
    }
    return sum;
}

TEST_F(AudioEngineTest, WhatPlayedBeforeALoadingPlayFadesToSilenceFrameByFrameWhateverComes) {
    // Read once: its 7 MB take long to read here. Readers of one buffer never
    // meet.
    const auto long_track = fixture_track("long.wav");
    const auto long_start = decoded_from(long_track, 0, rate);
    const auto long_end = decoded_from(long_track, 37 * rate + 19 * cycle_frames, rate);
    const auto tone = decoded_frames("tone44s.wav");
    const auto new_song = testing::fixture_bytes("tone44s.wav");
    const std::size_t fade = rate * 3 / 10; // 300 ms
    enum class Row { Arrives, Fails, Appended, CrossFade };
    struct Case {
        const char* name;
        Row row;
        std::size_t streams_after; // the loading song's, when it has not failed
    } cases[] = {
        {"the song arrives within the fade", Row::Arrives, 1},
        {"the song fails within the fade", Row::Fails, 0},
        {"a next song appended is never heard", Row::Appended, 1},
        {"a Play during a cross-fade fades both songs from where they stand", Row::CrossFade, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        start({}, 3s, 50ms);
        std::vector<HeardTrack> heard;
        switch (c.row) {
        case Row::Arrives:
        case Row::Fails:
            play_and_wait(named_play("a", long_track));
            step();
            heard.push_back({&long_start, cycle_frames, 1.0f, fade});
            break;
        case Row::Appended:
            // 1 s long: the next song is appended at once, and the old song
            // ends 250 ms into the fade.
            play_and_wait(named_play("a", fixture_track("tone44s.wav")));
            cycle(PlayerCommand::SetNext{fixture_track("sweep_a.wav"), false, "c"});
            for (int i = 0; i < 7; ++i)
                step();
            step(cycle_frames / 2);
            heard.push_back({&tone, cycle_frames * 15 / 2, 1.0f, fade});
            break;
        case Row::CrossFade: {
            play_and_wait(named_play("a", long_track, 37s));
            cycle(PlayerCommand::SetNext{long_track, true, "c"});
            cycle(PlayerCommand::Resume{});
            for (int i = 0; i < 30 && status().advanced == 0; ++i)
                step();
            ASSERT_EQ(status().advanced, 1u);
            step();
            // 100 ms into its 1.2 s cross-fade.
            const auto gains = m_output->sink_volumes();
            ASSERT_EQ(gains.size(), 2u);
            EXPECT_NEAR(gains[0], 11.0f / 12, 1e-5f);
            heard.push_back({&long_end, 0, gains[0], fade});
            heard.push_back({&long_start, cycle_frames, gains[1], fade});
            break;
        }
        }
        // Too few bytes to tell the format: it loads until they come.
        auto loading = stalled_track("tone44s.wav", 16);
        cycle(named_play("b", loading));
        std::vector<float> pulled = step();
        const auto settle = [&](const std::function<bool(const PlayerStatus&)>& done) {
            // Cycles without pulls: the sound stands still meanwhile.
            for (int i = 0; i < 1000 && !done(status()); ++i) {
                std::this_thread::sleep_for(5ms);
                cycle();
            }
            ASSERT_TRUE(done(status()));
        };
        if (c.row == Row::Arrives) {
            loading->push(std::span(new_song).subspan(16));
            loading->finish();
            settle([](const PlayerStatus& s) { return s.plays == 2; });
            heard.push_back({&tone, 0, 1.0f, 0, cycle_frames});
        }
        if (c.row == Row::Fails) {
            loading->fail("network error: HTTP status server error (502 Bad Gateway)");
            settle([](const PlayerStatus& s) { return s.play_failures == 1; });
            // Nothing plays, but the fade has yet to end.
            EXPECT_FALSE(m_engine->still());
        }
        for (int i = 0; i < 4; ++i) {
            auto more = step();
            pulled.insert(pulled.end(), more.begin(), more.end());
        }
        std::size_t wrong = 0;
        for (std::size_t i = 0; i < pulled.size(); ++i) {
            const float want = heard_sample(heard, i / 2, i % 2);
            if (std::abs(pulled[i] - want) > 1e-5f && wrong++ == 0)
                ADD_FAILURE() << "frame " << i / 2 << ": " << pulled[i] << " where " << want;
        }
        EXPECT_EQ(wrong, 0u);
        EXPECT_EQ(m_output->open_streams(), c.streams_after);
        if (c.row == Row::Fails) {
            EXPECT_TRUE(m_engine->still());
        }
    }
}

// A measurement that takes as long as the test says: it waits until let go.
struct SlowMeasure {
    std::mutex mutex;
    std::condition_variable changed;
    bool let_go = false; // protected by mutex
    bool done = false;   // protected by mutex

    AudioEngineConfig::LengthMeasure measure() {
        return [this](std::shared_ptr<StreamBuffer> track) {
            {
                std::unique_lock lock(mutex);
                // Bounded only so that an engine that waits for it ends.
                changed.wait_for(lock, 10s, [&] { return let_go; });
            }
            auto length = TrackDecoder::measure_length(std::move(track));
            std::lock_guard lock(mutex);
            done = true;
            return length;
        };
    }
    void release() {
        std::lock_guard lock(mutex);
        let_go = true;
        changed.notify_all();
    }
    bool finished() {
        std::lock_guard lock(mutex);
        return done;
    }
};

TEST_F(AudioEngineTest, ALengthMeasuredOffTheAudioThreadHoldsUpNoFadeAndNoCommand) {
    // Measured once the whole song is there: here in the cycle its fade
    // begins.
    auto slow = std::make_shared<SlowMeasure>();
    start({}, 3s, 10s, slow->measure());
    cycle(named_play("a", fixture_track("tone44s.wav")));
    cycle(PlayerCommand::SetNext{fixture_track("long_notag.mp3"), true, "b"});
    std::vector<float> gains;
    for (int i = 0; i < 10 && status().advanced == 0; ++i)
        step();
    ASSERT_EQ(status().advanced, 1u);
    EXPECT_FALSE(slow->finished()) << "the cycle waited for the measurement";
    // The fade goes on in its steps, and commands answer, while it measures.
    for (int k = 1; k <= 5; ++k) {
        step();
        gains.push_back(m_output->sink_volumes().back());
    }
    cycle(PlayerCommand::SetVolume{0.5f});
    EXPECT_FLOAT_EQ(m_output->sink_volumes().back(), 0.5f);
    cycle(PlayerCommand::SetVolume{1.0f});
    // Half of the 1 s song it follows: 100 ms a step over 0.5 s.
    ASSERT_EQ(gains.size(), 5u);
    for (std::size_t k = 0; k < gains.size(); ++k)
        EXPECT_NEAR(gains[k], static_cast<float>(k + 1) * 0.2f, 1e-5f) << k;
    EXPECT_DOUBLE_EQ(status().position_secs, 0.5);
    EXPECT_FALSE(m_engine->still());
    EXPECT_FALSE(slow->finished());

    // Its length comes back as a message: a seek past the end then lands
    // just before it.
    slow->release();
    cycle_posted();
    EXPECT_TRUE(slow->finished());
    cycle(PlayerCommand::Seek{60s});
    EXPECT_NEAR(status().position_secs, 39.9, 0.05);
}

TEST_F(AudioEngineTest, ALaterNextSongAtTheAddressOfOneCheckedBeforeIsCheckedItself) {
    // Two songs' buffers at one address, as the allocator gives a freed
    // place to the next buffer (which a sanitizer's quarantine never does):
    // handles that share the bytes of one buffer and nothing else. The
    // decoder refuses the second.
    auto refuse = std::make_shared<std::atomic<bool>>(false);
    start([refuse](std::unique_ptr<StreamReader> reader) -> Result<std::unique_ptr<TrackDecoder>> {
        if (*refuse)
            return fail("unrecognized audio format: refused by the test");
        return TrackDecoder::open(std::move(reader));
    });
    // 3 s before the end: a next song to fade into is checked at once.
    cycle(named_play("a", fixture_track("long.wav"), 37s));
    cycle(PlayerCommand::Resume{});
    const auto bytes = fixture_track("tone44s.wav");
    const auto at_the_same_place = [&] {
        return std::shared_ptr<StreamBuffer>(std::make_shared<int>(0), bytes.get());
    };
    cycle(PlayerCommand::SetNext{at_the_same_place(), true, "b"});
    cycle_posted();
    cycle(PlayerCommand::ClearNext{});
    ASSERT_TRUE(m_lines.empty());
    refuse->store(true);
    cycle(PlayerCommand::SetNext{at_the_same_place(), true, "c"});
    cycle_posted();
    // Found out at its check, with a whole fade still to come.
    ASSERT_EQ(m_lines.size(), 1u);
    EXPECT_EQ(m_lines[0], "audio: decode failed: unrecognized audio format: refused by the test");
    EXPECT_EQ(told(status()), (std::vector<std::string>{"play a", "failed c decode"}));
    EXPECT_LT(status().position_secs, 38.8);
}

// An opener that holds the open of one track until let go, and tells on
// which thread it ran.
struct HeldOpen {
    std::shared_ptr<StreamBuffer> held;
    std::mutex mutex;
    std::condition_variable changed;
    bool let_go = false;                // protected by mutex
    std::optional<std::thread::id> ran; // protected by mutex

    AudioEngineConfig::TrackOpener opener() {
        return
            [this](std::unique_ptr<StreamReader> reader) -> Result<std::unique_ptr<TrackDecoder>> {
                if (reader->buffer() != held)
                    return TrackDecoder::open(std::move(reader));
                std::unique_lock lock(mutex);
                ran = std::this_thread::get_id();
                changed.notify_all();
                // Bounded only so that an engine that waits for it ends.
                changed.wait_for(lock, 10s, [&] { return let_go; });
                return fail("unrecognized audio format: refused by the test");
            };
    }
    void release() {
        std::lock_guard lock(mutex);
        let_go = true;
        changed.notify_all();
    }
    std::optional<std::thread::id> ran_on(std::chrono::milliseconds wait) {
        std::unique_lock lock(mutex);
        changed.wait_for(lock, wait, [&] { return ran.has_value(); });
        return ran;
    }
};

TEST_F(AudioEngineTest, TheNextSongIsCheckedOffTheAudioThreadAndItsFailureComesBackAsAMessage) {
    auto held = std::make_shared<HeldOpen>();
    held->held = fixture_track("tone44s.wav");
    start(held->opener());
    // 3 s before the end: the song to fade into is checked at once, on a
    // slow disk, say.
    cycle(named_play("a", fixture_track("long.wav"), 37s));
    cycle(PlayerCommand::Resume{});
    cycle(PlayerCommand::SetNext{held->held, true, "b"});
    const auto ran = held->ran_on(10s);
    ASSERT_TRUE(ran) << "not checked";
    EXPECT_NE(*ran, std::this_thread::get_id());
    // Meanwhile the cycles go on and commands answer.
    step();
    cycle(PlayerCommand::SetVolume{0.5f});
    EXPECT_EQ(m_output->sink_volumes(), std::vector<float>{0.5f});
    // Paused, the thread still waits for the check's answer.
    cycle(PlayerCommand::Pause{});
    EXPECT_FALSE(m_engine->still());
    EXPECT_TRUE(m_lines.empty());
    held->release();
    cycle_posted();
    EXPECT_TRUE(m_engine->still());
    ASSERT_EQ(m_lines.size(), 1u);
    EXPECT_EQ(m_lines[0], "audio: decode failed: unrecognized audio format: refused by the test");
    EXPECT_EQ(told(status()), (std::vector<std::string>{"play a", "failed b decode"}));
    EXPECT_LT(status().position_secs, 38.8);
}

TEST_F(AudioEngineTest, AMeasurementThatThrowsHandsBackAnUnknownLength) {
    start({}, 3s, 10s,
          [](std::shared_ptr<StreamBuffer>) -> std::optional<std::chrono::nanoseconds> {
              throw std::runtime_error("the disk went away");
          });
    // No length stated, and all there: measured at once.
    cycle(named_play("a", fixture_track("tone_notag.mp3")));
    cycle_posted();
    // Nothing left waiting for it: paused, the thread may sleep.
    cycle(PlayerCommand::Pause{});
    EXPECT_TRUE(m_engine->still());
    EXPECT_TRUE(status().active);
}

} // namespace
} // namespace lumisong
