/*
 * Checks TrackDecoder against audio fixtures by decoding them whole, in parts, after seeks and
 * while their bytes are still arriving. The helpers load a fixture into a StreamBuffer, open a
 * decoder on it and collect its output into a Decoded, which the tests compare by frame count,
 * sample by sample or by RMS error at a small lag. Expected values come from 16-bit PCM files that
 * go through the same decoder, or from playing the same file from its start. The streaming tests
 * fill the buffer by hand or from a second thread, so there the order of push, finish, fail and
 * cancel is what is being tested.
 */
#include "decode/track_decoder.h"
#include "support/fixtures.h"

#include <bit>
#include <chrono>
#include <cmath>
#include <fstream>
#include <future>
#include <iterator>
#include <thread>

#include <gtest/gtest.h>

namespace lumisong {
namespace {

using namespace std::chrono_literals;
using Duration = TrackDecoder::Duration;

// A missing file records a failure but does not stop the test: the vector comes back empty and the
// open that follows fails too.
std::vector<std::uint8_t> read_fixture(const std::string& name) {
    auto path = testing::fixture_dir() / "audio" / name;
    std::ifstream file(path, std::ios::binary);
    EXPECT_TRUE(file) << "missing fixture " << path;
    // Stream buffer iterators copy the raw bytes; formatted extraction would skip those that look
    // like white space.
    return {std::istreambuf_iterator<char>(file), {}};
}

// The buffer is shared, so a test can keep its own pointer and go on pushing, finishing or failing
// it after the decoder has opened.
Result<std::unique_ptr<TrackDecoder>> open_buffer(std::shared_ptr<StreamBuffer> buffer) {
    return TrackDecoder::open(std::make_unique<StreamReader>(std::move(buffer)));
}

Result<std::unique_ptr<TrackDecoder>> open_fixture(const std::string& name) {
    return open_buffer(StreamBuffer::from_bytes(read_fixture(name)));
}

// Holds samples, not frames: one second of 44100 Hz stereo is 88200 entries and 44100 frames. With
// no channels, as in the result of a failed open, frames() gives 0 instead of dividing by zero.
struct Decoded {
    std::vector<std::int16_t> samples; // interleaved
    std::uint16_t channels = 0;
    std::uint32_t rate = 0;
    [[nodiscard]] std::size_t frames() const { return channels ? samples.size() / channels : 0; }
};

// Everything from the decoder's position to the end of the track.
Decoded drain(TrackDecoder& decoder) {
    // Channels and rate are taken once, from the packet decoded last before the drain, and stand
    // for everything collected after it.
    Decoded out{{}, decoder.channel_count(), decoder.sample_rate()};
    // The body runs before the first refill because open() and try_seek() already leave a decoded
    // packet in samples(); a plain while loop over refill() would lose it. Starting at
    // sample_pos() also leaves out what was handed out or skipped before.
    do {
        auto samples = decoder.samples();
        out.samples.insert(out.samples.end(),
                           samples.begin() + static_cast<std::ptrdiff_t>(decoder.sample_pos()),
                           samples.end());
        // Marks the packet as taken, so draining again adds nothing. It also leaves the position
        // on a frame boundary, which matters for a later seek because that keeps the channel
        // phase.
        decoder.advance(decoder.samples_left());
    } while (decoder.refill());
    return out;
}

// A failed open is reported here and yields an empty Decoded, so the caller's own count checks
// fail as well instead of reading through an error.
Decoded decode_fixture(const std::string& name) {
    auto decoder = open_fixture(name);
    EXPECT_TRUE(decoder) << name << ": " << decoder.error().text;
    return decoder ? drain(**decoder) : Decoded{};
}

// The 16-bit PCM sources the fixtures were encoded from.
Decoded source(const std::string& name) {
    return decode_fixture("src/" + name);
}

// Rounds to the nearest frame by adding half a second's worth of nanoseconds before dividing. At
// 44100 Hz, 1 ms is 44.1 frames and gives 44, while 0.5004 s is 22067.64 and gives 22068;
// truncation would give 22067.
std::int64_t frames_at(Duration time, std::uint32_t rate) {
    return (time.count() * rate + 500'000'000) / 1'000'000'000;
}

// Rounds rather than truncates, since a product such as 0.83 * 1e9 may come out just below the
// whole number and lose a nanosecond.
Duration seconds(double value) {
    return Duration(static_cast<std::int64_t>(std::llround(value * 1e9)));
}

// Compares frame f of a with frame f + lag_frames of b and returns the root mean square error.
// Both must have the same channel count, as a's is used to index both. With nothing to compare the
// result is 0, so callers use a strict less-than between two lags, which 0 against 0 does not
// pass.
double rms_difference(const Decoded& a, const Decoded& b, std::int64_t lag_frames) {
    double sum = 0;
    std::size_t count = 0;
    std::size_t channels = a.channels;
    // Leaves out 100 frames at each end of a, where codec edges would weigh on the result. Written
    // as an addition because frames() - 100 would wrap around for a shorter input.
    for (std::size_t frame = 100; frame + 100 < a.frames(); ++frame) {
        std::int64_t other = static_cast<std::int64_t>(frame) + lag_frames;
        // The sign is tested before the cast; a negative index turned into size_t would be huge.
        if (other < 0 || static_cast<std::size_t>(other) >= b.frames())
            continue;
        for (std::size_t c = 0; c < channels; ++c) {
            double d =
                double(a.samples[frame * channels + c]) - double(b.samples[other * channels + c]);
            sum += d * d;
            ++count;
        }
    }
    return std::sqrt(sum / double(std::max<std::size_t>(count, 1)));
}

TEST(TrackDecoderTest, DecodesEveryFormatToTheFrameCountOfItsSource) {
    struct Case {
        const char* file;
        std::size_t frames;
        std::uint16_t channels;
        std::uint32_t rate;
        std::optional<Duration> duration;
    };
    // Where no length is stated, the count is a whole number of codec frames: 46080 is 40 MP3
    // frames of 1152 or 45 AAC frames of 1024. The odd duration of short300.wav is 300 / 44100 s
    // rounded to whole nanoseconds.
    const Case cases[] = {
        {"tone_lame.mp3", 44100, 2, 44100, 1s},
        {"tone_lame_id3.mp3", 44100, 2, 44100, 1s},
        {"tone_vbr.mp3", 44100, 2, 44100, 1s},
        {"noise44s.mp3", 44100, 2, 44100, 1s},
        {"tone48m.mp3", 48000, 1, 48000, 1s},
        // No info tag: nothing describes the padding and the length is not stated.
        {"tone_notag.mp3", 46080, 2, 44100, std::nullopt},
        {"tone_edts.m4a", 44100, 2, 44100, 1s},
        {"tone_fast.m4a", 44100, 2, 44100, 1s},
        {"tone_smpb.m4a", 44100, 2, 44100, 1s},
        {"noise48s.m4a", 48000, 2, 48000, 1s},
        {"tone48m.m4a", 48000, 1, 48000, 1s},
        {"tone.aac", 46080, 2, 44100, std::nullopt},
        {"tone44s.flac", 44100, 2, 44100, 1s},
        {"tone48m.flac", 48000, 1, 48000, 1s},
        {"noise48s.flac", 48000, 2, 48000, 1s},
        {"short50ms.flac", 2205, 2, 44100, 50ms},
        {"tone44s.wav", 44100, 2, 44100, 1s},
        {"tone48m.wav", 48000, 1, 48000, 1s},
        {"short300.wav", 300, 2, 44100, Duration(6802721)},
        {"tone_adpcm_ms.wav", 44100, 2, 44100, 1s},
        {"tone_adpcm_ima.wav", 44100, 2, 44100, 1s},
        {"tone_pcm_u8.wav", 44100, 2, 44100, 1s},
        {"tone_pcm_s24le.wav", 44100, 2, 44100, 1s},
        {"tone_pcm_s32le.wav", 44100, 2, 44100, 1s},
        {"tone_pcm_f32le.wav", 44100, 2, 44100, 1s},
        {"tone_pcm_f64le.wav", 44100, 2, 44100, 1s},
        {"tone_pcm_alaw.wav", 44100, 2, 44100, 1s},
        {"tone_pcm_mulaw.wav", 44100, 2, 44100, 1s},
        {"tone_pcm_s8.mov", 44100, 2, 44100, 1s},
        {"tone_pcm_s16be.mov", 44100, 2, 44100, 1s},
        {"tone_pcm_s24be.mov", 44100, 2, 44100, 1s},
        {"tone_pcm_s32be.mov", 44100, 2, 44100, 1s},
        {"tone_pcm_f32be.mov", 44100, 2, 44100, 1s},
        {"tone_pcm_f64be.mov", 44100, 2, 44100, 1s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        auto decoder = open_fixture(c.file);
        ASSERT_TRUE(decoder) << decoder.error().text;
        // Compares optionals, so for the unstated tracks it also requires that no length is
        // reported, not even an estimated one.
        EXPECT_EQ((*decoder)->total_duration(), c.duration);
        EXPECT_EQ((*decoder)->sample_pos(), 0u);
        auto decoded = drain(**decoder);
        EXPECT_EQ(decoded.frames(), c.frames);
        EXPECT_EQ(decoded.channels, c.channels);
        EXPECT_EQ(decoded.rate, c.rate);
        // The mask carries one bit per channel, so its bit count must agree with channel_count().
        EXPECT_EQ(std::popcount((*decoder)->channel_mask()), c.channels);
        // drain() stopped on a refill() that returned false; this asks once more.
        EXPECT_FALSE((*decoder)->refill()) << "an ended decoder stays ended";
    }
}

TEST(TrackDecoderTest, ALengthThatIsNotStatedIsMeasuredOnceTheWholeTrackIsThere) {
    // The variable bit rate one begins loud: its first frame's rate is far
    // above the average, and a length from the size by it 10 s short.
    for (const char* file :
         {"tone_notag.mp3", "long_notag.mp3", "long_vbr_notag.mp3", "long.aac"}) {
        SCOPED_TRACE(file);
        auto decoder = open_fixture(file);
        ASSERT_TRUE(decoder) << decoder.error().text;
        // Makes sure the fixture really states no length; otherwise the measurement below could
        // simply be repeating a stated one.
        ASSERT_FALSE((*decoder)->total_duration());
        const auto decoded = drain(**decoder);
        const auto length =
            TrackDecoder::measure_length(StreamBuffer::from_bytes(read_fixture(file)));
        ASSERT_TRUE(length);
        // To the nearest nanosecond.
        const auto frames = static_cast<std::int64_t>(decoded.frames());
        // The division here truncates, so a measured length that was rounded may differ by 1 ns.
        // For 46080 frames at 44100 Hz the expected value is 1044897959 ns.
        EXPECT_LE(std::abs(length->count() - frames * 1'000'000'000 / decoded.rate), 1);
    }
    // A stated length is the length; a track still arriving has none yet.
    EXPECT_EQ(TrackDecoder::measure_length(StreamBuffer::from_bytes(read_fixture("tone_lame.mp3"))),
              (*open_fixture("tone_lame.mp3"))->total_duration());
    // All the bytes are pushed but finish() is not called, so the buffer cannot know that it has
    // them all. The call must return nothing, and must not wait for more.
    auto arriving = StreamBuffer::create();
    arriving->push(read_fixture("long_notag.mp3"));
    EXPECT_FALSE(TrackDecoder::measure_length(arriving));
}

// Lossless forms give back the source exactly (channel order included);
// 8-bit and companded forms within their precision.
TEST(TrackDecoderTest, PcmFormsGiveBackTheSource) {
    const auto reference = source("tone44s.wav");
    struct Case {
        const char* file;
        int tolerance;
    };
    // Tolerances are in 16-bit units. An 8-bit sample has steps of 256. The widest steps of A-law
    // and mu-law are 1024, so rounding to the nearest is off by up to 512 there.
    const Case cases[] = {
        {"tone44s.flac", 0},        {"tone_pcm_s24le.wav", 0},   {"tone_pcm_s32le.wav", 0},
        {"tone_pcm_f32le.wav", 0},  {"tone_pcm_f64le.wav", 0},   {"tone_pcm_s16be.mov", 0},
        {"tone_pcm_s24be.mov", 0},  {"tone_pcm_s32be.mov", 0},   {"tone_pcm_f32be.mov", 0},
        {"tone_pcm_f64be.mov", 0},  {"tone_pcm_u8.wav", 256},    {"tone_pcm_s8.mov", 256},
        {"tone_pcm_alaw.wav", 512}, {"tone_pcm_mulaw.wav", 512},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        auto decoded = decode_fixture(c.file);
        // Must be fatal: the loop below runs over the reference and indexes the decoded samples
        // with the same index.
        ASSERT_EQ(decoded.samples.size(), reference.samples.size());
        int worst = 0;
        for (std::size_t i = 0; i < reference.samples.size(); ++i)
            worst = std::max(worst, std::abs(int(decoded.samples[i]) - int(reference.samples[i])));
        EXPECT_LE(worst, c.tolerance);
    }
    // ADPCM against sox's decoding of the same files (its encoder's blocks
    // start with a step, so the source itself is no reference); the two
    // decoders round the short last block differently.
    for (const char* codec : {"ms", "ima"}) {
        SCOPED_TRACE(codec);
        auto decoded = decode_fixture(std::string("tone_adpcm_") + codec + ".wav");
        auto reference = source(std::string("adpcm_") + codec + ".wav");
        // The reference may be longer, so the loop stops at the decoded length. That the decoded
        // length itself is right is checked by the table of frame counts in the first test.
        ASSERT_LE(decoded.samples.size(), reference.samples.size());
        int worst = 0;
        for (std::size_t i = 0; i < decoded.samples.size(); ++i)
            worst = std::max(worst, std::abs(int(decoded.samples[i]) - int(reference.samples[i])));
        EXPECT_LE(worst, 128);
    }
}

TEST(TrackDecoderTest, RefusesWhatItDoesNotRead) {
    struct Case {
        const char* file;
        const char* text;
    };
    // The prefix shows how far the open got: no usable container, a container without an audio
    // track, a track without a decoder, no first packet, or packets that do not decode. A format
    // name in parentheses appears where the refused format or codec could be named.
    const Case cases[] = {
        {"garbage.bin", "unrecognized audio format: Invalid data found when processing input"},
        {"error.json", "unrecognized audio format: Invalid data found when processing input"},
        {"tone.ogg", "unrecognized audio format: Invalid data found when processing input (ogg)"},
        {"tone.mka",
         "unrecognized audio format: Invalid data found when processing input (matroska)"},
        {"tone.mp2", "unsupported codec: Decoder not found (mp2)"},
        {"tone_alac.m4a", "unsupported codec: Decoder not found (alac)"},
        {"video_only.mp4", "no supported audio track"},
        {"empty.bin", "empty audio stream: End of file"},
        // Three malformed packets are dropped, a fourth fails.
        {"bad4.m4a", "decode failed: Invalid data found when processing input"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        auto decoder = open_fixture(c.file);
        ASSERT_FALSE(decoder);
        EXPECT_EQ(decoder.error().text, c.text);
    }
    // Three bad packets stay within what the decoder skips, so the open succeeds; the high frame
    // count shows that decoding went on after them.
    auto three = open_fixture("bad3.m4a");
    ASSERT_TRUE(three) << three.error().text;
    EXPECT_GT(drain(**three).frames(), 40000u);
}

// The same download failure is reported under the step it interrupts. With no bytes at all,
// finish() reads as an empty stream, while fail() passes the reader's own reason through the
// format recognition.
TEST(TrackDecoderTest, FailedOrEmptyDownloadsFailTheOpen) {
    auto empty = StreamBuffer::create();
    empty->finish();
    auto opened = open_buffer(empty);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().text, "empty audio stream: End of file");

    auto failed = StreamBuffer::create();
    failed->fail();
    opened = open_buffer(failed);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().text, "unrecognized audio format: track download failed");

    // The header arrived, the first packet did not.
    auto header_only = StreamBuffer::create();
    auto bytes = read_fixture("tone44s.wav");
    // 44 bytes is the size of a plain PCM WAVE header, so the container opens and the failure
    // first shows when a packet is read.
    header_only->push(std::span(bytes).first(44));
    header_only->fail();
    opened = open_buffer(header_only);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().text, "empty audio stream: track download failed");
}

// Broken and truncated files play what they hold and end without an error.
TEST(TrackDecoderTest, BrokenFilesEndEarly) {
    struct Case {
        const char* file;
        std::size_t at_least;
        std::size_t at_most;
    };
    // The lower bound shows that the playable part came out, the upper one that nothing was made
    // up beyond it. Since a failure in play ends the track silently, the frame count is the one
    // thing left to check.
    const Case cases[] = {
        {"trunc.mp3", 10000, 20000},
        {"trunc.flac", 10000, 30000},
        {"trunc.m4a", 10000, 30000},
        // More than three malformed packets in a row end the track.
        {"corrupt.mp3", 10000, 44100},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        auto decoded = decode_fixture(c.file);
        EXPECT_GE(decoded.frames(), c.at_least);
        EXPECT_LE(decoded.frames(), c.at_most);
    }
}

// After a seek the first sample handed out is the target frame's, exactly as
// playing through from the start gives it. AAC comes out a little different
// after a seek (its noise substitution draws from a generator that runs from
// the start of the stream), so there the samples must line up, not match;
// on noise, which it replaces wholesale, not even that.
TEST(TrackDecoderTest, SeeksToTheFrame) {
    struct Case {
        const char* file;
        bool exact;
    };
    const Case cases[] = {
        {"tone44s.wav", true},        {"tone48m.wav", true},       {"tone44s.flac", true},
        {"noise48s.flac", true},      {"tone_lame.mp3", true},     {"noise44s.mp3", true},
        {"tone_notag.mp3", true},     {"tone_adpcm_ms.wav", true}, {"tone_adpcm_ima.wav", true},
        {"tone_pcm_s24be.mov", true}, {"tone_edts.m4a", false},    {"tone_smpb.m4a", false},
        {"tone48m.m4a", false},       {"tone.aac", false},
    };
    // Each seek starts from a decoder that the previous drain ran to its end, and the final 0 ms
    // goes back from near the end to the start. No target lies past 900 ms, so the landing rule
    // for targets at the stated end does not come into play for these tracks.
    const Duration targets[] = {0s, 1ms, seconds(0.25), seconds(0.5004), seconds(0.83), 900ms, 0ms};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const auto whole = decode_fixture(c.file);
        auto opened = open_fixture(c.file);
        ASSERT_TRUE(opened);
        auto& decoder = **opened;
        for (Duration target : targets) {
            SCOPED_TRACE(target.count());
            auto sought = decoder.try_seek(target);
            ASSERT_TRUE(sought) << sought.error().text;
            auto frame = static_cast<std::size_t>(frames_at(target, whole.rate));
            // The drain before took whole frames, so the kept channel phase is 0 and the position
            // must be a multiple of the channel count.
            ASSERT_EQ(decoder.sample_pos() % whole.channels, 0u);
            auto rest = drain(decoder);
            // Catches a landing that is off by even one frame. It has to be fatal because the
            // comparison below indexes both sides alike.
            ASSERT_EQ(rest.frames(), whole.frames() - frame);
            // The tail of the uninterrupted decode from the target on; frames become sample
            // indexes by multiplying by the channel count, so frame 11025 of a stereo track starts
            // at sample 22050.
            Decoded expected{
                {whole.samples.begin() + static_cast<std::ptrdiff_t>(frame * whole.channels),
                 whole.samples.end()},
                whole.channels,
                whole.rate};
            if (c.exact) {
                EXPECT_EQ(rest.samples, expected.samples);
                continue;
            }
            int worst = 0;
            for (std::size_t i = 0; i < rest.samples.size(); ++i)
                worst = std::max(worst, std::abs(int(rest.samples[i]) - int(expected.samples[i])));
            EXPECT_LE(worst, 256);
            // If the landing were one frame off, a shift of one frame would match better than
            // none. Requiring less than a quarter of the error at both neighbouring lags rules
            // that out without needing equal samples.
            double aligned = rms_difference(rest, expected, 0);
            EXPECT_LT(aligned * 4, rms_difference(rest, expected, 1));
            EXPECT_LT(aligned * 4, rms_difference(rest, expected, -1));
        }
    }
}

TEST(TrackDecoderTest, SeekEdges) {
    {
        SCOPED_TRACE("at the stated end lands 100 ms before it");
        auto whole = decode_fixture("tone44s.flac");
        auto decoder = open_fixture("tone44s.flac").value();
        // The track is 1 s long, so the seek lands at 0.9 s, frame 39690, and 44100 - 39690 = 4410
        // frames remain. A target far past the end must land in the same place.
        ASSERT_TRUE(decoder->try_seek(1s));
        EXPECT_EQ(drain(*decoder).frames(), 4410u);
        ASSERT_TRUE(decoder->try_seek(20s));
        EXPECT_EQ(drain(*decoder).frames(), 4410u);
    }
    {
        SCOPED_TRACE("a track shorter than 100 ms lands at 0");
        auto decoder = open_fixture("short50ms.wav").value();
        // Uses up the packet that open() decoded, so the full 2205 frames can come only from the
        // seek.
        decoder->advance(decoder->samples_left());
        ASSERT_TRUE(decoder->try_seek(50ms));
        EXPECT_EQ(drain(*decoder).frames(), 2205u);
    }
    {
        SCOPED_TRACE("the channel phase is kept");
        auto whole = decode_fixture("tone44s.wav");
        auto decoder = open_fixture("tone44s.wav").value();
        decoder->advance(1); // the left sample of the first frame was taken
        ASSERT_TRUE(decoder->try_seek(seconds(0.5)));
        EXPECT_EQ(decoder->sample_pos() % 2, 1u);
        // Half a second is frame 22050; with the left sample already taken, the next one due is
        // the right sample, at index 22050 * 2 + 1. Losing the phase would swap the channels from
        // here on.
        EXPECT_EQ(decoder->samples()[decoder->sample_pos()], whole.samples[22050 * 2 + 1]);
    }
    {
        SCOPED_TRACE("past the end of a track without stated length");
        auto decoder = open_fixture("tone.aac").value();
        // Without a stated length there is no end to land 100 ms before, so the seek runs out of
        // track and still reports success.
        ASSERT_TRUE(decoder->try_seek(100s));
        EXPECT_EQ(decoder->samples_left(), 0u);
        EXPECT_FALSE(decoder->refill());
        // A seek brings an ended decoder back.
        ASSERT_TRUE(decoder->try_seek(0s));
        EXPECT_EQ(drain(*decoder).frames(), 46080u);
    }
}

// A track cut in two plays back, part after part, as the uncut source:
// sample for sample where the codec is lossless, and without a gap or an
// overlap of even one frame where it is not.
TEST(TrackDecoderTest, GaplessJoinsMatchTheUncutSource) {
    // The cut is at 0.83 s: 36603 frames in the first part and 51597 in the second, together
    // 88200. Any delay or padding left in by the trim, or music cut off by it, changes these
    // counts.
    const auto uncut = source("sweep.wav");
    ASSERT_EQ(uncut.frames(), 88200u);
    struct Case {
        const char* first;
        const char* second;
        bool lossless;
    };
    const Case cases[] = {
        {"sweep_a.wav", "sweep_b.wav", true},
        {"sweep_a.flac", "sweep_b.flac", true},
        {"sweep_a.mp3", "sweep_b.mp3", false},
        {"sweep_a.m4a", "sweep_b.m4a", false},
        {"sweep_a_smpb.m4a", "sweep_b_smpb.m4a", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        auto joined = decode_fixture(c.first);
        auto second = decode_fixture(c.second);
        EXPECT_EQ(joined.frames(), 36603u);
        EXPECT_EQ(second.frames(), 51597u);
        joined.samples.insert(joined.samples.end(), second.samples.begin(), second.samples.end());
        ASSERT_EQ(joined.frames(), uncut.frames());
        if (c.lossless) {
            EXPECT_EQ(joined.samples, uncut.samples);
            continue;
        }
        double aligned = rms_difference(joined, uncut, 0);
        double early = rms_difference(joined, uncut, -1);
        double late = rms_difference(joined, uncut, 1);
        EXPECT_LT(aligned * 4, early);
        EXPECT_LT(aligned * 4, late);
        // Around the join itself, no click: the error stays that of the codec.
        Decoded around{{joined.samples.begin() + (36603 - 400) * 2,
                        joined.samples.begin() + (36603 + 400) * 2},
                       2,
                       44100};
        Decoded around_uncut{
            {uncut.samples.begin() + (36603 - 400) * 2, uncut.samples.begin() + (36603 + 400) * 2},
            2,
            44100};
        // So short a stretch can lie above the average error of the whole track, hence twice that
        // error plus a fixed margin: an average of 20 allows up to 90.
        EXPECT_LT(rms_difference(around, around_uncut, 0), 2 * aligned + 50);
    }
}

// The decoder starts on the first bytes of a download: a reader looking for
// a trailing tag does not wait for the end. Only an MP4 whose index sits at
// the end waits for it.
TEST(TrackDecoderTest, StartsBeforeTheDownloadEnds) {
    struct Case {
        const char* file;
        bool announce_length;
        bool needs_the_end;
        std::size_t frames = 1'764'000; // 40 s
    };
    // The default count is 40 * 44100. The untagged tracks come out as whole codec frames instead:
    // 1533 * 1152 = 1766016 for MP3 and 1724 * 1024 = 1765376 for AAC.
    const Case cases[] = {
        {"long_notag.mp3", false, false, 1'766'016},
        {"long_notag.mp3", true, false, 1'766'016},
        {"long.aac", false, false, 1'765'376},
        {"long.aac", true, false, 1'765'376},
        {"long_lame.mp3", true, false},
        {"long_id3.mp3", true, false},
        {"long_fast.m4a", true, false},
        {"long_fast.m4a", false, false},
        {"long.flac", true, false},
        {"long.wav", true, false},
        {"long_adpcm_ms.wav", true, false},
        {"long_edts.m4a", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.file) +
                     (c.announce_length ? " with length" : " without length"));
        const auto bytes = read_fixture(c.file);
        auto buffer = StreamBuffer::create();
        if (c.announce_length)
            buffer->set_total_len(bytes.size());
        // Everything but the last 30%.
        std::size_t head = bytes.size() * 7 / 10;
        buffer->push(std::span(bytes).first(head));
        auto reader = std::make_unique<StreamReader>(buffer);
        // Taken before the reader is moved into the opener thread, after which this thread could
        // no longer reach it.
        auto canceller = reader->canceller();
        std::optional<Result<std::unique_ptr<TrackDecoder>>> opened;
        // Allows a wait with a time limit, which joining a thread does not. It is set after the
        // result has been stored.
        std::promise<void> done;
        auto finished = done.get_future();
        // The open may block on missing bytes, so it gets its own thread. That thread refers to
        // locals of this loop, so it must be joined before they go out of scope, and no fatal
        // check may come before the join.
        std::thread opener([&] {
            opened = TrackDecoder::open(std::move(reader));
            done.set_value();
        });
        if (c.needs_the_end) {
            // Gives the open time to run into the missing index before the rest of the file
            // arrives.
            std::this_thread::sleep_for(20ms);
            buffer->push(std::span(bytes).subspan(head));
            buffer->finish();
        } else if (finished.wait_for(30s) != std::future_status::ready) {
            // Ends the blocked read, so that the join below returns and the test reports a failure
            // instead of hanging.
            canceller.cancel();
            ADD_FAILURE() << "the open waited for the end of the download";
        }
        opener.join();
        auto& decoder = *opened;
        ASSERT_TRUE(decoder) << decoder.error().text;
        if (!c.needs_the_end) {
            // Confirms that the open finished while the buffer was still incomplete; only then is
            // the rest supplied for the drain.
            EXPECT_FALSE(buffer->complete_len());
            buffer->push(std::span(bytes).subspan(head));
            buffer->finish();
        }
        EXPECT_EQ(drain(**decoder).frames(), c.frames);
    }
}

// A producer thread delivers the track in small pieces while it is decoded;
// a download that fails part-way ends the track at what arrived.
TEST(TrackDecoderTest, FollowsADownload) {
    const auto bytes = read_fixture("tone_lame.mp3");
    for (bool fails : {false, true}) {
        SCOPED_TRACE(fails ? "failing" : "complete");
        auto buffer = StreamBuffer::create();
        buffer->set_total_len(bytes.size());
        std::size_t stop = fails ? bytes.size() / 2 : bytes.size();
        std::thread producer([&] {
            for (std::size_t at = 0; at < stop; at += 500) {
                // The last piece is cut to what remains before stop, which in the failing run is
                // the middle of the file.
                buffer->push(std::span(bytes).subspan(at, std::min<std::size_t>(500, stop - at)));
                std::this_thread::sleep_for(1ms);
            }
            if (fails)
                buffer->fail();
            else
                buffer->finish();
        });
        auto decoder = open_buffer(buffer);
        ASSERT_TRUE(decoder) << decoder.error().text;
        auto frames = drain(**decoder).frames();
        producer.join();
        if (fails) {
            // Half the bytes of a 44100-frame track hold about 22050 frames. The range is wide
            // because headers and the bit rate keep bytes and frames from matching exactly.
            EXPECT_GT(frames, 15000u);
            EXPECT_LT(frames, 30000u);
        } else {
            EXPECT_EQ(frames, 44100u);
        }
    }
}

// A decoder waiting on a stalled download is released by its canceller.
TEST(TrackDecoderTest, CancelEndsAStalledRefill) {
    const auto bytes = read_fixture("tone44s.wav");
    auto buffer = StreamBuffer::create();
    // More than the 64 KiB that the WAVE reader looks ahead at the start.
    buffer->push(std::span(bytes).first(bytes.size() * 3 / 4));
    auto decoder = open_buffer(buffer).value();
    auto canceller = decoder->canceller();
    // The async policy is needed: a deferred call would run only at get(), after the cancel, and
    // never wait on the stalled buffer.
    auto playing = std::async(std::launch::async, [&] { return drain(*decoder).frames(); });
    std::this_thread::sleep_for(20ms);
    canceller.cancel();
    // Three quarters of the bytes hold at most 33075 of the 44100 frames, so more would mean
    // samples that never arrived. That get() returns at all shows the cancel released the read,
    // since the buffer is neither finished nor failed.
    EXPECT_LT(playing.get(), 44100u * 3 / 4 + 1);
    EXPECT_FALSE(decoder->refill());
}

} // namespace
} // namespace lumisong
