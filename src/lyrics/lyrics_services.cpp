/*
 * Fills in the lyrics services' settings from the environment or the build's macros and shares one
 * copy of them.
 */
#include "lyrics/lyrics_services.h"

#include <cstdlib>

namespace lumisong::lyrics {

namespace {

std::string from_environment(const char* name, const char* fallback) {
    const char* value = std::getenv(name);
    // A variable set to "" counts as unset.
    return value && *value ? value : fallback;
}

} // namespace

const LyricsServices& configured_lyrics_services() {
    // The language runs this initialiser once, even when several threads make the first call
    // together.
    static const LyricsServices services = [] {
        LyricsServices s;
        s.lrclib_base = from_environment("LUMISONG_LRCLIB_URL", LUMISONG_LRCLIB_BASE_URL);
        s.second_base = from_environment("LUMISONG_LYRICS_URL", LUMISONG_SECOND_LYRICS_BASE_URL);
        s.user_agent = std::string("Lumisong (") + LUMISONG_PROJECT_PAGE_URL + ")";
        return s;
    }();
    return services;
}

} // namespace lumisong::lyrics
