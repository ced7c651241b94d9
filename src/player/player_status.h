#pragma once

#include "base/json_write.h"

#include <cstdint>
#include <string>

namespace lumisong {

// Why a song could not be played: its data was refused by the decoder (a fault
// of the song: move on), or its bytes could not be had (the server or the
// network away: keep the place and try again).
enum class PlayFailureKind { decode, fetch };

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
    // Times playback could not reach an output device: a Play (or a
    // cross-fade advance) whose device did not open, and a device lost
    // mid-track that did not come back within its grace.
    std::uint32_t output_failures = 0;
    // The output's reason for the latest of them; empty while none. Never a
    // credential or an address.
    std::string output_error;
    // Songs that could not be played: a Play or a next track whose open
    // failed, and a track whose download broke off before its end (counted
    // instead of its end or its advance).
    std::uint32_t play_failures{};
    // The reason for the latest of them, and the id of its song (empty when
    // it was not given with the track).
    std::string play_error{};
    std::string play_failed_id{};
    // The kind of the latest of them; decode while none.
    PlayFailureKind play_failure_kind = PlayFailureKind::decode;

    bool operator==(const PlayerStatus&) const = default;
};

namespace json {

// {"positionSecs":12.5,"paused":false,"ended":3,"active":true,"advanced":2,"plays":4,
//  "outputFailures":0,"outputError":"","playFailures":0,"playError":"","playFailedId":"",
//  "playFailureKind":"decode"}
template <> struct JsonWriter<PlayerStatus> {
    static void write(std::string& out, const PlayerStatus& status);
};

} // namespace json

} // namespace lumisong
