#pragma once

#include "base/channel.h"
#include "base/worker_handle.h"
#include "presence/presence_message.h"

#include <memory>

namespace lumisong {

// The sending end of the presence worker's channel: when the last copy is
// gone the worker ends.
class PresenceHandle : public WorkerHandle<Channel<PresenceMessage>> {
public:
    using WorkerHandle::WorkerHandle;
};

inline void send_presence(const PresenceHandle& handle, PresenceMessage message) {
    handle.send(std::move(message));
}

} // namespace lumisong
