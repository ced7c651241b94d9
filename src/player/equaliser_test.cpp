/*
 * Checks the equaliser's arithmetic without any audio: gain clean-up, the settings' generation
 * counter and the filter design. The design is compared in two ways, by its coefficients against a
 * double precision version and by the response computed from the coefficients at the band's
 * centre. Both use the frequency a band should end up at, which is not its nominal centre when the
 * sample rate is low.
 */
#include "player/equaliser.h"

#include <cmath>
#include <complex>
#include <limits>
#include <numbers>

#include <gtest/gtest.h>

namespace lumisong {
namespace {

// The expected arrays also settle the NaN case: NaN compares unequal to itself, so a NaN left in
// the output would fail the equality.
TEST(EqualiserTest, GainsOfARequest) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char* name;
        std::vector<float> given;
        EqGains expected;
    };
    const Case cases[] = {
        {"three gains, the rest flat", {1, -2, 3}, {1, -2, 3, 0, 0, 0, 0, 0, 0, 0}},
        {"twelve gains, the last two ignored",
         {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 11.5f},
         {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
        {"clamped to 12 dB either way", {15, -20, 12, -12}, {12, -12, 12, -12, 0, 0, 0, 0, 0, 0}},
        {"non-numbers are flat, infinities clamped",
         {nan, inf, -inf},
         {0, 12, -12, 0, 0, 0, 0, 0, 0, 0}},
        {"none", {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(eq_gains_from(c.given), c.expected);
    }
}

TEST(EqualiserTest, SettingsMoveTheirGenerationOnEveryChange) {
    EqSettings settings;
    EXPECT_EQ(settings.generation(), 0u);
    EXPECT_FALSE(settings.enabled());
    EXPECT_EQ(settings.gains(), EqGains{});
    const EqGains gains{1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    settings.set(gains, true);
    EXPECT_EQ(settings.generation(), 1u);
    EXPECT_TRUE(settings.enabled());
    EXPECT_EQ(settings.gains(), gains);
    settings.set(gains, true); // the same values still count as a change
    EXPECT_EQ(settings.generation(), 2u);
}

// The textbook peaking filter (Q = 1) in double precision, for the frequency
// the design is meant to sit at.
struct Reference {
    double b0, b1, b2, a1, a2;
};

// Takes the centre as already limited and does no limiting itself, so a case has to state where a
// band really lands. Both the numerator and the denominator are divided by a0, as in the float
// design.
Reference reference_design(double centre, double rate, double gain_db) {
    double a = std::pow(10.0, gain_db / 40.0);
    double w0 = 2 * std::numbers::pi * centre / rate;
    double alpha = std::sin(w0) / 2;
    double a0 = 1 + alpha / a;
    return {(1 + alpha * a) / a0, -2 * std::cos(w0) / a0, (1 - alpha * a) / a0,
            -2 * std::cos(w0) / a0, (1 - alpha / a) / a0};
}

// Evaluates the transfer function on the unit circle. Here z stands for one sample of delay, hence
// the negative angle, and the history fields play no part. The result is in dB: a magnitude of 2
// gives about 6.02.
double response_db(const Biquad& stage, double frequency, double rate) {
    std::complex<double> z = std::polar(1.0, -2 * std::numbers::pi * frequency / rate);
    std::complex<double> h = (double(stage.b0) + double(stage.b1) * z + double(stage.b2) * z * z) /
                             (1.0 + double(stage.a1) * z + double(stage.a2) * z * z);
    return 20 * std::log10(std::abs(h));
}

TEST(EqualiserTest, DesignMatchesTheReferenceFilters) {
    // The signs alternate and the sizes differ, so a gain applied to a neighbouring band would
    // show.
    const EqGains gains{12, -12, 6, -6, 3, -3, 9, -9, 1.5f, -1.5f};
    struct Case {
        const char* name;
        std::uint32_t rate;
        double design_rate;
        std::array<double, eq_band_count> centres; // where each band is designed
    };
    // The limit is 0.49 of the design rate: 22050 * 0.49 is 10804.5, and 8000 * 0.49 is 3920. At
    // 8000 the 4000 Hz band already exceeds it, which is why three bands share one centre.
    const Case cases[] = {
        {"44.1 kHz keeps every centre",
         44100,
         44100,
         {31, 62, 125, 250, 500, 1000, 2000, 4000, 8000, 16000}},
        {"22.05 kHz places the top band at 10,804.5 Hz",
         22050,
         22050,
         {31, 62, 125, 250, 500, 1000, 2000, 4000, 8000, 10804.5}},
        {"6 kHz is designed as 8 kHz; the top three bands coincide",
         6000,
         8000,
         {31, 62, 125, 250, 500, 1000, 2000, 3920, 3920, 3920}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto banks = design_eq_filters(c.rate, gains, 2);
        ASSERT_EQ(banks.size(), 2u);
        for (std::size_t band = 0; band < eq_band_count; ++band) {
            SCOPED_TRACE(band);
            const Biquad& stage = banks[0][band];
            auto expected = reference_design(c.centres[band], c.design_rate, gains[band]);
            // Compared with a tolerance, since the design works in float and the reference in
            // double.
            EXPECT_NEAR(stage.b0, expected.b0, 2e-6);
            EXPECT_NEAR(stage.b1, expected.b1, 2e-6);
            EXPECT_NEAR(stage.b2, expected.b2, 2e-6);
            EXPECT_NEAR(stage.a1, expected.a1, 2e-6);
            EXPECT_NEAR(stage.a2, expected.a2, 2e-6);
            // A peaking filter has exactly its gain at its centre, and none far from it.
            EXPECT_NEAR(response_db(stage, c.centres[band], c.design_rate), gains[band], 0.05);
            EXPECT_EQ(stage.x1, 0.0f);
            EXPECT_EQ(stage.y2, 0.0f);
            // Every channel gets the same bank.
            EXPECT_EQ(banks[1][band].b0, stage.b0);
            EXPECT_EQ(banks[1][band].a2, stage.a2);
        }
    }
}

// At 0 dB the factor a is 1, so alpha * a equals alpha / a. The numerator and denominator then
// match term by term: b0 is exactly 1, and b1 and b2 equal a1 and a2.
TEST(EqualiserTest, FlatBandsAreTheIdentity) {
    auto banks = design_eq_filters(48000, EqGains{}, 1);
    for (const Biquad& stage : banks[0]) {
        EXPECT_EQ(stage.b0, 1.0f);
        EXPECT_EQ(stage.b1, stage.a1);
        EXPECT_EQ(stage.b2, stage.a2);
    }
}

} // namespace
} // namespace lumisong
