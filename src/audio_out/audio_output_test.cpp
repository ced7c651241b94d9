/*
 * Drives sinks by hand and compares what comes out with samples worked out in advance. A test
 * queues TestSource objects on a sink, pulls a chosen number of frames on its own thread and
 * checks samples, queue length and position after each pull. Decoding runs on the sink's thread
 * meanwhile, so a pull has to wait for it, and exact comparison works because the sample values
 * follow from source id, frame and channel. Most tests share a fixture with one stream and one
 * sink; the others build their own output or stream to get at stalls, seek holds and failures to
 * open.
 */
#include "audio_out/audio_output.h"
#include "audio_out/audio_output_manual.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

namespace lumisong::platform {
namespace {

using namespace std::chrono_literals;

constexpr std::uint32_t rate = 44100;

// A source of `frames` frames whose sample at frame i, channel c is
// value(id, i, c): every frame of every source can be told apart. It can be
// made to fail its seeks, or to stall (as a download does) after some frames
// until it is cancelled.
class TestSource final : public AudioSource {
public:
    // The tests fill this with designated initialisers, which C++ requires in declaration order,
    // so moving a member breaks calls such as {.frames = 5000, .id = 1, .stall_at = 100}.
    struct Options {
        std::uint32_t rate = 44100;
        std::uint16_t channels = 2;
        std::size_t frames = 1000;
        int id = 1;
        bool fail_seeks = false;
        std::optional<std::size_t> stall_at = {}; // frames delivered before the read blocks
    };

    // The result lies between -15000 and 14999, so two sources mixed at full volume stay inside
    // the 16-bit range. Source 1 starts with 7919 - 15000 = -7081 on the left and -6081 on the
    // right, and each later frame adds 3 until the value wraps. A channel repeats after 10000
    // frames, so a comparison tells positions apart only within that span.
    static std::int16_t value(int id, std::size_t frame, std::uint16_t channel) {
        return static_cast<std::int16_t>(
            (id * 7919 + static_cast<int>(frame) * 3 + channel * 1000) % 30000 - 15000);
    }

    explicit TestSource(Options options) : m_options(options) {}

    std::uint16_t channels() const override { return m_options.channels; }
    std::uint32_t sample_rate() const override { return m_options.rate; }
    // Whole nanoseconds, rounded down: 1000 frames at 44100 Hz give 22675736.
    std::optional<AudioDuration> total_duration() const override {
        return AudioDuration(static_cast<std::int64_t>(m_options.frames) * 1'000'000'000 /
                             m_options.rate);
    }
    // Counts in samples, not frames: a stereo read of 512 frames returns 1024. Zero means the end,
    // or that the source was cancelled.
    std::size_t read(std::span<std::int16_t> out) override {
        std::size_t end = m_options.frames;
        if (m_options.stall_at && m_pos >= *m_options.stall_at) {
            std::unique_lock lock(m_mutex);
            // The predicate is checked before sleeping too, so a cancel that came earlier ends the
            // wait at once.
            m_cancel_seen.wait(lock, [&] { return m_cancelled.load(); });
            return 0;
        }
        // Cuts the read before the stall short, so exactly stall_at frames get out. With stall_at
        // = 100, a read of 512 frames gives 100 and the next one blocks.
        if (m_options.stall_at)
            end = std::min(end, *m_options.stall_at);
        if (m_cancelled)
            return 0;
        std::size_t frames = std::min(out.size() / m_options.channels, end - m_pos);
        for (std::size_t f = 0; f < frames; ++f)
            for (std::uint16_t c = 0; c < m_options.channels; ++c)
                out[f * m_options.channels + c] = value(m_options.id, m_pos + f, c);
        m_pos += frames;
        return frames * m_options.channels;
    }
    Result<void> try_seek(AudioDuration target) override {
        // Fails before m_pos is touched, so reading carries on from the same frame.
        if (m_options.fail_seeks)
            return fail("no seeking here");
        // Adds half a second's worth before dividing, to round to the nearest frame.
        // frames_time(600) is 13605442 ns, which is 599.99 frames at 44100 Hz; plain division
        // would land on frame 599. A target past the end is held to the last position, which keeps
        // end - m_pos in read() from wrapping.
        m_pos = std::min<std::size_t>(
            m_options.frames, static_cast<std::size_t>(
                                  (target.count() * m_options.rate + 500'000'000) / 1'000'000'000));
        return {};
    }
    // Called from another thread than the blocked read. The flag changes under the mutex so that
    // it cannot slip in between the reader's check and its sleep, which would lose the wake-up.
    void cancel() override {
        std::lock_guard lock(m_mutex);
        m_cancelled = true;
        m_cancel_seen.notify_all();
    }

private:
    Options m_options;
    // Has no lock: only reading and seeking touch it, and the sink does both on its own thread.
    std::size_t m_pos = 0;
    std::mutex m_mutex;
    std::condition_variable m_cancel_seen;
    // Atomic because read() also tests it without holding the mutex.
    std::atomic<bool> m_cancelled{false};
};

std::unique_ptr<AudioSource> source(TestSource::Options options) {
    return std::make_unique<TestSource>(options);
}

// The frames a source plays on a stereo device at its own rate.
std::vector<float> expected(int id, std::size_t first, std::size_t count,
                            std::uint16_t channels = 2) {
    // A 16-bit value divided by 32768 is exact in a float, which is why the tests can compare with
    // EXPECT_EQ. A mono source is expected as its channel 0 on both sides.
    std::vector<float> out;
    for (std::size_t f = first; f < first + count; ++f)
        for (std::uint16_t c = 0; c < 2; ++c)
            out.push_back(static_cast<float>(TestSource::value(id, f, channels == 1 ? 0 : c)) /
                          32768.0f);
    return out;
}

std::vector<float> concat(std::vector<float> a, const std::vector<float>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Rounds down to whole nanoseconds and counts at the stream's rate, whatever the source's own rate
// is.
AudioDuration frames_time(std::size_t frames) {
    return AudioDuration(static_cast<std::int64_t>(frames) * 1'000'000'000 / rate);
}

class AudioOutputTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto stream = m_output->open_default_stream();
        ASSERT_TRUE(stream) << stream.error().text;
        m_stream = std::move(*stream);
        auto sink = m_stream->create_sink();
        ASSERT_TRUE(sink) << sink.error().text;
        m_sink = *sink;
    }

    // Declared first so that it is destroyed last, after the sink handle and the stream.
    std::shared_ptr<ManualAudioOutput> m_output =
        std::make_shared<ManualAudioOutput>(AudioFormat{rate, 2});
    std::unique_ptr<OutputStream> m_stream;
    AudioSink m_sink;
};

TEST_F(AudioOutputTest, QueuedSourcesPlayBackToBackAndEndWhenTheirLastFrameIsTaken) {
    m_sink.append(source({.frames = 1000, .id = 1}));
    m_sink.append(source({.frames = 1500, .id = 2}));
    EXPECT_EQ(m_sink.queue_len(), 2u);

    // The position belongs to the head of the queue, so it drops to 0 when the first source's last
    // frame is taken. The final pull asks for 1500 frames with 1200 left: the rest is silence, and
    // the position stays at 1500 although the queue is empty.
    struct Step {
        const char* name;
        std::size_t pull;
        std::size_t queue_len;
        std::size_t head_frames; // the head's position, in frames
    } steps[] = {
        {"inside the first", 999, 2, 999},
        {"its last frame", 1, 1, 0},
        {"inside the second", 300, 1, 300},
        {"across its end", 1500, 0, 1500},
    };
    std::vector<float> played;
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        auto pulled = m_output->pull(step.pull);
        played.insert(played.end(), pulled.begin(), pulled.end());
        EXPECT_EQ(m_sink.queue_len(), step.queue_len);
        EXPECT_EQ(m_sink.position(), frames_time(step.head_frames));
    }
    auto want = concat(expected(1, 0, 1000), expected(2, 0, 1500));
    // The pulls add up to 2800 frames and the sources to 2500, so 300 silent frames are added.
    want.resize(played.size(), 0.0f); // then silence
    EXPECT_EQ(played, want);
}

TEST_F(AudioOutputTest, VolumeScalesFromTheNextFrames) {
    m_sink.append(source({.frames = 2000}));
    auto full = m_output->pull(500);
    // Frames already decoded ahead must take the new volume as well, so the gain has to be applied
    // at mixing and not at decoding.
    m_sink.set_volume(0.5f);
    EXPECT_EQ(m_sink.volume(), 0.5f);
    auto half = m_output->pull(500);
    EXPECT_EQ(full, expected(1, 0, 500));
    auto want = expected(1, 500, 500);
    for (float& sample : want)
        sample *= 0.5f;
    EXPECT_EQ(half, want);
}

// Frame by frame, across pulls of any size, from where it stands.
TEST_F(AudioOutputTest, AFadeMovesTheGainInAStraightLineFrameByFrame) {
    m_sink.append(source({.frames = 5000}));
    m_sink.set_volume(0.5f);
    m_sink.fade_to(0.0f, frames_time(1000));
    std::vector<float> played;
    // Adds up to the 1000 frames of the fade, so it ends exactly with the last pull; the uneven
    // sizes show that its progress carries over between pulls.
    for (const std::size_t pull : {1u, 299u, 300u, 400u}) {
        auto pulled = m_output->pull(pull);
        played.insert(played.end(), pulled.begin(), pulled.end());
    }
    EXPECT_FLOAT_EQ(m_sink.volume(), 0.0f);
    // Halfway down, a fade back up starts from the gain it had reached.
    m_sink.fade_to(1.0f, 0ns);
    // The fade is a factor on top of the set volume of 0.5. The zero-length fade before it jumps
    // the factor to 1, so this one takes the gain from 0.5 to 0.25.
    m_sink.fade_to(0.5f, frames_time(500));
    auto pulled = m_output->pull(1000);
    played.insert(played.end(), pulled.begin(), pulled.end());
    m_sink.fade_to(0.0f, frames_time(100));
    pulled = m_output->pull(250);
    played.insert(played.end(), pulled.begin(), pulled.end());
    EXPECT_EQ(m_sink.volume(), 0.0f);

    // The expected gain of each frame, in three runs: frame 500 of the first has 0.25, frame 250
    // of the second 0.375, and frame 50 of the third 0.125.
    std::vector<float> gains;
    for (std::size_t f = 0; f < 1000; ++f)
        gains.push_back(0.5f * (1.0f - static_cast<float>(f) / 1000.0f));
    for (std::size_t f = 0; f < 1000; ++f)
        gains.push_back(0.5f * (f < 500 ? 1.0f - 0.5f * static_cast<float>(f) / 500.0f : 0.5f));
    for (std::size_t f = 0; f < 250; ++f)
        gains.push_back(f < 100 ? 0.25f * (1.0f - static_cast<float>(f) / 100.0f) : 0.0f);
    const auto plain = expected(1, 0, gains.size());
    ASSERT_EQ(played.size(), plain.size());
    // Two samples make a frame, hence i / 2. The tolerance leaves room for float rounding in the
    // ramp.
    for (std::size_t i = 0; i < played.size(); ++i)
        ASSERT_NEAR(played[i], plain[i] * gains[i / 2], 1e-6f) << "frame " << i / 2;
}

TEST_F(AudioOutputTest, PauseKeepsTheQueueAndThePosition) {
    m_sink.append(source({.frames = 2000}));
    m_output->pull(700);
    m_sink.pause();
    EXPECT_TRUE(m_sink.is_paused());
    // 1000 silent frames are 2000 samples. None of them counts as played, so playback resumes at
    // frame 700.
    EXPECT_EQ(m_output->pull(1000), std::vector<float>(2000, 0.0f));
    EXPECT_EQ(m_sink.position(), frames_time(700));
    EXPECT_EQ(m_sink.queue_len(), 1u);
    m_sink.resume();
    EXPECT_FALSE(m_sink.is_paused());
    EXPECT_EQ(m_output->pull(100), expected(1, 700, 100));
}

TEST_F(AudioOutputTest, StopEndsEverySourceAndLeavesASilentSink) {
    m_sink.append(source({.frames = 2000, .id = 1}));
    m_sink.append(source({.frames = 2000, .id = 2}));
    m_output->pull(100);
    m_sink.stop();
    EXPECT_EQ(m_sink.queue_len(), 0u);
    EXPECT_EQ(m_sink.position(), frames_time(100));
    // A stopped sink takes no more sources, and resume() does not revive it.
    m_sink.append(source({.frames = 2000, .id = 3}));
    m_sink.resume();
    EXPECT_EQ(m_sink.queue_len(), 0u);
    EXPECT_EQ(m_output->pull(500), std::vector<float>(1000, 0.0f));
    EXPECT_TRUE(m_sink.seek(10ms, 1s)); // an empty queue: nothing to seek
}

TEST_F(AudioOutputTest, SeekWhilePausedIsAppliedAndTheFollowerStillStartsWhole) {
    // The second source is short enough that decoding has reached it before
    // the seek: it must start again from its first frame.
    m_sink.append(source({.frames = 1000, .id = 1}));
    m_sink.append(source({.frames = 300, .id = 2}));
    m_output->pull(200);
    m_sink.pause();
    // No pull happens while this waits, so the seek has to be applied without the device's help.
    auto sought = m_sink.seek(frames_time(600), 5s);
    ASSERT_TRUE(sought) << sought.error().text;
    EXPECT_EQ(m_sink.position(), frames_time(600));
    EXPECT_EQ(m_sink.state().seeks_applied, 1u);
    m_sink.resume();
    auto played = m_output->pull(800);
    // 400 frames remain of the first source after frame 600, then 300 of the second; the last 100
    // of the 800 pulled are silent.
    auto want = concat(expected(1, 600, 400), expected(2, 0, 300));
    want.resize(1600, 0.0f); // then silence
    EXPECT_EQ(played, want);
    EXPECT_EQ(m_sink.queue_len(), 0u);
}

TEST_F(AudioOutputTest, AFailedSeekChangesNothing) {
    m_sink.append(source({.frames = 2000, .fail_seeks = true}));
    m_output->pull(100);
    auto sought = m_sink.seek(frames_time(1500), 5s);
    ASSERT_FALSE(sought);
    EXPECT_EQ(sought.error().text, "no seeking here");
    EXPECT_EQ(m_sink.position(), frames_time(100));
    EXPECT_EQ(m_sink.state().seeks_applied, 0u);
    EXPECT_EQ(m_output->pull(100), expected(1, 100, 100));
}

TEST_F(AudioOutputTest, OtherFormatsAreConverted) {
    // Mono at the stream's rate is copied onto both channels exactly.
    m_sink.append(source({.channels = 1, .frames = 500, .id = 4}));
    EXPECT_EQ(m_output->pull(500), expected(4, 0, 500, 1));

    // 48 kHz: a second of it is a second of the stream's frames.
    m_sink.append(source({.rate = 48000, .frames = 48000, .id = 5}));
    std::size_t from_source = 0;
    // Pulls 52920 frames, more than the 44100 expected, so the source surely ends. Only frames
    // taken from sources are counted, not the silence after them.
    for (int i = 0; i < 12; ++i) {
        m_output->pull(4410);
        from_source += m_output->last_pull_from_sources();
    }
    EXPECT_EQ(m_sink.queue_len(), 0u);
    EXPECT_NEAR(static_cast<double>(from_source), 44100.0, 64.0);
}

TEST(AudioOutput, AStalledSourceIsSilentWithoutHoldingUpAnotherStreamAndIsReleased) {
    auto output = std::make_shared<ManualAudioOutput>(AudioFormat{rate, 2});
    // Bounds how long a pull waits for the stalled sink before going on without it.
    output->set_pull_wait_limit(50ms);
    auto stalled_stream = output->open_default_stream();
    auto other_stream = output->open_default_stream();
    ASSERT_TRUE(stalled_stream && other_stream);
    auto stalled = (*stalled_stream)->create_sink();
    auto other = (*other_stream)->create_sink();
    ASSERT_TRUE(stalled && other);
    stalled->append(source({.frames = 5000, .id = 1, .stall_at = 100}));
    other->append(source({.frames = 2000, .id = 2}));

    auto played = output->pull(1000);
    auto want = expected(2, 0, 1000);
    auto first = expected(1, 0, 100);
    // Both streams are mixed into one output, so the 100 frames delivered before the stall add to
    // the other source's. The sums are exact in float.
    for (std::size_t i = 0; i < first.size(); ++i)
        want[i] += first[i];
    EXPECT_EQ(played, want);
    EXPECT_EQ(stalled->queue_len(), 1u);
    EXPECT_EQ(stalled->position(), frames_time(100));

    // Closing cancels the stalled read; this returns.
    stalled_stream->reset();
    EXPECT_EQ(stalled->queue_len(), 0u);
    EXPECT_EQ(output->open_streams(), 1u);
}

// A back-end whose sinks hold their frames after a seek until it lets them
// out, as one that first drops what its device buffers.
class HoldingStream final : public OutputStream {
public:
    HoldingStream() {
        set_format(AudioFormat{rate, 2});
        set_sink_listener([](SinkEvent) {});
    }
    ~HoldingStream() override { close_sinks(); }
    std::vector<float> pull(std::size_t frames) {
        std::vector<float> out(frames * 2);
        // The limit lets the mix wait for the decoding thread instead of returning silence early.
        mix(out, 1s);
        return out;
    }
    using OutputStream::release_seek_holds;
    using OutputStream::seek_holds;
};

TEST(AudioOutput, ReleasingASeeksHoldKeepsTheHoldOfANewerSeek) {
    HoldingStream stream;
    auto sink = stream.create_sink();
    ASSERT_TRUE(sink);
    sink->append(source({.frames = 10000}));
    EXPECT_EQ(stream.pull(100), expected(1, 0, 100));
    ASSERT_TRUE(sink->seek(frames_time(3000), 5s));
    const auto first = stream.seek_holds();
    EXPECT_EQ(first, std::vector<std::uint64_t>{1});
    // A second seek is applied before the back-end has let the first out.
    ASSERT_TRUE(sink->seek(frames_time(6000), 5s));
    // Passes 1 while the sink now holds for seek 2, so nothing is let out. The silent pull that
    // follows uses up no frames either: after the right release, playback starts exactly at frame
    // 6000.
    stream.release_seek_holds(first);
    EXPECT_EQ(stream.pull(100), std::vector<float>(200, 0.0f));
    const auto second = stream.seek_holds();
    EXPECT_EQ(second, std::vector<std::uint64_t>{2});
    stream.release_seek_holds(second);
    EXPECT_EQ(stream.seek_holds(), std::vector<std::uint64_t>{0});
    EXPECT_EQ(stream.pull(100), expected(1, 6000, 100));
}

TEST(AudioOutput, ManualDeviceFailuresAreTheBackEndsReasons) {
    auto output = std::make_shared<ManualAudioOutput>();
    output->fail_next_open("no device here");
    auto refused = output->open_default_stream();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text, "no device here");
    // The forced failure applies to one open only, so this one succeeds; the sink failure below
    // works the same way.
    auto stream = output->open_default_stream();
    ASSERT_TRUE(stream);
    output->fail_next_sink("no sink here");
    auto sink = (*stream)->create_sink();
    ASSERT_FALSE(sink);
    EXPECT_EQ(sink.error().text, "no sink here");
    EXPECT_TRUE((*stream)->create_sink());
}

TEST(AudioOutput, AnUnknownSdlDriverFailsWithSdlsReason) {
    auto opened = sdl_audio_output("no-such-driver")->open_default_stream();
    ASSERT_FALSE(opened);
    EXPECT_NE(opened.error().text.find("no-such-driver"), std::string::npos) << opened.error().text;
}

} // namespace
} // namespace lumisong::platform
