#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace lumisong {

// The song ids the page queued after the current one, in play order (the
// first is the engine's next track), with the cross-fade flag that travels
// with every next track. `advanced_at` is the engine's `advanced` count up to
// which `ids` is current: each advance counted beyond it has consumed one id
// from the front. Kept in AppState::upcoming; replaced by
// player_set_upcoming, trimmed by the feeder.
struct Upcoming {
    std::vector<std::string> ids;
    bool fade = true;
    std::uint32_t advanced_at = 0;
};

} // namespace lumisong
