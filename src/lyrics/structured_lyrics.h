#pragma once

// One version of a song's lyrics as the page shows it, and the music
// server's `lyricsList` payload that carries such records.
//
// JSON written to the page: {"synced":bool,"line":[{"start":ms|null,"value":text}]},
// keys in that order. Read from the server: records as objects (a repeated
// key is refused by the caller, see unique_keys.h) or as arrays of their
// field values in field order; unknown keys are ignored and no offset is
// applied to the start times.

#include "base/json_read.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace lumisong {

struct LyricLine {
    std::optional<std::uint64_t>
        start;         // milliseconds from the track's start; absent when unsynchronised
    std::string value; // may be empty

    bool operator==(const LyricLine&) const = default;
};

struct StructuredLyrics {
    bool synced = false; // the lines carry start times
    std::vector<LyricLine> line;

    bool operator==(const StructuredLyrics&) const = default;
};

// The server's `lyricsList` payload.
struct LyricsList {
    std::vector<StructuredLyrics> structured_lyrics; // "structuredLyrics"; absent: empty
};

// The result of nd_get_lyrics as JSON text: an array, possibly empty.
std::string lyrics_to_json(const std::vector<StructuredLyrics>& lyrics);

template <> struct json::JsonReader<LyricLine> {
    static Result<LyricLine> read(const Value& value);
};
template <> struct json::JsonReader<StructuredLyrics> {
    static Result<StructuredLyrics> read(const Value& value);
};
template <> struct json::JsonReader<LyricsList> {
    static Result<LyricsList> read(const Value& value);
};

} // namespace lumisong
