/*
 * Compares the equalising source with a plainly written cascade run over the same decoded fixture,
 * sample for sample and for exact equality. A test sets gains on a Player's shared settings, makes
 * a source from it, drains the source in blocks or one sample at a time, and checks the result
 * against reference_cascade or the bare decoded track. The visualiser tests look instead at the
 * ring that sources made from one Player share. Since settings, tap and ring are shared pointers,
 * a test can change or inspect them while a source is partly read.
 */
#include "player/eq_source.h"
#include "support/fixtures.h"

#include <algorithm>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

namespace lumisong {
namespace {

// Loads the whole file into memory, so the decoder reads from a finished buffer. A failure is
// recorded by the expectations here and the result is then null.
std::unique_ptr<TrackDecoder> open_fixture(const std::string& name) {
    std::ifstream file(testing::fixture_dir() / "audio" / name, std::ios::binary);
    EXPECT_TRUE(file) << "missing fixture " << name;
    std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(file), {}};
    auto decoder = TrackDecoder::open(
        std::make_unique<StreamReader>(StreamBuffer::from_bytes(std::move(bytes))));
    EXPECT_TRUE(decoder) << decoder.error().text;
    return decoder ? std::move(*decoder) : nullptr;
}

// The track as decoded, without the equaliser.
std::vector<std::int16_t> decoded(const std::string& name) {
    auto decoder = open_fixture(name);
    std::vector<std::int16_t> out;
    // Takes the current samples before the first refill, so whatever the decoder already holds on
    // opening is kept. The loop ends with the refill that brings nothing more.
    do {
        auto samples = decoder->samples();
        out.insert(out.end(), samples.begin(), samples.end());
    } while (decoder->refill());
    return out;
}

struct Player {
    std::shared_ptr<VizRing> ring = std::make_shared<VizRing>();
    std::shared_ptr<EqSettings> eq = std::make_shared<EqSettings>();
    VizTap tap = std::make_shared<std::atomic<bool>>(true);

    EqSource source(const std::string& name) { return EqSource(open_fixture(name), ring, tap, eq); }
};

// Drains the source until a read returns 0. A read may fill less than the block, so just the first
// count samples are copied; the remainder of chunk is left over from an earlier read.
std::vector<std::int16_t> read_all(EqSource& source, std::size_t block = 1000) {
    std::vector<std::int16_t> out;
    std::vector<std::int16_t> chunk(block);
    while (std::size_t count = source.read(chunk))
        out.insert(out.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(count));
    return out;
}

// The cascade as defined, written out plainly: ten stages per channel in
// band order, single precision, clamped and truncated.
std::vector<std::int16_t> reference_cascade(const std::vector<std::int16_t>& in, std::uint32_t rate,
                                            const EqGains& gains, std::size_t channels) {
    // The coefficients come from the same design function the player uses, so this reference
    // checks how the filters are run, not how they are designed; the equaliser's own tests cover
    // the design.
    auto banks = design_eq_filters(rate, gains, static_cast<std::uint16_t>(channels));
    std::vector<std::int16_t> out(in.size());
    for (std::size_t i = 0; i < in.size(); ++i) {
        float x = in[i];
        // Taken by reference because the stage's history must carry over to the channel's next
        // sample. Interleaved sample i belongs to channel i % channels: in stereo, samples 0, 2, 4
        // use bank 0 and samples 1, 3, 5 use bank 1.
        for (auto& stage : banks[i % channels]) {
            // Keeps the term order of Biquad::process. Float addition depends on order, and the
            // results are compared for equality, so a regrouping could change the last bit.
            float y = stage.b0 * x + stage.b1 * stage.x1 + stage.b2 * stage.x2 -
                      stage.a1 * stage.y1 - stage.a2 * stage.y2;
            // The older value moves on before the newer one overwrites it; swapped, both delays
            // would hold the same sample.
            stage.x2 = stage.x1;
            stage.x1 = x;
            stage.y2 = stage.y1;
            stage.y1 = y;
            x = y;
        }
        // Clamping comes first because converting an out-of-range float to an integer is
        // undefined. The cast drops the fraction towards zero: 100.9 becomes 100 and -100.9
        // becomes -100.
        out[i] = static_cast<std::int16_t>(std::clamp(x, -32768.0f, 32767.0f));
    }
    return out;
}

// No band is at 0 dB, so leaving out any one stage would change the output.
const EqGains busy_gains{3, -2, 5, 1, -4, 6, 2, -1, 4, -3};

TEST(EqSourceTest, FlatOrDisabledLeavesEverySampleAsDecoded) {
    const auto plain = decoded("noise44s.wav");
    struct Case {
        const char* name;
        EqGains gains;
        bool enabled;
    };
    const Case cases[] = {
        {"off, flat", {}, false},
        {"off, with gains", busy_gains, false},
        {"on, flat", {}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Player player;
        player.eq->set(c.gains, c.enabled);
        auto source = player.source("noise44s.wav");
        EXPECT_EQ(read_all(source), plain);
        EXPECT_TRUE(source.ended());
        std::vector<std::int16_t> more(10);
        EXPECT_EQ(source.read(more), 0u) << "an ended source stays ended";
    }
}

// Rate and channel count are written out here, so the source has to find the same values in the
// file. A wrong rate would shift the bands, and a wrong channel count would mix the channels'
// filter histories.
TEST(EqSourceTest, FiltersEveryChannelAsTheCascadeDefines) {
    struct Case {
        const char* file;
        std::uint32_t rate;
        std::size_t channels;
    };
    const Case cases[] = {
        {"noise44s.wav", 44100, 2}, {"tone48m.wav", 48000, 1}, {"noise48s.flac", 48000, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        Player player;
        player.eq->set(busy_gains, true);
        auto source = player.source(c.file);
        // Odd block sizes cut frames apart between calls.
        auto out = read_all(source, 777);
        EXPECT_EQ(out, reference_cascade(decoded(c.file), c.rate, busy_gains, c.channels));
    }
}

TEST(EqSourceTest, ChangesTakeEffectAtTheNextFrame) {
    const auto plain = decoded("noise44s.wav");
    Player player;
    player.eq->set(busy_gains, true);
    auto source = player.source("noise44s.wav");
    std::vector<std::int16_t> out(2001); // a thousand frames and the left sample of one more
    ASSERT_EQ(source.read(out), out.size());
    EqGains other{-6, 4, -2, 8, 1.5f, -5, 3, 7, -8, 2};
    player.eq->set(other, true);
    auto rest = read_all(source);

    // Sample 2000 is the left half of frame 1000, already read with the old gains. Its right half,
    // sample 2001, must still use them, so the split lies at 2002 and not at the 2001 samples read
    // before the change.
    std::vector<std::int16_t> first_part(plain.begin(), plain.begin() + 2002);
    auto expected = reference_cascade(first_part, 44100, busy_gains, 2);
    // From the next frame on, new filters whose states start from 0.
    std::vector<std::int16_t> second_part(plain.begin() + 2002, plain.end());
    auto after = reference_cascade(second_part, 44100, other, 2);
    expected.insert(expected.end(), after.begin(), after.end());
    out.insert(out.end(), rest.begin(), rest.end());
    EXPECT_EQ(out, expected);
}

TEST(EqSourceTest, ClipsInsteadOfWrapping) {
    Player player;
    EqGains boost;
    boost.fill(12);
    player.eq->set(boost, true);
    auto source = player.source("noise44s.wav");
    auto out = read_all(source);
    auto expected = reference_cascade(decoded("noise44s.wav"), 44100, boost, 2);
    EXPECT_EQ(out, expected);
    // Proves that both limits were reached; without this the comparison above could pass on a
    // signal that never needed clipping.
    EXPECT_EQ(*std::max_element(out.begin(), out.end()), 32767);
    EXPECT_EQ(*std::min_element(out.begin(), out.end()), -32768);
}

TEST(EqSourceTest, SamplesOneByOne) {
    Player player;
    player.eq->set(busy_gains, true);
    auto source = player.source("short300.wav");
    std::vector<std::int16_t> out;
    while (auto sample = source.next())
        out.push_back(*sample);
    EXPECT_EQ(out, reference_cascade(decoded("short300.wav"), 44100, busy_gains, 2));
    EXPECT_FALSE(source.next());
}

// The ring gets the equalised mono mix, (left + right) / 65536, in batches
// of 512 frames, and the rest when the track ends.
TEST(EqSourceTest, FeedsTheVisualiserRing) {
    // The settings stay at their default, switched off, so the expected mix can be computed from
    // the decoded samples.
    const auto plain = decoded("tone44s.wav");
    Player player;
    auto source = player.source("tone44s.wav");
    std::vector<std::int16_t> out(511 * 2);
    ASSERT_EQ(source.read(out), out.size());
    EXPECT_TRUE(player.ring->samples().empty()) << "511 frames are not a batch yet";
    ASSERT_EQ(source.read(std::span(out).first(2)), 2u);
    auto batch = player.ring->samples();
    ASSERT_EQ(batch.size(), 512u);
    // The two samples are added as int, so the sum cannot overflow 16 bits: 30000 + 30000 is
    // 60000, which gives about 0.916.
    for (std::size_t frame = 0; frame < 512; ++frame)
        EXPECT_EQ(batch[frame],
                  static_cast<float>(plain[2 * frame] + plain[2 * frame + 1]) / 65536.0f);

    read_all(source);
    auto ring = player.ring->samples();
    ASSERT_EQ(ring.size(), VizRing::capacity);
    std::size_t frames = plain.size() / 2;
    for (std::size_t i = 0; i < ring.size(); ++i) {
        // The ring keeps the newest frames, oldest first. With 10000 frames and a capacity of
        // 4096, entry 0 is frame 5904 and the last entry is frame 9999, so the incomplete final
        // batch must have been delivered too.
        std::size_t frame = frames - VizRing::capacity + i;
        EXPECT_EQ(ring[i], static_cast<float>(plain[2 * frame] + plain[2 * frame + 1]) / 65536.0f);
    }
}

TEST(EqSourceTest, VisualiserTapEdges) {
    {
        SCOPED_TRACE("a track shorter than a batch still lands in the ring");
        Player player;
        auto source = player.source("short300.wav");
        read_all(source);
        EXPECT_EQ(player.ring->samples().size(), 300u);
    }
    {
        SCOPED_TRACE("a cleared tap adds nothing");
        Player player;
        player.tap->store(false);
        auto source = player.source("tone44s.wav");
        read_all(source);
        EXPECT_TRUE(player.ring->samples().empty());
    }
    {
        SCOPED_TRACE("the ring persists across tracks; a mono track counts its one channel");
        Player player;
        auto first = player.source("tone44s.wav");
        read_all(first);
        auto second = player.source("tone48m.wav");
        // In mono 1000 samples are 1000 frames: one batch of 512 reaches the ring and 488 frames
        // are still waiting.
        std::vector<std::int16_t> out(1000);
        ASSERT_EQ(second.read(out), out.size());
        auto ring = player.ring->samples();
        ASSERT_EQ(ring.size(), VizRing::capacity);
        auto mono_plain = decoded("tone48m.wav");
        // The newest 512 are the mono track's first batch, the rest the stereo track's end.
        for (std::size_t i = 0; i < 512; ++i)
            EXPECT_EQ(ring[VizRing::capacity - 512 + i],
                      static_cast<float>(mono_plain[i]) / 32768.0f);
    }
}

TEST(EqSourceTest, AnswersTheOutputsQuestions) {
    Player player;
    auto source = player.source("tone48m.flac");
    EXPECT_EQ(source.channels(), 1);
    EXPECT_EQ(source.sample_rate(), 48000u);
    EXPECT_EQ(source.total_duration(), std::optional<EqSource::Duration>(std::chrono::seconds(1)));
    EXPECT_GT(source.samples_left(), 0u);
    ASSERT_TRUE(source.try_seek(std::chrono::milliseconds(500)));
    // The track is 1 s at 48000 Hz, so half of it is 24000 samples; after the later seek to 750 ms
    // a quarter, 12000, remains.
    EXPECT_EQ(read_all(source).size(), 24000u);
    EXPECT_TRUE(source.ended());
    // A seek brings an ended source back.
    ASSERT_TRUE(source.try_seek(std::chrono::milliseconds(750)));
    EXPECT_FALSE(source.ended());
    EXPECT_EQ(read_all(source).size(), 12000u);
}

} // namespace
} // namespace lumisong
