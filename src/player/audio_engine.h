#pragma once

#include "base/guarded.h"
#include "platform/audio_output.h"
#include "player/equaliser.h"
#include "player/player_command.h"
#include "player/player_status.h"
#include "player/track_output.h"
#include "player/visualiser.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace lumisong {

struct AudioEngineConfig {
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    using Diagnostic = std::function<void(const std::string& line)>;
    using TrackOpener =
        std::function<Result<std::unique_ptr<TrackDecoder>>(std::shared_ptr<StreamBuffer> track)>;

    std::shared_ptr<platform::AudioOutput> output;
    std::shared_ptr<VizRing> viz_ring;
    std::shared_ptr<const EqSettings> eq;
    std::shared_ptr<Guarded<PlayerStatus>> status;
    // The steady clock when empty (fades are timed by it).
    Clock clock;
    // A line on standard error when empty.
    Diagnostic diagnostic;
    // Turns a track's bytes into its decoder: TrackDecoder::open over a new
    // StreamReader when empty.
    TrackOpener open_track;
    // How long a seek may keep the thread waiting for the output.
    std::chrono::milliseconds seek_limit{3000};
};

// What the audio thread owns and does: the current track's output, the one
// fading out during a cross-fade, the queued next track, the volume and the
// counters. One cycle handles at most one command, then runs the fade step,
// the cross-fade advance check (or else the gapless append check) and the
// status step, which publishes the status.
//
// Owned and driven by one thread: the audio thread, or a test that runs the
// cycles itself on a manual output. Its diagnostics begin with "audio: ".
class AudioEngine {
public:
    using Duration = std::chrono::nanoseconds;

    // A cross-fade starts once this much of the current track remains, and
    // lasts as long.
    static constexpr Duration fade_length = std::chrono::milliseconds(1200);
    // The next track is appended once this much remains (no cross-fade).
    static constexpr Duration append_lead = std::chrono::seconds(2);

    explicit AudioEngine(AudioEngineConfig config);
    ~AudioEngine();
    AudioEngine(const AudioEngine&) = delete;
    AudioEngine& operator=(const AudioEngine&) = delete;

    void cycle(std::optional<PlayerCommand> command);
    // Releases both outputs (the thread's end).
    void release_outputs();

private:
    // False when the command was a Play that failed: the cycle ends there.
    bool handle(PlayerCommand command);
    bool play(PlayerCommand::Play play);
    void seek(Duration target);
    void fade_step();
    // True when it started moving to the next track.
    bool cross_fade_check(bool& advanced);
    void gapless_append_check();
    void status_step(bool advanced);

    std::unique_ptr<TrackDecoder> open_track(const std::shared_ptr<StreamBuffer>& track);
    std::unique_ptr<platform::AudioSource> make_source(std::unique_ptr<TrackDecoder> decoder,
                                                       VizTap tap) const;
    Duration track_position(const platform::SinkState& state) const;
    // Whether no more than `lead` of the current track remains at `position`.
    bool within_end(Duration position, Duration lead) const;
    void diagnostic(const std::string& line) const;

    AudioEngineConfig m_config;

    std::optional<TrackOutput> m_current;
    std::optional<TrackOutput> m_fading;
    std::chrono::steady_clock::time_point m_fade_start{};
    float m_output_volume = 1.0f; // 0..2, linear
    std::shared_ptr<StreamBuffer> m_next_track;
    bool m_next_fade = false;
    std::optional<Duration> m_current_duration;
    std::optional<Duration> m_appended_duration;
    Duration m_position_offset{0};
    bool m_active = false;
    std::uint32_t m_play_count = 0;
    VizTap m_viz_tap;
};

} // namespace lumisong
