#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace lumisong {

// The song ids the page queued after the current one, in play order (the
// first is the engine's next track), with the cross-fade flag that travels
// with every next track. `journal_seq` is the newest event of the engine's
// journal when the list was stored (or last trimmed): the events after it
// are the ones the list does not know of. `advanced_at` is the engine's
// `advanced` count at that moment, for a journal that no longer reaches
// back that far. Kept in AppState::upcoming; replaced by
// player_set_upcoming, trimmed by the feeder.
struct Upcoming {
    std::vector<std::string> ids;
    bool fade = true;
    std::uint32_t advanced_at = 0;
    std::uint64_t journal_seq = 0;
};

} // namespace lumisong
