#pragma once

#include <optional>
#include <string>

namespace lumisong {

// What is playing, as the page publishes it to the OS media controls and to
// Discord at once. Each receiver's message adds what it alone reads.
struct NowPlaying {
    std::string title;
    std::string artist;
    std::string album;
    // The page's cover address. It carries the user's credentials, so no
    // receiver sends it anywhere (each says what it does with it).
    std::optional<std::string> art_url;
    double duration_secs = 0; // 0 or less: the length is not known
    double position_secs = 0;
};

} // namespace lumisong
