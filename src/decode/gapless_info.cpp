/*
 * Finds how many samples an encoder added around the music, from an MP3's info frame or an iTunes
 * text. The MP3 path skips ID3v2 tags, searches for the first plausible Layer III header and reads
 * the info tag at an offset that depends on that header. The buffer overload walks the tags by
 * peeking, then hands a bounded window to the span overload. Anything malformed, cut short or
 * absent gives an empty result.
 */
#include "decode/gapless_info.h"

#include "decode/stream_buffer.h"

#include <charconv>
#include <cstring>
#include <vector>

namespace lumisong {

namespace {

// How far past the ID3v2 tags the first frame is looked for.
constexpr std::size_t sync_search = 16 * 1024;
// An info frame and its LAME extension fit in the largest MPEG frame.
constexpr std::size_t frame_window = 2048;

// Big-endian read; the caller must guarantee four readable bytes.
std::uint32_t be32(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
           p[3];
}

struct FrameHeader {
    int version = 0; // 3: MPEG-1, 2: MPEG-2, 0: MPEG-2.5
    bool mono = false;
    std::uint32_t sample_rate = 0;
};

std::optional<FrameHeader> layer3_header(std::uint32_t header) {
    // A frame starts with eleven set bits; the fields below are only meaningful after them.
    if ((header & 0xFFE00000u) != 0xFFE00000u)
        return std::nullopt;
    int version = static_cast<int>((header >> 19) & 3);
    int layer = static_cast<int>((header >> 17) & 3);
    int bitrate = static_cast<int>((header >> 12) & 15);
    int rate_index = static_cast<int>((header >> 10) & 3);
    // In the header's coding layer 1 means Layer III. Version 1 and rate index 3 are reserved, and
    // bit rate 0 (free format) or 15 (invalid) is refused too, which cuts down chance matches in
    // other data.
    if (version == 1 || layer != 1 || bitrate == 0 || bitrate == 15 || rate_index == 3)
        return std::nullopt;
    // These are the MPEG-1 rates; index 0 gives 44100, halved to 22050 for MPEG-2 and quartered to
    // 11025 for MPEG-2.5.
    static constexpr std::uint32_t rates[3] = {44100, 48000, 32000};
    std::uint32_t rate = rates[rate_index];
    if (version == 2)
        rate /= 2;
    else if (version == 0)
        rate /= 4;
    return FrameHeader{version, ((header >> 6) & 3) == 3, rate};
}

std::optional<LameGapless> parse_info_frame(const std::uint8_t* frame, std::size_t size) {
    auto header = layer3_header(be32(frame));
    if (!header)
        return std::nullopt;
    // The tag follows the four header bytes and the side information, whose size depends on
    // version and channels: for MPEG-1 stereo it starts at 4 + 32 = 36.
    std::size_t side_info =
        header->version == 3 ? (header->mono ? 17 : 32) : (header->mono ? 9 : 17);
    std::size_t at = 4 + side_info;
    if (at + 8 > size)
        return std::nullopt;
    if (std::memcmp(frame + at, "Xing", 4) != 0 && std::memcmp(frame + at, "Info", 4) != 0)
        return std::nullopt;
    std::uint32_t flags = be32(frame + at + 4);
    at += 8;
    if (!(flags & 1))
        return std::nullopt; // no frame count: nothing to measure the padding against
    if (at + 4 > size)
        return std::nullopt;
    LameGapless info;
    info.frames = be32(frame + at);
    at += 4;
    // Byte count, seek table and quality are each present only if their flag is set, so the LAME
    // part has no fixed offset.
    if (flags & 2)
        at += 4;
    if (flags & 4)
        at += 100;
    if (flags & 8)
        at += 4;
    // Version string (9), revision and method (1), low-pass (1), peak (4),
    // two gains (2 + 2), flags (1), bit rate (1), then delay and padding (3).
    if (at + 24 > size)
        return std::nullopt;
    const std::uint8_t* lame = frame + at;
    if (std::memcmp(lame, "LAME", 4) != 0 && std::memcmp(lame, "Lavf", 4) != 0 &&
        std::memcmp(lame, "Lavc", 4) != 0)
        return std::nullopt;
    // Two 12-bit numbers share three bytes: 24 04 6C in hex splits into 0x240 = 576 samples of
    // delay and 0x46C = 1132 of padding.
    std::uint32_t delays =
        (std::uint32_t{lame[21]} << 16) | (std::uint32_t{lame[22]} << 8) | lame[23];
    info.delay = delays >> 12;
    info.padding = delays & 0xFFF;
    info.samples_per_frame = header->version == 3 ? 1152 : 576;
    info.sample_rate = header->sample_rate;
    return info;
}

} // namespace

// With 40 frames of 1152 samples, delay 576 and padding 1404, this is 46080 - 1980 = 44100.
// Trimming more than the stream holds gives 0 instead of wrapping around.
std::uint64_t LameGapless::valid_samples() const {
    std::uint64_t total = frames * samples_per_frame;
    std::uint64_t trimmed = std::uint64_t{delay} + padding;
    return total > trimmed ? total - trimmed : 0;
}

std::optional<LameGapless> parse_lame_gapless(std::span<const std::uint8_t> head) {
    std::size_t offset = 0;
    // Skip ID3v2 tags: "ID3", version (2), flags, a 28-bit size in 7-bit bytes.
    while (head.size() >= offset + 10 && std::memcmp(head.data() + offset, "ID3", 3) == 0) {
        const std::uint8_t* tag = head.data() + offset;
        if ((tag[6] | tag[7] | tag[8] | tag[9]) & 0x80)
            return std::nullopt;
        // Each size byte carries seven bits, so 00 00 02 01 means 2 * 128 + 1 = 257. The size
        // leaves out the ten-byte header and the optional footer, which are added below.
        std::size_t size = (std::size_t{tag[6]} << 21) | (std::size_t{tag[7]} << 14) |
                           (std::size_t{tag[8]} << 7) | tag[9];
        offset += 10 + size + ((tag[5] & 0x10) ? 10 : 0);
    }
    // A tag may claim to reach past the bytes at hand; end then lies before offset and the search
    // loop never runs.
    std::size_t end = std::min(head.size(), offset + sync_search);
    for (std::size_t at = offset; at + 4 <= end; ++at) {
        if (head[at] != 0xFF || !layer3_header(be32(head.data() + at)))
            continue;
        // The first frame is the info frame or there is none.
        return parse_info_frame(head.data() + at, std::min(frame_window, head.size() - at));
    }
    return std::nullopt;
}

std::optional<LameGapless> parse_lame_gapless(const StreamBuffer& buffer) {
    std::vector<std::uint8_t> head(10);
    std::size_t offset = 0;
    // Tags first, then a window after them: only bytes that have arrived.
    for (;;) {
        if (buffer.peek(offset, std::span(head).subspan(0, 10)) < 10)
            return std::nullopt;
        if (std::memcmp(head.data(), "ID3", 3) != 0)
            break;
        if ((head[6] | head[7] | head[8] | head[9]) & 0x80)
            return std::nullopt;
        std::size_t size = (std::size_t{head[6]} << 21) | (std::size_t{head[7]} << 14) |
                           (std::size_t{head[8]} << 7) | head[9];
        offset += 10 + size + ((head[5] & 0x10) ? 10 : 0);
    }
    std::vector<std::uint8_t> window(sync_search + frame_window);
    // Shrinks the window to what was really copied, so the parser never takes the zero filler for
    // stream data.
    window.resize(buffer.peek(offset, window));
    return parse_lame_gapless(window);
}

// Reads four space-separated hexadecimal fields and ignores whatever follows them. The first must
// parse but is not used.
std::optional<ItunesGapless> parse_itunes_smpb(std::string_view text) {
    std::uint64_t fields[4] = {};
    std::size_t count = 0;
    std::size_t at = 0;
    while (count < 4) {
        while (at < text.size() && text[at] == ' ')
            ++at;
        if (at >= text.size())
            return std::nullopt;
        auto [end, error] =
            std::from_chars(text.data() + at, text.data() + text.size(), fields[count], 16);
        if (error != std::errc())
            return std::nullopt;
        at = static_cast<std::size_t>(end - text.data());
        ++count;
    }
    // A track with no valid samples would be trimmed to nothing, so it counts as no description.
    if (fields[3] == 0)
        return std::nullopt;
    return ItunesGapless{fields[1], fields[2], fields[3]};
}

} // namespace lumisong
