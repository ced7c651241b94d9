#pragma once

// Holds every thread of a blocking pool on a latch, so that work posted to
// it waits until release(). Tests only.
//
//   testing::LaneHold hold(blocking_io_runtime(), blocking_io_threads);
//   ASSERT_TRUE(hold.held());
//   ... what must not wait for that pool ...
//   hold.release();

#include "base/runtime.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include <asio/post.hpp>

namespace lumisong::testing {

class LaneHold {
public:
    LaneHold(Runtime& pool, unsigned threads) : m_state(std::make_shared<State>()) {
        for (unsigned i = 0; i < threads; ++i) {
            asio::post(pool.executor(), [state = m_state] {
                std::unique_lock lock(state->mutex);
                ++state->holding;
                state->changed.notify_all();
                state->changed.wait(lock, [&] { return state->released; });
            });
        }
        std::unique_lock lock(m_state->mutex);
        m_held = m_state->changed.wait_for(lock, std::chrono::minutes(1),
                                           [&] { return m_state->holding == threads; });
    }
    ~LaneHold() { release(); }
    LaneHold(const LaneHold&) = delete;
    LaneHold& operator=(const LaneHold&) = delete;

    // Every thread of the pool waits here (false: work ahead kept one busy
    // for a minute).
    bool held() const { return m_held; }

    void release() {
        std::lock_guard lock(m_state->mutex);
        m_state->released = true;
        m_state->changed.notify_all();
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        unsigned holding = 0;
        bool released = false;
    };
    std::shared_ptr<State> m_state;
    bool m_held = false;
};

} // namespace lumisong::testing
