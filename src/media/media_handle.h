#pragma once

#include "base/channel.h"
#include "base/worker_handle.h"
#include "media/media_message.h"

#include <functional>
#include <memory>
#include <mutex>

namespace lumisong {

namespace detail {

// The channel between the handle and the media worker, with the worker's
// way to be woken: the worker waits in its controls' event loop, not on the
// channel, so every send also pokes that loop.
struct MediaQueue {
    Channel<MediaMessage> messages;

    // Installed by the worker while it runs, removed before it ends. Any thread.
    void set_wake(std::function<void()> wake);
    void send(MediaMessage message);
    void close();

private:
    void poke();
    std::mutex m_mutex;
    std::function<void()> m_wake; // protected by m_mutex
};

} // namespace detail

// The sending end of the media worker's channel, kept by the host for the
// life of the process (the commands reach it through CommandContext.media):
// when the last copy is gone the worker ends.
class MediaHandle : public WorkerHandle<detail::MediaQueue> {
public:
    using WorkerHandle::WorkerHandle;
};

inline void send_media(const MediaHandle& handle, MediaMessage message) {
    handle.send(std::move(message));
}

} // namespace lumisong
