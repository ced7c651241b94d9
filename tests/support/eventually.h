#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace lumisong::testing {

// Polls until `done` holds; false after `limit`, which only bounds a wait
// that fails.
inline bool eventually(const std::function<bool()>& done,
                       std::chrono::milliseconds limit = std::chrono::seconds(20),
                       std::chrono::milliseconds step = std::chrono::milliseconds(20)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(step);
    }
    return true;
}

} // namespace lumisong::testing
