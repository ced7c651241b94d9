#include "player/audio_engine.h"

#include "base/saturating.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

namespace lumisong {

namespace {

using Duration = AudioEngine::Duration;
using namespace std::chrono_literals;

// A seek or a start at or past the stated end lands this far before it, as
// the decoder does.
constexpr Duration end_margin = 100ms;

double seconds_f64(Duration duration) {
    const auto seconds = duration.count() / 1'000'000'000;
    const auto nanos = duration.count() % 1'000'000'000;
    return static_cast<double>(seconds) + static_cast<double>(nanos) / 1e9;
}

float seconds_f32(Duration duration) {
    const auto seconds = duration.count() / 1'000'000'000;
    const auto nanos = duration.count() % 1'000'000'000;
    return static_cast<float>(seconds) + static_cast<float>(nanos) / 1e9f;
}

// Where the decoder lands for a target: 100 ms before a stated end that the
// target reaches (0 for a track shorter than that).
Duration landing(Duration target, const std::optional<Duration>& duration) {
    if (!duration || target < *duration)
        return target;
    return *duration >= end_margin ? *duration - end_margin : Duration{0};
}

VizTap new_viz_tap() {
    return std::make_shared<std::atomic<bool>>(true);
}

} // namespace

AudioEngine::AudioEngine(AudioEngineConfig config)
    : m_config(std::move(config)), m_viz_tap(new_viz_tap()) {
    if (!m_config.clock)
        m_config.clock = [] { return std::chrono::steady_clock::now(); };
    if (!m_config.viz_ring)
        m_config.viz_ring = std::make_shared<VizRing>();
    if (!m_config.eq)
        m_config.eq = std::make_shared<EqSettings>();
    if (!m_config.status)
        m_config.status = std::make_shared<Guarded<PlayerStatus>>();
    if (!m_config.open_track)
        m_config.open_track = [](std::shared_ptr<StreamBuffer> track) {
            return TrackDecoder::open(std::make_unique<StreamReader>(std::move(track)));
        };
}

AudioEngine::~AudioEngine() {
    release_outputs();
}

void AudioEngine::release_outputs() {
    if (m_fading) {
        m_fading->release();
        m_fading.reset();
    }
    if (m_current) {
        m_current->release();
        m_current.reset();
    }
}

void AudioEngine::diagnostic(const std::string& line) const {
    if (m_config.diagnostic) {
        m_config.diagnostic(line);
        return;
    }
    std::string text = line + '\n';
    std::fwrite(text.data(), 1, text.size(), stderr);
}

void AudioEngine::cycle(std::optional<PlayerCommand> command) {
    if (command && !handle(std::move(*command)))
        return;
    fade_step();
    bool advanced = false;
    if (!cross_fade_check(advanced))
        gapless_append_check();
    status_step(advanced);
}

bool AudioEngine::handle(PlayerCommand command) {
    return std::visit(
        [&](auto&& body) -> bool {
            using T = std::decay_t<decltype(body)>;
            if constexpr (std::is_same_v<T, PlayerCommand::Play>) {
                return play(std::move(body));
            } else if constexpr (std::is_same_v<T, PlayerCommand::SetNext>) {
                m_next_track = std::move(body.track);
                m_next_fade = body.fade;
            } else if constexpr (std::is_same_v<T, PlayerCommand::ClearNext>) {
                m_next_track.reset();
            } else if constexpr (std::is_same_v<T, PlayerCommand::Pause>) {
                if (m_current)
                    m_current->sink.pause();
            } else if constexpr (std::is_same_v<T, PlayerCommand::Resume>) {
                if (m_current)
                    m_current->sink.resume();
            } else if constexpr (std::is_same_v<T, PlayerCommand::Stop>) {
                if (m_current)
                    m_current->sink.stop();
                m_next_track.reset();
                m_appended_duration.reset();
                m_active = false;
            } else if constexpr (std::is_same_v<T, PlayerCommand::SetVolume>) {
                // A non-number is silence; infinities end at the bounds.
                m_output_volume =
                    std::isnan(body.volume) ? 0.0f : std::clamp(body.volume, 0.0f, 2.0f);
                if (m_current)
                    m_current->sink.set_volume(m_output_volume);
            } else if constexpr (std::is_same_v<T, PlayerCommand::Seek>) {
                seek(body.position);
            }
            return true;
        },
        std::move(command.value));
}

std::unique_ptr<TrackDecoder> AudioEngine::open_track(const std::shared_ptr<StreamBuffer>& track) {
    if (!track) {
        diagnostic("audio: decode failed: no track");
        return nullptr;
    }
    auto decoder = m_config.open_track(track);
    if (!decoder) {
        diagnostic("audio: decode failed: " + decoder.error().text);
        return nullptr;
    }
    return std::move(*decoder);
}

std::unique_ptr<platform::AudioSource>
AudioEngine::make_source(std::unique_ptr<TrackDecoder> decoder, VizTap tap) const {
    return std::make_unique<EqAudioSource>(std::make_unique<EqSource>(
        std::move(decoder), m_config.viz_ring, std::move(tap), m_config.eq));
}

bool AudioEngine::play(PlayerCommand::Play play) {
    auto decoder = open_track(play.track);
    if (!decoder)
        return false;
    const auto duration = decoder->total_duration();
    bool restored = false;
    if (play.start) {
        if (auto sought = decoder->try_seek(*play.start); !sought)
            diagnostic("audio: restore seek failed: " + sought.error().text);
        else
            restored = true;
    }
    if (m_fading) {
        m_fading->release();
        m_fading.reset();
    }
    if (m_current) {
        m_viz_tap->store(false);
        const auto state = m_current->sink.state();
        if (play.fade && state.queue_len > 0 && !state.paused) {
            m_fading = std::move(m_current);
            m_fade_start = m_config.clock();
        } else {
            m_current->release();
        }
        m_current.reset();
    }
    auto stream = m_config.output->open_default_stream();
    if (!stream) {
        diagnostic("audio: no output device: " + stream.error().text);
        m_active = false;
        return false;
    }
    auto sink = (*stream)->create_sink();
    if (!sink) {
        diagnostic("audio: failed to create sink: " + sink.error().text);
        m_active = false;
        return false;
    }
    sink->set_volume(m_fading ? 0.0f : m_output_volume);
    // Paused before the source goes in, so that not one frame plays.
    if (play.start)
        sink->pause();
    m_viz_tap = new_viz_tap();
    sink->append(make_source(std::move(decoder), m_viz_tap));
    if (play.start) {
        // After a failed restore seek the track stands at its start, and so
        // does the position.
        m_position_offset = restored ? landing(*play.start, duration) : Duration{0};
    } else {
        sink->resume();
        m_position_offset = Duration{0};
    }
    m_current = TrackOutput{std::move(*stream), *sink, 0};
    m_current_duration = duration;
    m_next_track.reset();
    m_appended_duration.reset();
    m_active = true;
    ++m_play_count;
    return true;
}

void AudioEngine::seek(Duration target) {
    if (!m_current)
        return;
    auto sought = m_current->sink.seek(landing(target, m_current_duration), m_config.seek_limit);
    if (!sought) {
        diagnostic("audio: seek failed: " + sought.error().text);
        return;
    }
    m_position_offset = Duration{0};
    m_current->seeks_seen = m_current->sink.state().seeks_applied;
}

void AudioEngine::fade_step() {
    if (!m_fading)
        return;
    const auto elapsed = std::max(
        Duration{0}, std::chrono::duration_cast<Duration>(m_config.clock() - m_fade_start));
    const float t = seconds_f32(elapsed) / seconds_f32(fade_length);
    if (t >= 1.0f) {
        m_fading->release();
        m_fading.reset();
        if (m_current)
            m_current->sink.set_volume(m_output_volume);
        return;
    }
    m_fading->sink.set_volume((1.0f - t) * m_output_volume);
    if (m_current)
        m_current->sink.set_volume(t * m_output_volume);
}

AudioEngine::Duration AudioEngine::track_position(const platform::SinkState& state) const {
    return saturating_add(m_position_offset, state.position);
}

bool AudioEngine::within_end(Duration position, Duration lead) const {
    const Duration duration = *m_current_duration;
    return position >= duration || duration - position <= lead;
}

bool AudioEngine::cross_fade_check(bool& advanced) {
    if (!m_next_fade || !m_active || !m_next_track || m_fading || !m_current || !m_current_duration)
        return false;
    const auto state = m_current->sink.state();
    if (state.paused || state.queue_len != 1 || !within_end(track_position(state), fade_length))
        return false;

    auto decoder = open_track(std::exchange(m_next_track, nullptr));
    if (!decoder)
        return false; // the current track plays on to its end
    m_current_duration = decoder->total_duration();
    m_viz_tap->store(false);
    m_fading = std::move(m_current);
    m_current.reset();
    m_fade_start = m_config.clock();

    auto stream = m_config.output->open_default_stream();
    if (!stream) {
        diagnostic("audio: fade-advance output failed: " + stream.error().text);
        return true;
    }
    auto sink = (*stream)->create_sink();
    if (!sink) {
        diagnostic("audio: fade-advance sink failed: " + sink.error().text);
        return true;
    }
    sink->set_volume(0.0f);
    m_viz_tap = new_viz_tap();
    sink->append(make_source(std::move(decoder), m_viz_tap));
    sink->resume();
    m_current = TrackOutput{std::move(*stream), *sink, 0};
    m_position_offset = Duration{0};
    m_appended_duration.reset();
    advanced = true;
    return true;
}

void AudioEngine::gapless_append_check() {
    if (!m_current || !m_current_duration || m_next_fade || !m_active || m_appended_duration ||
        !m_next_track || m_fading)
        return;
    const auto state = m_current->sink.state();
    if (state.queue_len != 1 || !within_end(track_position(state), append_lead))
        return;
    auto decoder = open_track(std::exchange(m_next_track, nullptr));
    if (!decoder)
        return;
    // A length that is not stated counts as none: the track after it is
    // appended as soon as it takes over.
    m_appended_duration = decoder->total_duration().value_or(Duration{0});
    m_current->sink.append(make_source(std::move(decoder), m_viz_tap));
}

void AudioEngine::status_step(bool advanced) {
    Duration position{0};
    bool paused = true;
    std::size_t queued = 0;
    if (m_current) {
        const auto state = m_current->sink.state();
        // A seek whose wait timed out may have been applied since.
        if (state.seeks_applied != m_current->seeks_seen) {
            m_current->seeks_seen = state.seeks_applied;
            m_position_offset = Duration{0};
        }
        position = state.position;
        paused = state.paused;
        queued = state.queue_len;
        if (m_appended_duration && queued == 1) {
            advanced = true;
            m_position_offset = Duration{0};
            m_current_duration = m_appended_duration;
            m_appended_duration.reset();
        }
    }
    bool ended = false;
    if (queued == 0 && m_active) {
        ended = true;
        m_active = false;
        m_current_duration.reset();
    }
    const double position_secs = seconds_f64(saturating_add(m_position_offset, position));
    m_config.status->with([&](PlayerStatus& status) {
        status.position_secs = position_secs;
        status.paused = paused;
        status.active = m_active;
        if (ended)
            ++status.ended;
        if (advanced)
            ++status.advanced;
        status.plays = m_play_count;
    });
}

} // namespace lumisong
