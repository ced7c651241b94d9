#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>

namespace lumisong {

// An unbounded multi-producer, single-consumer message channel.
// Any thread may send; one worker receives. After close() sends are dropped
// and a receiver drains what is left, then receive() gives nullopt.
template <class T> class Channel {
public:
    // Gives false when the channel is closed (the message is dropped).
    bool send(T message) {
        {
            std::lock_guard lock(m_mutex);
            if (m_closed)
                return false;
            m_queue.push_back(std::move(message));
        }
        m_wake.notify_one();
        return true;
    }

    // Blocks until a message arrives or the channel is closed and empty.
    std::optional<T> receive() {
        std::unique_lock lock(m_mutex);
        m_wake.wait(lock, [&] { return m_closed || !m_queue.empty(); });
        return pop_locked();
    }

    // Like receive(), but gives up after the timeout (nullopt).
    template <class Rep, class Period>
    std::optional<T> receive_for(std::chrono::duration<Rep, Period> timeout) {
        std::unique_lock lock(m_mutex);
        m_wake.wait_for(lock, timeout, [&] { return m_closed || !m_queue.empty(); });
        return pop_locked();
    }

    std::optional<T> try_receive() {
        std::lock_guard lock(m_mutex);
        return pop_locked();
    }

    void close() {
        {
            std::lock_guard lock(m_mutex);
            m_closed = true;
        }
        m_wake.notify_all();
    }

    bool closed() const {
        std::lock_guard lock(m_mutex);
        return m_closed;
    }

private:
    // GCC 12 at -O2 takes a message moved out of the queue for maybe
    // uninitialized when T is itself an optional of a variant (the audio
    // thread's commands): a known false positive of that compiler.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
    std::optional<T> pop_locked() {
        if (m_queue.empty())
            return std::nullopt;
        T message = std::move(m_queue.front());
        m_queue.pop_front();
        return message;
    }
#pragma GCC diagnostic pop

    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<T> m_queue; // protected by m_mutex
    bool m_closed = false; // protected by m_mutex
};

} // namespace lumisong
