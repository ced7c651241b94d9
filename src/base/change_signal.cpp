#include "base/change_signal.h"

#include <utility>

#include <asio/async_result.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

namespace lumisong {

void ChangeSignal::notify() {
    std::lock_guard lock(m_mutex);
    m_notified = true;
    // Timers are not safe across threads: every touch of this one is under
    // the lock, and its completion runs on the waiter's executor.
    if (m_timer)
        m_timer->cancel();
}

void ChangeSignal::reset() {
    std::lock_guard lock(m_mutex);
    m_notified = false;
}

asio::awaitable<void> ChangeSignal::wait() {
    using Time = asio::steady_timer::time_point;
    asio::steady_timer timer(co_await asio::this_coro::executor, Time::max());
    // However the wait ends (notified, or dropped with the runtime), nobody
    // reaches the timer once it goes.
    struct Leave {
        ChangeSignal& signal;
        ~Leave() {
            std::lock_guard lock(signal.m_mutex);
            signal.m_timer = nullptr;
        }
    } leave{*this};
    auto token = asio::experimental::as_tuple(asio::use_awaitable);
    // The check and the start of the wait under one hold of the lock, so a
    // notify between them is not lost.
    (void)co_await asio::async_initiate<decltype(token), void(asio::error_code)>(
        [this, &timer](auto handler) {
            std::lock_guard lock(m_mutex);
            if (m_notified)
                timer.expires_at(Time::min());
            m_timer = &timer;
            timer.async_wait(std::move(handler));
        },
        token);
    std::lock_guard lock(m_mutex);
    m_notified = false;
}

} // namespace lumisong
