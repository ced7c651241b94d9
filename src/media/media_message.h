#pragma once

#include "base/now_playing.h"

#include <variant>

namespace lumisong {

// What is playing, for the OS media controls. Of the cover address the worker
// publishes only a local file of the cached cover it points at.
struct MediaUpdate : NowPlaying {
    bool playing = false; // false while paused
    // Next, Previous and a seek do something; false while only pause and
    // play reach what plays.
    bool can_move = true;
};

// Nothing is playing any more.
struct MediaClear {};

using MediaMessage = std::variant<MediaUpdate, MediaClear>;

} // namespace lumisong
