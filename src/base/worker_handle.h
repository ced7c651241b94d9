#pragma once

#include <functional>
#include <memory>
#include <utility>

namespace lumisong {

// The sending end of a worker's channel. Copies share one sender; when the
// last copy is gone the channel closes, so the worker ends, and then
// `on_close` runs (for an owner that waits there for the worker to finish).
// Any thread may send; sending never blocks and never fails: a message for a
// worker that has ended, or for a default-made handle, is dropped.
//
// `Queue` has send(message) and close(), as Channel has.
template <class Queue> class WorkerHandle {
public:
    WorkerHandle() = default;
    explicit WorkerHandle(std::shared_ptr<Queue> queue, std::function<void()> on_close = {})
        : m_sender(std::make_shared<Sender>(std::move(queue), std::move(on_close))) {}

    template <class Message> void send(Message&& message) const {
        if (m_sender)
            (void)m_sender->queue->send(std::forward<Message>(message));
    }

private:
    struct Sender {
        Sender(std::shared_ptr<Queue> queue, std::function<void()> on_close)
            : queue(std::move(queue)), on_close(std::move(on_close)) {}
        Sender(const Sender&) = delete;
        Sender& operator=(const Sender&) = delete;
        ~Sender() {
            queue->close();
            if (on_close)
                on_close();
        }
        const std::shared_ptr<Queue> queue;
        const std::function<void()> on_close;
    };
    std::shared_ptr<Sender> m_sender;
};

} // namespace lumisong
