#pragma once

// The records of the public lyrics services: one LRCLIB record and the
// second service's answer, decoded from a response body.
//
// Decoding: the body holds exactly one JSON value; a record is an object
// whose known keys hold a string, null or nothing (null and nothing are
// absent); other keys are ignored; a key named twice fails the record.

#include "base/result.h"
#include "lyrics/structured_lyrics.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumisong {

struct LrclibResponse {
    std::optional<std::string> synced_lyrics; // "syncedLyrics": LRC text
    std::optional<std::string> plain_lyrics;  // "plainLyrics"
};

struct SecondLyricsResponse {
    std::optional<std::string> lyrics;
};

namespace lyrics {

// The LRCLIB exact lookup's body: one record.
[[nodiscard]] Result<LrclibResponse> decode_lrclib_record(std::string_view body);
// The LRCLIB search's body: an array of records.
[[nodiscard]] Result<std::vector<LrclibResponse>> decode_lrclib_records(std::string_view body);
[[nodiscard]] Result<SecondLyricsResponse> decode_second_response(std::string_view body);

// The synced entry (when syncedLyrics is not blank, even if no line survives
// the LRC rules), then the plain one (when plainLyrics is not blank);
// nullopt when neither is there, and when a text is past its lines budget.
std::optional<std::vector<StructuredLyrics>> lrclib_to_structured(LrclibResponse record);

// The search's choice: the first record with a synced text that is not
// blank, else the first with a plain text that is not blank; nullopt when none.
std::optional<LrclibResponse> choose_search_record(std::vector<LrclibResponse> records);

} // namespace lyrics

} // namespace lumisong
