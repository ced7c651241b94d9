#pragma once

#include "app/prepared_track.h"
#include "app/upcoming.h"
#include "base/change_signal.h"
#include "base/guarded.h"
#include "base/result.h"
#include "navidrome/signed_in_client.h"
#include "player/player.h"
#include "presence/presence_handle.h"
#include "update/updater_release.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

namespace lumisong {

// The application's one piece of shared state, built once at start-up and
// kept until the process ends (it is never destroyed while tasks may run).
// Each guarded field is locked only for one short copy or replacement and
// never together with another.
struct AppState {
    // The signed-in server client; empty until the first successful sign-in.
    SignedInClient client;
    // The bounds each sign-in gives its client's requests. Read-only once
    // commands run (tests make them small before their first one).
    ServerLimits server_limits;
    // The engine's handle (its audio thread starts with the state). Safe
    // from any thread; set once when the state is built.
    Player player;
    // The track most recently prepared as the next one; empty until the
    // first preparation, then only replaced.
    Guarded<std::optional<PreparedTrack>> prepared_next;
    // The ids queued after the current track; at start empty with fade on.
    Guarded<Upcoming> upcoming;
    // Notified when something the feeder follows changes, so that it need
    // not look while nothing does: by the engine (started with
    // PlayerOptions::on_change on it) and by whoever stores `upcoming`.
    std::shared_ptr<ChangeSignal> feeder_wake = std::make_shared<ChangeSignal>();
    // Counts player_play and player_stop calls: a play that finds a newer
    // one of them begun while it readied its track starts nothing. Held for
    // the count and a stop's send, or for one comparison and send to the
    // engine.
    Guarded<std::uint64_t> plays_begun{0};
    // The presence worker's sending end. Safe from any thread; set once when
    // the state is built and never replaced while commands run.
    PresenceHandle presence;
    // The update most recently found by update_check (written by it only),
    // and a downloaded package tagged with the update it belongs to.
    Guarded<std::optional<platform::UpdateRelease>> pending_update;
    Guarded<std::optional<platform::UpdatePackage>> update_bytes;
    // Set while update_apply installs and starts a package: one at a time.
    std::atomic<bool> installing_update{false};
};

// Builds the state field by field in start-up order, starting the worker
// threads (the engine's audio thread, then presence). A part that cannot
// start fails with its start-up text ("failed to spawn audio thread:
// <reason>", "failed to spawn presence thread: <reason>"), which ends
// start-up with exit code 101.
// Every host (the window, lumisong-invoke, the tests' CommandCaller) builds
// its state through this one factory.
[[nodiscard]] Result<std::unique_ptr<AppState>> build_app_state();

// Starts the engine into `state.player` (replacing the one there), telling
// the feeder of its status changes; fails as Player::start does.
[[nodiscard]] Result<void> start_player(AppState& state, PlayerOptions options = {});

// A copy of the signed-in client, or "not logged in".
[[nodiscard]] Result<NavidromeClient> current_client(AppState& state);

} // namespace lumisong
