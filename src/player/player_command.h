#pragma once

#include "decode/stream_buffer.h"

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace lumisong {

// A message to the audio thread, sent through Player::send (never blocks;
// dropped once the thread has ended). The thread handles one per cycle, in
// the order they were sent.
//
//   player.send(PlayerCommand::SetNext{buffer, /*fade=*/true});
struct PlayerCommand {
    using Duration = std::chrono::nanoseconds;

    // Plays the track from its start, or loaded paused at `start`; with
    // fade, a playing track cross-fades into it.
    // The song id only names the track in the status when it cannot be
    // played.
    struct Play {
        std::optional<Duration> start;
        std::shared_ptr<StreamBuffer> track;
        bool fade = false;
        std::string song_id{};
    };
    // Queues the track that follows the current one: by a 1.2 s cross-fade
    // with fade, else appended gaplessly. Replaces a track queued before.
    struct SetNext {
        std::shared_ptr<StreamBuffer> track;
        bool fade = false;
        std::string song_id{};
    };
    // Forgets the queued track (one already appended plays all the same).
    struct ClearNext {};
    struct Pause {};
    struct Resume {};
    struct Stop {};
    // A linear gain; the audio thread clamps it to 0..2 (a non-number is 0).
    struct SetVolume {
        float volume = 1.0f;
    };
    struct Seek {
        Duration position{0};
    };
    // The engine's own, never sent by others: the length of `track`,
    // measured off the audio thread (none when it could not be told).
    struct Measured {
        std::shared_ptr<StreamBuffer> track;
        std::optional<Duration> length;
    };
    // The engine's own: whether `track`, a next track all there, opened
    // when tried off the audio thread. `error` is the decoder's text when it
    // did not (empty when it did, or when that could not be told);
    // `read_failed` when its reader met the failure of its bytes.
    struct Checked {
        std::shared_ptr<StreamBuffer> track;
        std::string error{};
        bool read_failed = false;
    };

    using Variant = std::variant<Play, SetNext, ClearNext, Pause, Resume, Stop, SetVolume, Seek,
                                 Measured, Checked>;

    template <class T>
    requires std::is_constructible_v<Variant, T&&> PlayerCommand(T&& command)
        : value(std::forward<T>(command)) {}

    Variant value;
};

} // namespace lumisong
