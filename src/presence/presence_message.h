#pragma once

#include <optional>
#include <string>
#include <variant>

namespace lumisong {

// What is playing, as the page publishes it to Discord.
struct PresenceUpdate {
    std::string title;
    std::string artist;
    std::string album;
    // The page's cover address. It carries the user's credentials, so the
    // worker never sends it anywhere; only whether one was given is used.
    std::optional<std::string> art_url;
    double duration_secs = 0; // 0 or less: the length is not known
    double position_secs = 0;
    bool paused = false;
};

// Nothing to show any more.
struct PresenceClear {};

using PresenceMessage = std::variant<PresenceUpdate, PresenceClear>;

} // namespace lumisong
