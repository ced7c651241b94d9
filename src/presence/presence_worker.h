#pragma once

// The presence worker: the thread "lumisong-presence" that owns the
// connection to Discord, connects only when it has something to send and
// turns each message into one set-activity or clear-activity call. Every
// failure is silent: the connection is dropped and the next message tries
// again. It writes no diagnostics.

#include "base/channel.h"
#include "base/result.h"
#include "presence/discord_ipc_client.h"
#include "presence/presence_handle.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace lumisong {

struct PresenceConfig {
    // The Discord application this program shows as (a build setting).
    std::string application_id;
    // An image key of that application shown for a track with a cover; empty
    // for none (a build setting).
    std::string cover_asset;
    DiscordIpcOptions ipc;
    // Whole seconds since 1970; 0 when the clock reads earlier.
    std::function<std::int64_t()> now_secs;
};

// The build's settings, the user's socket folders and the system clock.
PresenceConfig default_presence_config();

// The worker's state and its handling of one message. Owned by one thread.
class PresenceWorker {
public:
    explicit PresenceWorker(PresenceConfig config);

    // Connects when there is no connection, then applies the message. A
    // failed connect or call drops the connection and loses the message.
    void handle(const PresenceMessage& message);
    bool connected() const { return m_client != nullptr; }

private:
    PresenceConfig m_config;
    std::unique_ptr<DiscordIpcClient> m_client;
};

// The worker's body: handles messages in order until every sending end is
// gone, then closes the connection and closes the channel.
void presence_thread_main(std::shared_ptr<Channel<PresenceMessage>> channel, PresenceConfig config);

// Starts the worker as a detached thread and gives its sending end. Fails
// with "failed to spawn presence thread: <reason>".
[[nodiscard]] Result<PresenceHandle> spawn_presence_thread(PresenceConfig config);
[[nodiscard]] Result<PresenceHandle> spawn_presence_thread();

} // namespace lumisong
