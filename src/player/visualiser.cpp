/*
 * Keeps the newest mono samples in a circular buffer and turns them into levels for a band
 * display. A writer appends through push; spectrum copies the newest 2048 samples, weights them
 * with the Hann window, runs them through the shared SpectrumFft and hands the bin magnitudes to
 * spectrum_levels. The ring's lock covers the copy but not the transform, so a running transform
 * does not hold up the writer.
 */
#include "player/visualiser.h"

#include "player/visualiser_fft.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace lumisong {

namespace {

// The periodic Hann window over all 2048 positions.
const std::array<float, VizRing::spectrum_window>& hann_window() {
    // Built on the first call; other threads arriving meanwhile wait for it. Dividing by 2048
    // rather than 2047 puts 0 at position 0 and exactly 1 at position 1024.
    static const auto window = [] {
        std::array<float, VizRing::spectrum_window> w{};
        for (std::size_t i = 0; i < w.size(); ++i)
            w[i] = static_cast<float>(0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * double(i) /
                                                           double(VizRing::spectrum_window)));
        return w;
    }();
    return window;
}

} // namespace

void VizRing::push(std::span<const float> samples) {
    std::lock_guard lock(m_mutex);
    for (float sample : samples) {
        // Once full, the oldest slot is overwritten and m_start moves on; until then m_start stays
        // 0.
        if (m_size == capacity) {
            m_ring[m_start] = sample;
            m_start = (m_start + 1) % capacity;
        } else {
            m_ring[(m_start + m_size) % capacity] = sample;
            ++m_size;
        }
    }
}

std::vector<float> VizRing::samples() const {
    std::lock_guard lock(m_mutex);
    std::vector<float> out(m_size);
    for (std::size_t i = 0; i < m_size; ++i)
        out[i] = m_ring[(m_start + i) % capacity];
    return out;
}

std::vector<float> VizRing::spectrum(std::uint32_t bands) const {
    alignas(64) std::array<AVComplexFloat, spectrum_window> in{};
    alignas(64) std::array<AVComplexFloat, spectrum_window> out{};
    const auto& window = hann_window();
    {
        // The newest samples fill the end of the window, the newest last; a
        // shorter ring leaves zeros at the start.
        std::lock_guard lock(m_mutex);
        std::size_t taken = std::min(m_size, spectrum_window);
        std::size_t first = spectrum_window - taken;
        for (std::size_t i = 0; i < taken; ++i) {
            float sample = m_ring[(m_start + m_size - taken + i) % capacity];
            in[first + i].re = sample * window[first + i];
        }
    }
    std::array<float, spectrum_window / 2> magnitudes{};
    // Without a plan the magnitudes stay zero, so every band reads 0.
    if (SpectrumFft::instance().forward(in.data(), out.data())) {
        for (std::size_t k = 0; k < magnitudes.size(); ++k)
            magnitudes[k] = std::sqrt(out[k].re * out[k].re + out[k].im * out[k].im);
    }
    return spectrum_levels(magnitudes, bands);
}

std::vector<float> spectrum_levels(std::span<const float> magnitudes, std::uint32_t bands) {
    const std::uint32_t count = std::clamp(bands, VizRing::min_bands, VizRing::max_bands);
    const int top = static_cast<int>(std::min<std::size_t>(magnitudes.size(), 1024));
    std::vector<float> levels(count);
    for (std::uint32_t j = 0; j < count; ++j) {
        // Single precision throughout, as the band edges are defined.
        float from = std::pow(2.0f, (static_cast<float>(j) / static_cast<float>(count)) * 9.0f);
        float to = std::pow(2.0f, (static_cast<float>(j + 1) / static_cast<float>(count)) * 9.0f);
        // At 72 bands, band 40 covers bins 2 * 32 = 64 up to but not including 69. At 256 bands,
        // band 0 would run from 2 to 2, so the next lines widen it to bin 2 alone.
        int lo = static_cast<int>(from * 2.0f);
        int hi = static_cast<int>(to * 2.0f);
        hi = std::min(std::max(hi, lo + 1), top);
        float decibels = -80.0f;
        if (lo < hi) {
            // A full-scale sine at a bin's centre has magnitude 2048 / 2 * 0.5 = 512 under the
            // Hann window, hence the divisor.
            float peak = 0.0f;
            for (int k = lo; k < hi; ++k)
                peak = std::max(peak, magnitudes[static_cast<std::size_t>(k)] / 512.0f);
            // The 1e-7 keeps log10 away from zero: silence gives -140 + 60 = -80, which clamps to
            // 0.
            decibels = 20.0f * std::log10(peak + 1e-7f) + 60.0f;
        }
        levels[j] = std::clamp(decibels / 60.0f, 0.0f, 1.0f);
    }
    return levels;
}

} // namespace lumisong
