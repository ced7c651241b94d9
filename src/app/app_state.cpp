#include "app/app_state.h"

#include "presence/presence_worker.h"

#include <utility>

namespace lumisong {

Result<std::unique_ptr<AppState>> build_app_state() {
    auto state = std::make_unique<AppState>();
    // In start-up order: client (empty), player (starts the audio thread),
    // prepared_next, upcoming, pending_update, update_bytes, presence (starts
    // the presence thread).
    if (auto started = start_player(*state); !started)
        return tl::unexpected(started.error());
    auto presence = spawn_presence_thread();
    if (!presence)
        return tl::unexpected(presence.error());
    state->presence = std::move(*presence);
    return state;
}

Result<void> start_player(AppState& state, PlayerOptions options) {
    options.on_change = [wake = state.feeder_wake] { wake->notify(); };
    auto player = Player::start(std::move(options));
    if (!player)
        return tl::unexpected(player.error());
    state.player = std::move(*player);
    return {};
}

Result<NavidromeClient> current_client(AppState& state) {
    return current_client(state.client);
}

} // namespace lumisong
