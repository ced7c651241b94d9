#pragma once

#include "base/json_write.h"

#include <cstdint>
#include <string>

namespace lumisong {

// The engine's status, written whole by the audio thread once per cycle and
// read as one copy (Player::status). The counters only grow (they wrap after
// 2^32 events); readers act on their changes.
struct PlayerStatus {
    // Position in the current track; 0 without a current output.
    double position_secs = 0.0;
    // The current sink is paused; true without a current output.
    bool paused = true;
    // Tracks that came to an end by themselves.
    std::uint32_t ended = 0;
    // A track is loaded and has neither ended nor been stopped.
    bool active = false;
    // Automatic moves to the queued next track (cross-fade or gapless).
    std::uint32_t advanced = 0;
    // Play commands that reached a playing (or paused) output.
    std::uint32_t plays = 0;

    bool operator==(const PlayerStatus&) const = default;
};

namespace json {

// {"positionSecs":12.5,"paused":false,"ended":3,"active":true,"advanced":2,"plays":4}
template <> struct JsonWriter<PlayerStatus> {
    static void write(std::string& out, const PlayerStatus& status);
};

} // namespace json

} // namespace lumisong
