/*
 * Runs a thread that takes messages off a channel and turns each into one call on a Discord
 * client. Spawning shares the channel between the new thread and the returned handle. The client
 * is kept from one message to the next and discarded when a call fails, so a later message starts
 * with a new connection.
 */
#include "presence/presence_worker.h"

#include "base/thread_name.h"
#include "presence/presence_activity.h"

#include <chrono>
#include <system_error>
#include <thread>

namespace lumisong {

namespace {

std::int64_t system_now_secs() {
    auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    auto secs = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
    return secs > 0 ? secs : 0;
}

} // namespace

PresenceConfig default_presence_config() {
    PresenceConfig config;
    config.application_id = LUMISONG_DISCORD_APP_ID;
    config.cover_asset = LUMISONG_DISCORD_COVER_ASSET;
    config.ipc.socket_dirs = discord_socket_dirs();
    config.now_secs = system_now_secs;
    return config;
}

PresenceWorker::PresenceWorker(PresenceConfig config) : m_config(std::move(config)) {
    // Calling an empty std::function throws, and the thread's loop would swallow that and lose
    // every track.
    if (!m_config.now_secs)
        m_config.now_secs = system_now_secs;
}

void PresenceWorker::handle(const PresenceMessage& message) {
    if (!m_client) {
        // Stays local until connect() succeeds, so a failed attempt leaves m_client null and the
        // next message tries again.
        auto client = std::make_unique<DiscordIpcClient>(m_config.application_id, m_config.ipc);
        if (!client->connect())
            return;
        m_client = std::move(client);
    }
    Result<void> applied = std::visit(
        [&](const auto& body) -> Result<void> {
            using T = std::decay_t<decltype(body)>;
            if constexpr (std::is_same_v<T, PresenceClear>)
                return m_client->clear_activity();
            else
                return m_client->set_activity(
                    build_activity(body, m_config.now_secs(), m_config.cover_asset));
        },
        message);
    // The failed message is not repeated on a new connection.
    if (!applied)
        m_client.reset();
}

void presence_thread_main(std::shared_ptr<Channel<PresenceMessage>> channel,
                          PresenceConfig config) {
    set_current_thread_name("lumisong-presence");
    {
        // The inner scope destroys the worker and its client before the channel is closed, so
        // whoever sees the channel closed knows the connection is gone.
        PresenceWorker worker(std::move(config));
        while (auto message = channel->receive()) {
            // Nothing may escape the thread; a failure only loses the message.
            try {
                worker.handle(*message);
            } catch (...) {
            }
        }
    }
    channel->close();
}

Result<PresenceHandle> spawn_presence_thread(PresenceConfig config) {
    auto channel = std::make_shared<Channel<PresenceMessage>>();
    try {
        // The thread gets its own shared pointer to the channel, since nothing joins a detached
        // thread.
        std::thread(presence_thread_main, channel, std::move(config)).detach();
    } catch (const std::system_error& error) {
        return fail(std::string("failed to spawn presence thread: ") + error.what());
    }
    return PresenceHandle(std::move(channel));
}

Result<PresenceHandle> spawn_presence_thread() {
    return spawn_presence_thread(default_presence_config());
}

} // namespace lumisong
