#pragma once

#include <mutex>

#include <asio/awaitable.hpp>
#include <asio/steady_timer.hpp>

namespace lumisong {

// A flag that any thread raises when something a task follows has changed,
// and that one task on the runtime waits for without a deadline:
//
//   signal.reset();               // before reading what it follows
//   ... read, act ...
//   co_await signal.wait();       // returns once notify() came since reset()
//
// notify() only takes a short lock of its own, so it may be called from any
// thread, outside the locks of what changed. One waiter at a time. A wait
// still pending when the runtime stops is dropped with its task.
class ChangeSignal {
public:
    void notify();
    void reset();
    // Returns at once when notified since the last reset() or wait().
    asio::awaitable<void> wait();

private:
    std::mutex m_mutex;
    bool m_notified = false;               // protected by m_mutex
    asio::steady_timer* m_timer = nullptr; // the waiter's; protected by m_mutex
};

} // namespace lumisong
