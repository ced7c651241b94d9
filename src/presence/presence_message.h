#pragma once

#include "base/now_playing.h"

#include <variant>

namespace lumisong {

// What is playing, for Discord. Of the cover address only whether one was
// given is used.
struct PresenceUpdate : NowPlaying {
    bool paused = false;
};

// Nothing to show any more.
struct PresenceClear {};

using PresenceMessage = std::variant<PresenceUpdate, PresenceClear>;

} // namespace lumisong
