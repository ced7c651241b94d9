#pragma once

// Helpers of the tests that play songs through a lumisong-invoke child on
// the system's audio output.

#include "support/invoke_process.h"
#include "support/temp_dir.h"

#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

namespace lumisong::testing {

// The child's environment: a cache of its own, and without a sound server
// (the test services' null sink) SDL's disk writer into the test's folder.
inline InvokeProcess::Environment playback_environment(const TempDir& home) {
    InvokeProcess::Environment environment{{"XDG_CACHE_HOME", (home / "cache").native()}};
    if (!std::getenv("PULSE_SERVER")) {
        environment.push_back({"SDL_AUDIODRIVER", "disk"});
        environment.push_back({"SDL_DISKAUDIOFILE", (home / "out.raw").native()});
    }
    return environment;
}

// Polls player_status until `done` holds (the limit only bounds a failing
// test); the last status seen.
inline json::Value status_when(InvokeProcess& invoke,
                               const std::function<bool(const json::Value&)>& done) {
    using namespace std::chrono_literals;
    json::Value status;
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < deadline) {
        auto answer = invoke.call("player_status");
        EXPECT_TRUE(answer.ok) << answer.text;
        if (!answer.ok)
            return status;
        status = answer.json();
        if (done(status))
            return status;
        std::this_thread::sleep_for(20ms);
    }
    ADD_FAILURE() << "status never reached: " << status.dump();
    return status;
}

} // namespace lumisong::testing
