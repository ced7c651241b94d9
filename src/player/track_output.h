#pragma once

#include "platform/audio_output.h"
#include "player/eq_source.h"

#include <cstdint>
#include <memory>

namespace lumisong {

// The audio output's view of a track's EqSource. Its cancel() reaches the
// track's stream reader, so a sink can let go of a track whose download has
// stalled.
class EqAudioSource final : public platform::AudioSource {
public:
    explicit EqAudioSource(std::unique_ptr<EqSource> source)
        : m_source(std::move(source)), m_canceller(m_source->canceller()) {}

    std::uint16_t channels() const override { return m_source->channels(); }
    std::uint32_t sample_rate() const override { return m_source->sample_rate(); }
    std::optional<platform::AudioDuration> total_duration() const override {
        return m_source->total_duration();
    }
    std::size_t read(std::span<std::int16_t> out) override { return m_source->read(out); }
    Result<void> try_seek(platform::AudioDuration target) override {
        return m_source->try_seek(target);
    }
    void cancel() override { m_canceller.cancel(); }

private:
    std::unique_ptr<EqSource> m_source;
    ReadCanceller m_canceller; // taken at construction: safe from any thread
};

// One played track's output: a stream of its own on the default output
// device and one sink whose queue holds the track's source (two after a
// gapless append). Owned by the audio thread.
struct TrackOutput {
    std::unique_ptr<platform::OutputStream> stream;
    platform::AudioSink sink;
    // The sink's seeks_applied that the position offset already reflects.
    std::uint64_t seeks_seen = 0;

    // Stops the sink and closes the stream (the sink's thread ends within a
    // bounded wait).
    void release() {
        sink.stop();
        stream.reset();
    }
};

} // namespace lumisong
