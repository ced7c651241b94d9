#pragma once

#include "base/channel.h"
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
// life of the process (the commands reach it through CommandContext.media).
// Copies share one sender; when the last copy is gone the worker ends.
// Any thread may send; sending never blocks and never fails: a message for a
// worker that has ended, or for a default-made handle, is dropped.
class MediaHandle {
public:
    MediaHandle() = default;
    explicit MediaHandle(std::shared_ptr<detail::MediaQueue> queue);

    void send(MediaMessage message) const;

private:
    struct Sender {
        explicit Sender(std::shared_ptr<detail::MediaQueue> queue) : queue(std::move(queue)) {}
        Sender(const Sender&) = delete;
        Sender& operator=(const Sender&) = delete;
        ~Sender() { queue->close(); }
        const std::shared_ptr<detail::MediaQueue> queue;
    };
    std::shared_ptr<Sender> m_sender;
};

inline void send_media(const MediaHandle& handle, MediaMessage message) {
    handle.send(std::move(message));
}

} // namespace lumisong
