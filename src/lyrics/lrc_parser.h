#pragma once

// LRC text (lines led by [minutes:seconds] time tags) and plain text into
// lyric lines.

#include "lyrics/structured_lyrics.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace lumisong::lyrics {

// The start in milliseconds of one tag's text between the brackets
// ("01:02.5" gives 62500), or nullopt when it is no time tag: minutes are
// "+"? digits fitting 64 bits, seconds a decimal number (or inf, infinity,
// nan) below 60, with no white space anywhere. The milliseconds are
// truncated, not rounded ("00:02.01" gives 2009); negative seconds and NaN
// give 0. A start beyond 64 bits is no time tag.
std::optional<std::uint64_t> parse_time_tag(std::string_view tag);

// The memory lines may hold: each line's own size and its text's.
std::size_t lyric_lines_bytes(const std::vector<LyricLine>& lines);

// The most lyric_lines_bytes a text of `text_size` bytes may yield. One LRC
// line of many time tags before a long text would otherwise copy that text
// once per tag, hundreds of megabytes from a reply of a few.
constexpr std::size_t lyric_lines_budget(std::size_t text_size) {
    return 16 * text_size + 64 * 1024;
}

// The timed lines of an LRC text, stably sorted by start. A line yields one
// line per leading time tag with the text after the tags; a line with no
// tag, or with any tag that is not a time tag, yields nothing. A byte-order
// mark before the first tag is skipped. nullopt when the lines would take
// more than lyric_lines_budget: such a text is no lyrics.
std::optional<std::vector<LyricLine>> parse_lrc(std::string_view text);

// Every line of the text exactly as cut, without a start; nullopt past
// lyric_lines_budget.
std::optional<std::vector<LyricLine>> plain_lines(std::string_view text);

// One unsynchronised entry with the plain lines, or nullopt for a blank text
// and one past lyric_lines_budget.
std::optional<std::vector<StructuredLyrics>> plain_to_structured(std::string_view text);

} // namespace lumisong::lyrics
