#pragma once

#include "base/now_playing.h"

#include <variant>

namespace lumisong {

// What is playing, for the OS media controls. Of the cover address the worker
// publishes only a local file of the cached cover it points at.
struct MediaUpdate : NowPlaying {
    bool playing = false; // false while paused
};

// Nothing is playing any more.
struct MediaClear {};

using MediaMessage = std::variant<MediaUpdate, MediaClear>;

} // namespace lumisong
