#pragma once

#include "base/channel.h"
#include "presence/presence_message.h"

#include <memory>

namespace lumisong {

// The sending end of the presence worker's channel. Copies share one sender;
// when the last copy is gone the channel closes and the worker ends.
// Any thread may send; sending never blocks and never fails: a message for a
// worker that has ended, or for a default-made handle, is dropped.
class PresenceHandle {
public:
    PresenceHandle() = default;
    explicit PresenceHandle(std::shared_ptr<Channel<PresenceMessage>> channel);

    void send(PresenceMessage message) const;

private:
    struct Sender {
        explicit Sender(std::shared_ptr<Channel<PresenceMessage>> channel)
            : channel(std::move(channel)) {}
        Sender(const Sender&) = delete;
        Sender& operator=(const Sender&) = delete;
        ~Sender() { channel->close(); }
        const std::shared_ptr<Channel<PresenceMessage>> channel;
    };
    std::shared_ptr<Sender> m_sender;
};

inline void send_presence(const PresenceHandle& handle, PresenceMessage message) {
    handle.send(std::move(message));
}

} // namespace lumisong
