#pragma once

// Sums and differences of clock values that hold at the type's bounds
// instead of overflowing: positions and times come from files and servers,
// so any value may appear.

#include <chrono>
#include <cstdint>
#include <limits>

namespace lumisong {

constexpr std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
    std::int64_t sum = 0;
    if (!__builtin_add_overflow(a, b, &sum))
        return sum;
    return b > 0 ? std::numeric_limits<std::int64_t>::max()
                 : std::numeric_limits<std::int64_t>::min();
}

constexpr std::int64_t saturating_sub(std::int64_t a, std::int64_t b) {
    std::int64_t difference = 0;
    if (!__builtin_sub_overflow(a, b, &difference))
        return difference;
    return b < 0 ? std::numeric_limits<std::int64_t>::max()
                 : std::numeric_limits<std::int64_t>::min();
}

template <class Rep, class Period>
constexpr std::chrono::duration<Rep, Period> saturating_add(std::chrono::duration<Rep, Period> a,
                                                            std::chrono::duration<Rep, Period> b) {
    Rep sum{};
    if (!__builtin_add_overflow(a.count(), b.count(), &sum))
        return std::chrono::duration<Rep, Period>(sum);
    return b.count() > 0 ? std::chrono::duration<Rep, Period>::max()
                         : std::chrono::duration<Rep, Period>::min();
}

} // namespace lumisong
