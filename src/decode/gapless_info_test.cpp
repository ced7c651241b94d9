/*
 * Tests both gapless parsers, the MP3 one on audio fixtures wrapped in a StreamBuffer and the
 * iTunes one on literal strings. Each table pairs an input with the expected result, where an
 * empty optional means the parser must find nothing.
 */
#include "decode/gapless_info.h"
#include "decode/stream_buffer.h"
#include "support/fixtures.h"

#include <fstream>
#include <iterator>
#include <vector>

#include <gtest/gtest.h>

namespace lumisong {
namespace {

// A file that cannot be opened yields an empty vector, so a missing fixture shows up later as a
// failed expectation.
std::vector<std::uint8_t> read_fixture(const std::string& name) {
    std::ifstream file(testing::fixture_dir() / "audio" / name, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), {}};
}

TEST(GaplessInfoTest, ReadsTheLameTag) {
    struct Case {
        const char* file;
        std::optional<std::uint64_t> valid_samples;
    };
    const Case cases[] = {
        {"tone_lame.mp3", 44100},         {"tone_lame_id3.mp3", 44100}, // after a large ID3v2 tag
        {"tone_vbr.mp3", 44100},          {"tone48m.mp3", 48000},
        {"tone_notag.mp3", std::nullopt}, {"tone44s.flac", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        auto buffer = StreamBuffer::from_bytes(read_fixture(c.file));
        auto info = parse_lame_gapless(*buffer);
        // Stops the test on a mismatch, so past the check below both optionals hold a value.
        ASSERT_EQ(info.has_value(), c.valid_samples.has_value());
        if (!info)
            continue;
        EXPECT_EQ(info->valid_samples(), *c.valid_samples);
        EXPECT_EQ(info->delay, 576u);
        EXPECT_EQ(info->samples_per_frame, 1152u);
    }
}

// The first 100 bytes are not enough for the tag, and the parser must say so instead of waiting.
// The second call on the same buffer succeeds, as a failed attempt leaves nothing behind.
TEST(GaplessInfoTest, ReadsTheLameTagOnlyFromBytesThatArrived) {
    auto bytes = read_fixture("tone_lame.mp3");
    auto buffer = StreamBuffer::create();
    buffer->push(std::span(bytes).first(100));
    EXPECT_FALSE(parse_lame_gapless(*buffer));
    buffer->push(std::span(bytes).subspan(100, 1000));
    EXPECT_TRUE(parse_lame_gapless(*buffer));
}

TEST(GaplessInfoTest, ReadsItunesSmpb) {
    struct Case {
        const char* text;
        std::optional<ItunesGapless> expected;
    };
    // Covers text with and without a leading space, too few fields, a valid count of zero and text
    // that is not hexadecimal. 0xAC44 is 44100 samples.
    const Case cases[] = {
        {" 00000000 00000840 000001CA 00000000003F31F6 00000000 00000000",
         ItunesGapless{0x840, 0x1CA, 0x3F31F6}},
        {"00000000 00000400 000003BC 000000000000AC44", ItunesGapless{0x400, 0x3BC, 0xAC44}},
        {" 00000000 00000840", std::nullopt},
        {" 00000000 00000840 000001CA 0000000000000000", std::nullopt},
        {"not hex at all", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto parsed = parse_itunes_smpb(c.text);
        ASSERT_EQ(parsed.has_value(), c.expected.has_value());
        if (!parsed)
            continue;
        EXPECT_EQ(parsed->priming, c.expected->priming);
        EXPECT_EQ(parsed->padding, c.expected->padding);
        EXPECT_EQ(parsed->valid_samples, c.expected->valid_samples);
    }
}

} // namespace
} // namespace lumisong
