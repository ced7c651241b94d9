// The server's envelope around every payload, and the lyrics payload as the
// lyrics lookup reads it (envelope, repeated keys, records).

#include "navidrome/envelope.h"

#include "fuzz_support.h"
#include "lyrics/structured_lyrics.h"
#include "lyrics/unique_keys.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace lumisong;
    std::string body(fuzz::text_of(data, size));
    (void)read_envelope(body, "");
    (void)read_envelope(body, "song");
    auto payload = read_envelope(body, "lyricsList");
    if (!payload)
        return 0;
    auto checked = lyrics::parse_checked_json(body, "/subsonic-response/lyricsList");
    fuzz::require(checked.has_value(), "a body the envelope accepts is one JSON value");
    if (checked->repeats)
        return 0;
    if (auto list = json::read<LyricsList>(*payload))
        fuzz::require(fuzz::is_json(lyrics_to_json(list->structured_lyrics)),
                      "lyrics are written as JSON");
    return 0;
}
