#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>
#include <vector>

namespace lumisong {

// The visualiser ring: the most recent 4096 mono samples of the playing
// track (equalised, before volume and fades), oldest first. Written by the
// EqSource that holds the live visualiser tap, in batches of 512 frames;
// read by the viz_samples and viz_spectrum commands. Safe from any thread;
// the lock is held for one copy at a time. It persists across tracks.
class VizRing {
public:
    static constexpr std::size_t capacity = 4096;
    // The spectrum is taken over the newest samples.
    static constexpr std::size_t spectrum_window = 2048;
    static constexpr std::uint32_t min_bands = 8;
    static constexpr std::uint32_t max_bands = 256;

    // Appends in order, dropping the oldest beyond the capacity.
    void push(std::span<const float> samples);
    // Every sample held, oldest first (empty before any playback).
    [[nodiscard]] std::vector<float> samples() const;

    // Levels 0..1 of max(8, min(bands, 256)) log-spaced bands, lowest first,
    // over the newest 2048 samples (Hann window, 2048-point transform; bins 2
    // to 1023, nine octaves). A full-scale sine at a bin's centre reads 1;
    // -60 dB below that and an empty ring read 0. This is Player::spectrum.
    [[nodiscard]] std::vector<float> spectrum(std::uint32_t bands) const;

private:
    mutable std::mutex m_mutex;
    std::array<float, capacity> m_ring{}; // protected by m_mutex
    std::size_t m_start = 0;              // protected by m_mutex; index of the oldest
    std::size_t m_size = 0;               // protected by m_mutex
};

// The band levels of a 2048-point spectrum (magnitudes of bins 0..1023).
std::vector<float> spectrum_levels(std::span<const float> magnitudes, std::uint32_t bands);

} // namespace lumisong
