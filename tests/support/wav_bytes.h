#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

namespace lumisong::testing {

// A WAV file's bytes: 16-bit stereo PCM at 44.1 kHz, `frames` long, frame i
// holding frame_at(i) (left, right).
std::vector<std::uint8_t>
stereo_wav(std::uint32_t frames,
           const std::function<std::array<std::int16_t, 2>(std::uint32_t)>& frame_at);

} // namespace lumisong::testing
