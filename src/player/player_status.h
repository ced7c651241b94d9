#pragma once

#include "base/json_write.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace lumisong {

// Why a song could not be played:
// - decode: the decoder refused its data (a fault of the song: move on);
// - refused: the server answered that this song cannot be had (move on);
// - auth: the server would not let us in (stand at the song; every song
//   would fail the same way);
// - fetch: its bytes could not be had (the server or the network away: keep
//   the place and try again).
enum class PlayFailureKind { decode, refused, auth, fetch };

// One thing the engine did, in the order it did it. The journal of them in
// the status lets a reader that looks only now and then learn every step,
// however many fell between two looks.
struct PlayerEvent {
    enum class Kind {
        // A Play reached its output (playing or loaded paused): `id`.
        play,
        // The engine moved by itself from `from` to `id` (cross-fade or
        // gapless).
        advance,
        // `id` played to its end and nothing followed it.
        end,
        // `id` could not be played: `failure` and `reason`.
        failed,
        // Playback could not reach an output device: `reason`.
        output_failed,
        // After such a failure, the sound reaches a device again.
        output_back,
    };
    // Never repeats and only grows; the first event is 1.
    std::uint64_t seq = 0;
    Kind kind = Kind::play;
    std::string id{};
    std::string from{};
    PlayFailureKind failure = PlayFailureKind::decode;
    // In plain words for the listener. Never a credential or an address.
    std::string reason{};
    // failed: the client's or the decoder's own text, when it says more than
    // `reason`; empty else.
    std::string detail{};

    bool operator==(const PlayerEvent&) const = default;
};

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
    // The song whose sound is at the head of the output, or that a Play is
    // loading; empty without.
    std::string song_id{};
    // The newest events (at most journal_length), oldest first.
    std::vector<PlayerEvent> events{};
    static constexpr std::size_t journal_length = 64;

    // The sequence number of the newest event; 0 before the first.
    [[nodiscard]] std::uint64_t newest_seq() const {
        return events.empty() ? 0 : events.back().seq;
    }

    bool operator==(const PlayerStatus&) const = default;
};

namespace json {

// {"positionSecs":12.5,"paused":false,"ended":3,"active":true,"advanced":2,"plays":4,
//  "outputFailures":0,"outputError":"","playFailures":0,"playError":"","playFailedId":"",
//  "playFailureKind":"decode","songId":"b",
//  "events":[{"seq":7,"type":"play","id":"a"},{"seq":8,"type":"advance","from":"a","to":"b"},
//            {"seq":9,"type":"end","id":"b"},
//            {"seq":10,"type":"failed","id":"c","kind":"refused","reason":"song not found",
//             "detail":"server error: Song not found"},
//            {"seq":11,"type":"outputFailed","reason":"..."},{"seq":12,"type":"outputBack"}]}
template <> struct JsonWriter<PlayFailureKind> {
    static void write(std::string& out, PlayFailureKind kind);
};

template <> struct JsonWriter<PlayerEvent> {
    static void write(std::string& out, const PlayerEvent& event);
};

template <> struct JsonWriter<PlayerStatus> {
    static void write(std::string& out, const PlayerStatus& status);
};

} // namespace json

} // namespace lumisong
