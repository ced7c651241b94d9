/*
 * Runs the duration overload of saturating_add over a table of sums: inside the range, past either
 * bound, and landing exactly on the upper one. Adding both extremes gives -1, since opposite signs
 * cannot overflow.
 */
#include "base/saturating.h"

#include <gtest/gtest.h>

namespace lumisong {
namespace {

using std::chrono::nanoseconds;

TEST(Saturating, DurationsHoldAtTheirBounds) {
    struct Case {
        nanoseconds a, b, sum;
    };
    const Case cases[] = {
        {nanoseconds(3), nanoseconds(-4), nanoseconds(-1)},
        {nanoseconds::max(), nanoseconds(1), nanoseconds::max()},
        {nanoseconds::max() - nanoseconds(1), nanoseconds(1), nanoseconds::max()},
        {nanoseconds::min(), nanoseconds(-1), nanoseconds::min()},
        {nanoseconds::max(), nanoseconds::min(), nanoseconds(-1)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(saturating_add(c.a, c.b), c.sum) << c.a.count() << " + " << c.b.count();
}

} // namespace
} // namespace lumisong
