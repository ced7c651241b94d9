#pragma once

#include <mutex>
#include <utility>

namespace lumisong {

// A value behind a mutex that is held only for one short copy, read or
// replacement, never across a wait. The old value of a replacement is
// destroyed after the lock is released, since destroying it may take time
// (an HTTP client joins its thread).
template <class T> class Guarded {
public:
    Guarded() = default;
    explicit Guarded(T value) : m_value(std::move(value)) {}

    T copy() const {
        std::lock_guard lock(m_mutex);
        return m_value;
    }

    // Puts `value` in place and gives back the old value.
    T exchange(T value) {
        std::lock_guard lock(m_mutex);
        std::swap(m_value, value);
        return value;
    }

    void replace(T value) { (void)exchange(std::move(value)); }

    // Runs a short function on the value under the lock. It must not wait.
    template <class F> auto with(F&& f) {
        std::lock_guard lock(m_mutex);
        return std::forward<F>(f)(m_value);
    }

private:
    mutable std::mutex m_mutex;
    T m_value; // protected by m_mutex
};

} // namespace lumisong
