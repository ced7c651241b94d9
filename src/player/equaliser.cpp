/*
 * Turns requested gains into per-channel filter banks and holds the settings that players share.
 * Raw gains are first limited by eq_gains_from, then published through EqSettings::set; a reader
 * that sees a new generation fetches them and has design_eq_filters build fresh banks with cleared
 * histories.
 */
#include "player/equaliser.h"

#include <algorithm>
#include <cmath>

namespace lumisong {

EqGains eq_gains_from(std::span<const float> gains) {
    EqGains out{};
    for (std::size_t band = 0; band < eq_band_count && band < gains.size(); ++band) {
        float gain = gains[band];
        // NaN is tested first because clamp's comparisons are false for it and would let it
        // through.
        out[band] = std::isnan(gain) ? 0.0f : std::clamp(gain, -eq_max_gain_db, eq_max_gain_db);
    }
    return out;
}

void EqSettings::set(const EqGains& gains, bool enabled) {
    {
        std::lock_guard lock(m_mutex);
        m_gains = gains;
    }
    m_enabled.store(enabled, std::memory_order_release);
    m_generation.fetch_add(1, std::memory_order_acq_rel);
}

EqGains EqSettings::gains() const {
    std::lock_guard lock(m_mutex);
    return m_gains;
}

std::vector<BiquadBank> design_eq_filters(std::uint32_t sample_rate, const EqGains& gains,
                                          std::uint16_t channels) {
    constexpr float two_pi = 6.2831855f;
    const float fs = static_cast<float>(std::max<std::uint32_t>(sample_rate, 8000));
    BiquadBank bank;
    for (std::size_t band = 0; band < eq_band_count; ++band) {
        float a = std::pow(10.0f, gains[band] / 40.0f);
        // Keeps the centre below half the rate: 16000 / 22050 is about 0.73, so that band uses
        // 0.49.
        float w0 = two_pi * std::min(eq_band_centres[band] / fs, 0.49f);
        float alpha = std::sin(w0) / 2.0f;
        float a0 = 1.0f + alpha / a;
        Biquad& stage = bank[band];
        stage.b0 = (1.0f + alpha * a) / a0;
        stage.b1 = -2.0f * std::cos(w0) / a0;
        stage.b2 = (1.0f - alpha * a) / a0;
        stage.a1 = -2.0f * std::cos(w0) / a0;
        stage.a2 = (1.0f - alpha / a) / a0;
    }
    return std::vector<BiquadBank>(std::max<std::uint16_t>(channels, 1), bank);
}

} // namespace lumisong
