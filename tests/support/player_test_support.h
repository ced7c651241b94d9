#pragma once

// Fixture tracks for the engine's tests: their bytes as a complete buffer
// (a cached track), and what the engine should play of them.

#include "decode/track_decoder.h"
#include "player/player_status.h"
#include "support/fixtures.h"

#include <fstream>
#include <iterator>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace lumisong {

// A failed comparison shows the status as the page reads it.
inline void PrintTo(const PlayerStatus& status, std::ostream* out) {
    *out << json::to_json_text(status);
}

} // namespace lumisong

namespace lumisong::testing {

// The status without the song it names and the journal: the counters and
// flags alone.
inline PlayerStatus counters_of(PlayerStatus status) {
    status.song_id.clear();
    status.events.clear();
    return status;
}

inline std::vector<std::uint8_t> fixture_bytes(const std::string& name) {
    std::ifstream file(fixture_dir() / "audio" / name, std::ios::binary);
    EXPECT_TRUE(file) << "missing fixture " << name;
    return {std::istreambuf_iterator<char>(file), {}};
}

inline std::shared_ptr<StreamBuffer> fixture_track(const std::string& name) {
    return StreamBuffer::from_bytes(fixture_bytes(name));
}

// The track decoded, as the output plays a 44.1 kHz stereo track:
// interleaved floats, x / 32768.
inline std::vector<float> decoded_frames(const std::string& name) {
    auto decoder = TrackDecoder::open(std::make_unique<StreamReader>(fixture_track(name)));
    EXPECT_TRUE(decoder) << name << ": " << decoder.error().text;
    std::vector<float> out;
    if (!decoder)
        return out;
    do {
        for (std::int16_t sample : (*decoder)->samples())
            out.push_back(static_cast<float>(sample) / 32768.0f);
    } while ((*decoder)->refill());
    return out;
}

} // namespace lumisong::testing
