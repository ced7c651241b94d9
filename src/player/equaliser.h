#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>
#include <vector>

namespace lumisong {

inline constexpr std::size_t eq_band_count = 10;
// Centre frequencies in Hz, in band order.
inline constexpr std::array<float, eq_band_count> eq_band_centres = {31,   62,   125,  250,  500,
                                                                     1000, 2000, 4000, 8000, 16000};
inline constexpr float eq_max_gain_db = 12;

// Gains in dB, one per band.
using EqGains = std::array<float, eq_band_count>;

// The ten gains of a request: each clamped to -12..12 dB (a non-number is
// 0 dB), 0 dB for a band without one; gains after the tenth are ignored.
EqGains eq_gains_from(std::span<const float> gains);

// The player's equaliser settings, shared by the player handle (which writes
// them) and every playing track's EqSource (which reads them once per frame).
// Safe from any thread. A reader compares generation() with the value its
// filters were built from; a writer's change is complete once the generation
// moves.
class EqSettings {
public:
    // Replaces the gains, then the switch, then moves the generation on.
    void set(const EqGains& gains, bool enabled);

    [[nodiscard]] std::uint64_t generation() const {
        return m_generation.load(std::memory_order_acquire);
    }
    [[nodiscard]] bool enabled() const { return m_enabled.load(std::memory_order_acquire); }
    [[nodiscard]] EqGains gains() const;

private:
    std::atomic<std::uint64_t> m_generation{0};
    mutable std::mutex m_mutex;
    EqGains m_gains{}; // protected by m_mutex
    std::atomic<bool> m_enabled{false};
};

// One peaking stage (Q = 1), direct form I, single precision, coefficients
// normalised so that a0 = 1.
struct Biquad {
    float b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
    float x1 = 0, x2 = 0, y1 = 0, y2 = 0;

    float process(float x) {
        float y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        return y;
    }
};

// The ten stages of one channel, in band order.
using BiquadBank = std::array<Biquad, eq_band_count>;

// One bank per channel, all alike, states at 0. Rates below 8 kHz are
// designed as 8 kHz, and a band whose centre is at or above 0.49 of the rate
// sits at 0.49 of the rate.
std::vector<BiquadBank> design_eq_filters(std::uint32_t sample_rate, const EqGains& gains,
                                          std::uint16_t channels);

} // namespace lumisong
