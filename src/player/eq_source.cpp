#include "player/eq_source.h"

#include <algorithm>
#include <cmath>

#if defined(__SSE__)
#include <xmmintrin.h>
#endif

namespace lumisong {

namespace {

// Filter states that decay through silence would end as denormals, which
// cost a hundred times more per operation; below 16-bit resolution by far,
// they are flushed to zero for the duration of a pull (and the caller's
// floating-point mode is put back after it).
class FlushDenormals {
public:
#if defined(__SSE__)
    FlushDenormals() : m_saved(_mm_getcsr()) {
        _mm_setcsr(m_saved | 0x8040);
    }
    ~FlushDenormals() {
        _mm_setcsr(m_saved);
    }

private:
    unsigned m_saved;
#endif
};

} // namespace

EqSource::EqSource(std::unique_ptr<TrackDecoder> decoder, std::shared_ptr<VizRing> viz_ring,
                   VizTap viz_tap, std::shared_ptr<const EqSettings> eq)
    : m_decoder(std::move(decoder)), m_eq(std::move(eq)), m_viz_ring(std::move(viz_ring)),
      m_viz_tap(std::move(viz_tap)) {
    m_channels = channels();
    m_pending.reserve(pending_batch);
    rebuild_filters();
    if (m_decoder->samples_left() == 0)
        refill_or_end();
}

std::uint16_t EqSource::channels() const {
    return std::max<std::uint16_t>(m_decoder->channel_count(), 1);
}

void EqSource::rebuild_filters() {
    m_eq_generation = m_eq->generation();
    m_eq_enabled = m_eq->enabled();
    EqGains gains = m_eq->gains();
    m_filters = design_eq_filters(m_decoder->sample_rate(), gains, m_channels);
    m_active_stages.clear();
    for (std::size_t band = 0; band < eq_band_count; ++band)
        if (gains[band] != 0.0f)
            m_active_stages.push_back(band);
}

bool EqSource::refill_or_end() {
    if (m_decoder->refill() && m_decoder->samples_left() > 0)
        return true;
    flush_pending();
    m_ended = true;
    return false;
}

void EqSource::flush_pending() {
    if (m_pending.empty())
        return;
    if (m_viz_tap && m_viz_tap->load(std::memory_order_relaxed) && m_viz_ring)
        m_viz_ring->push(m_pending);
    m_pending.clear();
}

std::int16_t EqSource::process(std::int16_t sample) {
    // Settings are looked at only where a frame begins.
    if (m_channel_index == 0 && m_eq->generation() != m_eq_generation)
        rebuild_filters();
    std::int16_t out = sample;
    if (m_eq_enabled && !m_active_stages.empty()) {
        BiquadBank& bank = m_filters[std::min<std::size_t>(m_channel_index, m_filters.size() - 1)];
        float y = static_cast<float>(sample);
        for (std::size_t stage : m_active_stages)
            y = bank[stage].process(y);
        if (std::isnan(y))
            y = 0.0f;
        out = static_cast<std::int16_t>(std::clamp(y, -32768.0f, 32767.0f));
    }
    m_frame_sum += out;
    if (++m_channel_index < m_channels)
        return out;

    m_pending.push_back(static_cast<float>(m_frame_sum) /
                        (static_cast<float>(m_channels) * 32768.0f));
    m_frame_sum = 0;
    m_channel_index = 0;
    // A change of the channel count (not of the rate alone) rebuilds the filters.
    if (std::uint16_t now = channels(); now != m_channels) {
        m_channels = now;
        rebuild_filters();
    }
    if (m_pending.size() >= pending_batch)
        flush_pending();
    return out;
}

std::size_t EqSource::read(std::span<std::int16_t> out) {
    if (m_ended)
        return 0;
    FlushDenormals flush_denormals;
    const std::uint32_t rate = sample_rate();
    const std::uint16_t count = channels();
    std::size_t written = 0;
    while (written < out.size()) {
        if (m_decoder->samples_left() == 0) {
            if (!refill_or_end())
                break;
            if (written > 0 && (sample_rate() != rate || channels() != count))
                break;
        }
        auto samples = m_decoder->samples();
        std::size_t pos = m_decoder->sample_pos();
        std::size_t take = std::min(samples.size() - pos, out.size() - written);
        for (std::size_t i = 0; i < take; ++i)
            out[written + i] = process(samples[pos + i]);
        m_decoder->advance(take);
        written += take;
    }
    // Decode ahead so that channels() and sample_rate() describe the next
    // sample (and the end shows as soon as the last sample is out).
    if (!m_ended && m_decoder->samples_left() == 0)
        refill_or_end();
    return written;
}

std::optional<std::int16_t> EqSource::next() {
    std::int16_t sample = 0;
    if (read(std::span(&sample, 1)) == 0)
        return std::nullopt;
    return sample;
}

Result<void> EqSource::try_seek(Duration target) {
    auto sought = m_decoder->try_seek(target);
    if (!sought)
        return sought;
    m_ended = false;
    if (m_decoder->samples_left() == 0)
        refill_or_end(); // landed at the end
    return {};
}

} // namespace lumisong
