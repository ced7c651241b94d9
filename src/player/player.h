#pragma once

#include "audio_out/audio_output.h"
#include "base/channel.h"
#include "base/guarded.h"
#include "base/result.h"
#include "base/worker_handle.h"
#include "player/audio_engine.h"
#include "player/equaliser.h"
#include "player/player_command.h"
#include "player/player_status.h"
#include "player/visualiser.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace lumisong {

namespace detail {
// A command, or nothing: a wake-up for a cycle without one.
using AudioChannel = Channel<std::optional<PlayerCommand>>;
} // namespace detail

struct PlayerOptions {
    // The system's default output when empty.
    std::shared_ptr<platform::AudioOutput> output{};
    AudioEngineConfig::Clock clock{};
    AudioEngineConfig::Diagnostic diagnostic{};
    // How long a cycle waits for a track's open or a seek before it goes on
    // (the result is taken up later).
    std::chrono::milliseconds open_wait{30};
    std::chrono::milliseconds seek_limit{30};
    // See AudioEngineConfig::on_change.
    std::function<void()> on_change{};
};

// The engine's handle, kept in AppState: the sending end of the audio
// thread's command channel, the visualiser ring, the shared status and the
// equaliser settings. Copies share all four. Every method is safe from any
// thread and never waits for the audio thread: a command's effect shows in
// the status of a later cycle (a command wakes the thread at once; while a
// track plays, opens, seeks or fades it runs one at least every 100 ms, and
// while nothing can change it sleeps until the next command).
//
// The audio thread "lumisong-audio" runs until the last copy of the handle
// is gone; that copy's destruction waits (at most 2 s) for the thread to
// release its outputs. A default-made handle has no thread: its commands are
// dropped and its status stays idle.
//
// For the play commands and the feeder:
//
//   player.play(buffer, /*fade=*/false, start_paused_at_secs, song_id);  // Play
//   player.set_next(buffer, fade, song_id);                              // SetNext
//   player.clear_next();                                        // ClearNext
//   if (player.status().advanced != seen_advanced) ...
class Player {
public:
    using Duration = std::chrono::nanoseconds;

    Player();
    // Starts the audio thread; fails with "failed to spawn audio thread: ..."
    [[nodiscard]] static Result<Player> start(PlayerOptions options = {});

    // Puts the command on the channel; dropped when there is no thread.
    void send(PlayerCommand command) const;
    [[nodiscard]] PlayerStatus status() const;

    // Play, with the start in seconds (see duration_from_secs) when given:
    // the track then loads paused there. The song id names the track in the
    // status when it cannot be played.
    void play(std::shared_ptr<StreamBuffer> track, bool fade,
              std::optional<double> start_secs = std::nullopt, std::string song_id = {}) const;
    void set_next(std::shared_ptr<StreamBuffer> track, bool fade, std::string song_id = {}) const;
    void clear_next() const;
    // Seek to the position in seconds (see duration_from_secs).
    void seek(double seconds) const;

    // Up to 4096 mono samples, oldest first, each in -1..1.
    [[nodiscard]] std::vector<float> samples() const;
    // max(8, min(bands, 256)) levels in 0..1, lowest band first.
    [[nodiscard]] std::vector<float> spectrum(std::uint64_t bands) const;
    // Ten gains in dB (clamped to -12..12, missing ones 0, extra ones
    // ignored); playing tracks take them from their next frame.
    void set_eq(std::span<const float> gains, bool enabled) const;

    // Seconds as a duration: the nearest whole nanosecond; negative values
    // and non-numbers are 0, and a value too large for a duration is the
    // largest one (the decoder lands such a target 100 ms before the end).
    [[nodiscard]] static Duration duration_from_secs(double seconds);

    [[nodiscard]] const std::shared_ptr<VizRing>& viz_ring() const { return m_viz_ring; }
    [[nodiscard]] const std::shared_ptr<EqSettings>& eq() const { return m_eq; }

private:
    WorkerHandle<detail::AudioChannel> m_commands; // default-made without a thread
    std::shared_ptr<VizRing> m_viz_ring;
    std::shared_ptr<Guarded<PlayerStatus>> m_status;
    std::shared_ptr<EqSettings> m_eq;
};

} // namespace lumisong
