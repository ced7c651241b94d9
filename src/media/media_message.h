#pragma once

#include <optional>
#include <string>
#include <variant>

namespace lumisong {

// What is playing, as the page publishes it to the OS media controls.
struct MediaUpdate {
    std::string title;
    std::string artist;
    std::string album;
    // The page's cover address. It carries the user's credentials; the worker
    // publishes only a local file of the cached cover it points at.
    std::optional<std::string> art_url;
    double duration_secs = 0; // 0 or less: the length is not known
    double position_secs = 0;
    bool playing = false; // false while paused
};

// Nothing is playing any more.
struct MediaClear {};

using MediaMessage = std::variant<MediaUpdate, MediaClear>;

} // namespace lumisong
