/*
 * Checks the sample ring and its band levels with generated ramps and sines. The sines are pushed
 * through a VizRing, and the levels it returns are compared with those of a slow direct DFT or
 * with values worked out by hand. One test asks for the same spectrum from two threads.
 */
#include "player/visualiser.h"

#include <cmath>
#include <complex>
#include <numbers>
#include <thread>

#include <gtest/gtest.h>

namespace lumisong {
namespace {

// The bin is the number of cycles in 2048 samples, so a whole number puts the tone at the centre
// of that bin.
std::vector<float> sine(std::size_t count, double bin, double amplitude = 1.0) {
    std::vector<float> out(count);
    for (std::size_t i = 0; i < count; ++i)
        out[i] = static_cast<float>(amplitude *
                                    std::sin(2 * std::numbers::pi * bin * double(i) / 2048.0));
    return out;
}

// The levels as defined, from a plain DFT in double precision over the
// newest 2048 samples (zeros before a shorter history), Hann-windowed.
std::vector<float> reference_levels(const std::vector<float>& history, std::uint32_t bands) {
    std::vector<double> window(2048, 0.0);
    std::size_t taken = std::min<std::size_t>(history.size(), 2048);
    for (std::size_t i = 0; i < taken; ++i) {
        // The window weight goes by the position in the 2048-point window, not in the history:
        // 1000 samples start at position 1048.
        std::size_t at = 2048 - taken + i;
        window[at] = history[history.size() - taken + i] *
                     (0.5 - 0.5 * std::cos(2 * std::numbers::pi * double(at) / 2048));
    }
    std::vector<float> magnitudes(1024);
    for (std::size_t k = 0; k < 1024; ++k) {
        // Reducing k * n modulo 2048 leaves the angle the same, since whole turns drop out, and
        // keeps the argument small and precise.
        std::complex<double> sum;
        for (std::size_t n = 0; n < 2048; ++n)
            sum += window[n] * std::polar(1.0, -2 * std::numbers::pi * double(k * n % 2048) / 2048);
        magnitudes[k] = static_cast<float>(std::abs(sum));
    }
    // Both sides share the band mapping, so a mismatch points to the ring's copy, the window or
    // the transform.
    return spectrum_levels(magnitudes, bands);
}

TEST(VisualiserTest, RingKeepsTheNewest4096Samples) {
    VizRing ring;
    EXPECT_TRUE(ring.samples().empty());
    std::vector<float> first(3000), second(3000);
    for (std::size_t i = 0; i < 3000; ++i) {
        first[i] = float(i);
        second[i] = float(3000 + i);
    }
    ring.push(first);
    EXPECT_EQ(ring.samples(), first);
    ring.push(second);
    auto held = ring.samples();
    ASSERT_EQ(held.size(), 4096u);
    // Of 6000 samples the first 1904 are gone, so the oldest one held is 1904. Whole numbers this
    // small are exact in a float, which allows EXPECT_EQ.
    for (std::size_t i = 0; i < held.size(); ++i)
        EXPECT_EQ(held[i], float(6000 - 4096 + i));
}

TEST(VisualiserTest, BandCountIsClamped) {
    VizRing ring;
    struct Case {
        std::uint32_t asked;
        std::size_t given;
    };
    const Case cases[] = {{0, 8}, {1, 8}, {8, 8}, {72, 72}, {256, 256}, {1000, 256}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.asked);
        auto levels = ring.spectrum(c.asked);
        EXPECT_EQ(levels.size(), c.given);
        // An empty ring reads 0 everywhere.
        for (float level : levels)
            EXPECT_EQ(level, 0.0f);
    }
}

TEST(VisualiserTest, SpectrumOfABinCentredSineMatchesTheReference) {
    struct Case {
        const char* name;
        std::vector<float> history;
        std::uint32_t bands;
    };
    // The half-scale tone peaks near (60 - 6.02) / 60 = 0.90. The -70 dB tone lies below the -60
    // dB floor, so its bands clamp to 0.
    const Case cases[] = {
        {"full-scale sine at bin 64, a full window", sine(4096, 64), 72},
        {"at bin 300, half scale", sine(2048, 300, 0.5), 72},
        {"a history shorter than the window", sine(1000, 64), 72},
        {"the lowest bands share bin 2", sine(2048, 2), 256},
        {"quiet: -70 dB", sine(2048, 128, std::pow(10.0, -70.0 / 20)), 32},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        VizRing ring;
        ring.push(c.history);
        auto levels = ring.spectrum(c.bands);
        auto expected = reference_levels(c.history, c.bands);
        ASSERT_EQ(levels.size(), expected.size());
        for (std::size_t j = 0; j < levels.size(); ++j)
            EXPECT_NEAR(levels[j], expected[j], 1e-4) << "band " << j;
    }
}

TEST(VisualiserTest, FullScaleBinCentredSineReadsOne) {
    VizRing ring;
    ring.push(sine(2048, 64));
    auto levels = ring.spectrum(72);
    // Bin 64 = 2 * 2^(9j/72) gives j = 40 exactly.
    EXPECT_NEAR(levels[40], 1.0f, 1e-5);
    // The lowest 256 bands repeat the one bin they share.
    VizRing low;
    low.push(sine(2048, 2));
    auto fine = low.spectrum(256);
    // Exact equality holds because both bands take their peak from bin 2 alone; with 256 bands,
    // bands 0 to 16 all do so.
    EXPECT_EQ(fine[0], fine[1]);
    EXPECT_NEAR(fine[0], 1.0f, 1e-5);
}

// Two threads asking at once take turns on the one transform.
TEST(VisualiserTest, SpectrumFromTwoThreads) {
    VizRing ring;
    ring.push(sine(2048, 64));
    // Computed before the second thread starts, as the undisturbed answer. The comparison is exact
    // because the same input through the same plan must give the same floats.
    const auto expected = ring.spectrum(72);
    auto ask = [&] {
        for (int i = 0; i < 200; ++i)
            EXPECT_EQ(ring.spectrum(72), expected);
    };
    std::thread other(ask);
    ask();
    // The lambda refers to ring and expected by reference, so the thread must end before they go
    // out of scope.
    other.join();
}

} // namespace
} // namespace lumisong
