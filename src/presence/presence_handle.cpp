/*
 * Keeps the channel in one shared sender object and passes messages on; a handle without a sender
 * drops them.
 */
#include "presence/presence_handle.h"

namespace lumisong {

PresenceHandle::PresenceHandle(std::shared_ptr<Channel<PresenceMessage>> channel)
    : m_sender(std::make_shared<Sender>(std::move(channel))) {}

void PresenceHandle::send(PresenceMessage message) const {
    if (m_sender)
        (void)m_sender->channel->send(std::move(message));
}

} // namespace lumisong
