/*
 * Trims Unicode white space from UTF-8 texts by matching the byte forms of whole characters at
 * either end. Two helpers measure one white-space character at the start or the end, and the
 * trimming loops cut that many bytes until the helper returns 0. The results are views into the
 * caller's text, so nothing is copied.
 */
#include "lyrics/lyrics_text.h"

#include <array>

namespace lumisong::lyrics {

namespace {

// The UTF-8 forms of the White_Space characters above ASCII.
constexpr std::array<std::string_view, 18> wide_white_space = {
    "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82",
    "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88",
    "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F",
};
constexpr std::string_view ideographic_space = "\xE3\x80\x80";

// The range from tab to carriage return also takes in line feed, vertical tab and form feed.
bool ascii_white_space(char c) {
    return (c >= '\t' && c <= '\r') || c == ' ';
}

// Byte length of the white-space character at the start, or 0.
std::size_t leading_white_space(std::string_view text) {
    if (text.empty())
        return 0;
    if (ascii_white_space(text.front()))
        return 1;
    if (text.starts_with(ideographic_space))
        return ideographic_space.size();
    for (auto form : wide_white_space)
        if (text.starts_with(form))
            return form.size();
    return 0;
}

std::size_t trailing_white_space(std::string_view text) {
    if (text.empty())
        return 0;
    if (ascii_white_space(text.back()))
        return 1;
    if (text.ends_with(ideographic_space))
        return ideographic_space.size();
    // Each form begins with a UTF-8 lead byte, so in valid text a match cannot start in the middle
    // of another character.
    for (auto form : wide_white_space)
        if (text.ends_with(form))
            return form.size();
    return 0;
}

} // namespace

std::string_view trim_start_white_space(std::string_view text) {
    while (std::size_t n = leading_white_space(text))
        text.remove_prefix(n);
    return text;
}

std::string_view trim_end_white_space(std::string_view text) {
    while (std::size_t n = trailing_white_space(text))
        text.remove_suffix(n);
    return text;
}

std::string_view trim_white_space(std::string_view text) {
    return trim_end_white_space(trim_start_white_space(text));
}

bool is_blank(std::string_view text) {
    // Trimming one end is enough: a text of nothing but white space is used up from the start.
    return trim_start_white_space(text).empty();
}

std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    for_each_line(text, [&](std::string_view line) { lines.push_back(line); });
    return lines;
}

} // namespace lumisong::lyrics
