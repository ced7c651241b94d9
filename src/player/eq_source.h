#pragma once

#include "base/result.h"
#include "decode/track_decoder.h"
#include "player/equaliser.h"
#include "player/visualiser.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace lumisong {

// Whether an EqSource feeds the visualiser ring. The audio thread owns it and
// clears it when another track becomes the one the visualisers show; a track
// appended gaplessly shares the flag of the one before it.
using VizTap = std::shared_ptr<std::atomic<bool>>;

// One played track's sample source: the track's decoder, the 10-band
// equaliser on every channel, and a mono tap into the visualiser ring.
// Settings changes apply from the next frame on, never between the samples
// of one frame, and restart the filters. Bands at 0 dB are skipped, so a flat
// or disabled equaliser leaves every sample as decoded.
//
// Owned by the audio output once built by the audio thread; one thread pulls
// it at a time. canceller() may be used from any thread, to release a source
// whose download has stalled: the pull then ends.
//
// Edges: at the end of the track (or when a read or decode failure ends it)
// the source flushes its last mono samples to the ring and reports the end;
// it then stays ended.
class EqSource {
public:
    using Duration = TrackDecoder::Duration;

    EqSource(std::unique_ptr<TrackDecoder> decoder, std::shared_ptr<VizRing> viz_ring,
             VizTap viz_tap, std::shared_ptr<const EqSettings> eq);

    // Fills out with the next samples, interleaved, and gives how many: fewer
    // than asked only at the end of the track (then 0 on every later call) or
    // where the format changes. One call never mixes two formats, and
    // channels() and sample_rate() always describe the next sample, so ask
    // them before each call. May block while the download catches up.
    std::size_t read(std::span<std::int16_t> out);
    // The next sample, or nothing at the end of the track.
    std::optional<std::int16_t> next();
    [[nodiscard]] bool ended() const { return m_ended; }

    // The format of the next sample (the decoder's last packet).
    [[nodiscard]] std::uint16_t channels() const;
    [[nodiscard]] std::uint32_t sample_rate() const { return m_decoder->sample_rate(); }
    [[nodiscard]] std::optional<Duration> total_duration() const {
        return m_decoder->total_duration();
    }
    // Samples before the format may change.
    [[nodiscard]] std::size_t samples_left() const { return m_decoder->samples_left(); }

    // The decoder's seek; a successful one brings an ended source back.
    Result<void> try_seek(Duration target);

    [[nodiscard]] ReadCanceller canceller() const { return m_decoder->canceller(); }
    [[nodiscard]] const VizTap& viz_tap() const { return m_viz_tap; }

private:
    static constexpr std::size_t pending_batch = 512;

    void rebuild_filters();
    // Refills the decoder; at the end flushes the ring and marks the end.
    bool refill_or_end();
    void flush_pending();
    // One sample through the equaliser and the mono mix.
    std::int16_t process(std::int16_t sample);

    std::unique_ptr<TrackDecoder> m_decoder;
    std::vector<BiquadBank> m_filters;
    // Stages that are not flat, in band order: the others are the identity.
    std::vector<std::size_t> m_active_stages;
    std::shared_ptr<const EqSettings> m_eq;
    std::uint64_t m_eq_generation = 0;
    bool m_eq_enabled = false;
    std::uint16_t m_channels = 1; // the filters and the mono mix are built for this many
    std::uint16_t m_channel_index = 0;
    std::int32_t m_frame_sum = 0;
    std::vector<float> m_pending;
    std::shared_ptr<VizRing> m_viz_ring;
    VizTap m_viz_tap;
    bool m_ended = false;
};

} // namespace lumisong
