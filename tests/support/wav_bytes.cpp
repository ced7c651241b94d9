/*
 * Writes a 44-byte RIFF header field by field, then appends the two samples the callback gives for
 * each frame in turn.
 */
#include "support/wav_bytes.h"

namespace lumisong::testing {

std::vector<std::uint8_t>
stereo_wav(std::uint32_t frames,
           const std::function<std::array<std::int16_t, 2>(std::uint32_t)>& frame_at) {
    std::vector<std::uint8_t> bytes;
    bytes.reserve(44 + std::size_t{frames} * 4);
    // Lowest byte first, as WAV requires: put(44100, 4) appends 44 AC 00 00.
    const auto put = [&](std::uint32_t value, int size) {
        for (int i = 0; i < size; ++i)
            bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    };
    const std::uint32_t data = frames * 4;
    bytes.insert(bytes.end(), {'R', 'I', 'F', 'F'});
    // The RIFF size leaves out its own tag and size field: 44 - 8 = 36.
    put(36 + data, 4);
    bytes.insert(bytes.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    put(16, 4);
    put(1, 2); // PCM
    put(2, 2);
    put(44100, 4);
    put(44100 * 4, 4);
    put(4, 2);
    put(16, 2);
    bytes.insert(bytes.end(), {'d', 'a', 't', 'a'});
    put(data, 4);
    for (std::uint32_t i = 0; i < frames; ++i)
        for (const std::int16_t sample : frame_at(i))
            put(static_cast<std::uint16_t>(sample), 2);
    return bytes;
}

} // namespace lumisong::testing
