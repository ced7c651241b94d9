#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace lumisong {

class StreamBuffer;

// Encoder delay and padding described by an MP3's Xing/Info frame with a
// LAME (or FFmpeg "Lavf"/"Lavc") extension, in samples per channel.
struct LameGapless {
    std::uint64_t frames = 0; // MPEG frames in the stream, the info frame excluded
    std::uint32_t samples_per_frame = 0;
    std::uint32_t sample_rate = 0;
    std::uint32_t delay = 0;   // encoder delay, as the tag states it
    std::uint32_t padding = 0; // encoder padding, as the tag states it

    // Samples per channel of the music itself: the stream without delay and padding.
    [[nodiscard]] std::uint64_t valid_samples() const;
};

// Reads the first MPEG audio frame after any ID3v2 tags from the bytes that
// have arrived (never waits). Nothing when there is no info frame with a
// frame count and a LAME extension.
std::optional<LameGapless> parse_lame_gapless(const StreamBuffer& buffer);
std::optional<LameGapless> parse_lame_gapless(std::span<const std::uint8_t> head);

// iTunes' gapless description of an AAC track in MP4 (the "iTunSMPB" text:
// hexadecimal fields, the second the priming, the third the padding, the
// fourth the number of valid samples).
struct ItunesGapless {
    std::uint64_t priming = 0;
    std::uint64_t padding = 0;
    std::uint64_t valid_samples = 0;
};

std::optional<ItunesGapless> parse_itunes_smpb(std::string_view text);

} // namespace lumisong
