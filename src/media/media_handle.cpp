#include "media/media_handle.h"

namespace lumisong {

namespace detail {

void MediaQueue::set_wake(std::function<void()> wake) {
    {
        std::lock_guard lock(m_mutex);
        std::swap(m_wake, wake);
    }
}

void MediaQueue::send(MediaMessage message) {
    if (messages.send(std::move(message)))
        poke();
}

void MediaQueue::close() {
    messages.close();
    poke();
}

void MediaQueue::poke() {
    // Waking is quick and never calls back into the queue.
    std::lock_guard lock(m_mutex);
    if (m_wake)
        m_wake();
}

} // namespace detail

} // namespace lumisong
