#pragma once

// Where the public lyrics services are and how long a request may take.

#include <chrono>
#include <cstddef>
#include <string>

namespace lumisong::lyrics {

struct LyricsServices {
    std::string lrclib_base; // scheme and host; "/api/get" and "/api/search" are appended
    std::string second_base; // scheme and host; "/v1/<artist>/<title>" is appended
    std::string user_agent;  // "Lumisong (<project page>)"
    // Limits of every lookup request, the music server's included: a service
    // that hangs costs one step, never the whole task.
    std::chrono::milliseconds connect_timeout{10'000};
    std::chrono::milliseconds total_timeout{20'000};
    std::size_t max_body_bytes = 4 * 1024 * 1024;
};

// The build's settings, with the environment's LUMISONG_LRCLIB_URL and
// LUMISONG_LYRICS_URL in place of the two base addresses when set (for
// tests against loopback services). Read once, on first use.
const LyricsServices& configured_lyrics_services();

} // namespace lumisong::lyrics
