#pragma once

// The lyrics of one song from the first source that has any: the music
// server's structured lyrics, LRCLIB's exact lookup, LRCLIB's search, then
// the second public service. A source that fails in any way counts as having
// none and is never reported; when no source has lyrics the result is empty.
//
// The requests run one after the other, each bounded by the services' time
// and size limits. Nothing is kept between calls: every call builds its own
// client for the public services and drops it when it returns.

#include "lyrics/lyrics_services.h"
#include "lyrics/structured_lyrics.h"
#include "navidrome/navidrome_client.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

namespace lumisong::lyrics {

struct LyricsQuery {
    std::string song_id;
    std::string artist; // "" when the song has none
    std::string title;
    std::string album;                     // "" when the song has none
    std::optional<std::uint32_t> duration; // whole seconds
};

// `client` is the signed-in client; its copy is dropped once the music
// server has answered.
asio::awaitable<std::vector<StructuredLyrics>>
fetch_lyrics(NavidromeClient client, LyricsServices services, LyricsQuery query);

// The second service's address for an artist and a title, or nullopt when
// the address does not parse or when URL normalisation would change its path
// (an artist or title of "." or ".."): each text is one path segment.
std::optional<std::string> second_service_url(const std::string& base, const std::string& artist,
                                              const std::string& title);

} // namespace lumisong::lyrics
