/*
 * Turns lyrics text into LyricLine lists, either timed by leading tags or plain. Both kinds take
 * two passes over the text: the first adds up lines and memory against lyric_lines_budget, the
 * second copies into a vector reserved at its final size. Timed lines go through parse_timed_line,
 * which takes tags off the front with parse_time_tag and the strict number parsers under it. Until
 * the second pass, line texts are views into the caller's text.
 */
#include "lyrics/lrc_parser.h"

#include "lyrics/lyrics_text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <string>

namespace lumisong::lyrics {

namespace {

constexpr std::string_view byte_order_mark = "\xEF\xBB\xBF";

// Unlike std::isdigit this ignores the locale and is defined for negative char values.
bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

char lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Only text is lowered, so word must be given in lower case.
bool equals_ignoring_case(std::string_view text, std::string_view word) {
    return text.size() == word.size() && std::equal(text.begin(), text.end(), word.begin(),
                                                    [](char a, char b) { return lower(a) == b; });
}

// At most one plus is dropped, so "+1" gives 1 while "++1" and "-0" fail the digit check.
// 18446744073709551616 passes that check and fails in from_chars as out of range.
std::optional<std::uint64_t> parse_minutes(std::string_view text) {
    if (text.starts_with('+'))
        text.remove_prefix(1);
    if (text.empty() || !std::all_of(text.begin(), text.end(), is_digit))
        return std::nullopt;
    std::uint64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// A decimal number in the strict form "-"|"+"? digits ("." digits?)? or
// "." digits, then ("e"|"E" sign? digits)?, or one of the words inf,
// infinity, nan in any case; rounded to the nearest double.
std::optional<double> parse_seconds(std::string_view text) {
    // The sign is taken off by hand because from_chars rejects a leading plus. A second sign then
    // finds no digits in the scan below and fails.
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (equals_ignoring_case(text, "inf") || equals_ignoring_case(text, "infinity"))
        return negative ? -std::numeric_limits<double>::infinity()
                        : std::numeric_limits<double>::infinity();
    if (equals_ignoring_case(text, "nan"))
        return std::numeric_limits<double>::quiet_NaN();

    // This scan enforces the grammar before from_chars runs, which would also take forms such as
    // "nan(1)". It leaves mantissa_end and exponent behind for the out-of-range case.
    std::size_t i = 0;
    std::size_t integer_digits = 0, fraction_digits = 0;
    while (i < text.size() && is_digit(text[i]))
        ++i, ++integer_digits;
    std::size_t mantissa_end = i;
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && is_digit(text[i]))
            ++i, ++fraction_digits;
        mantissa_end = i;
    }
    // Lets "5." and ".5" through but not a point alone.
    if (integer_digits + fraction_digits == 0)
        return std::nullopt;
    long long exponent = 0;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        bool exponent_negative = false;
        if (i < text.size() && (text[i] == '+' || text[i] == '-'))
            exponent_negative = text[i++] == '-';
        std::size_t exponent_start = i;
        while (i < text.size() && is_digit(text[i])) {
            // Saturate: only the sign and rough size matter beyond this.
            if (exponent < 100000)
                exponent = exponent * 10 + (text[i] - '0');
            // Moves on even when the digit was not added, so a long exponent is still consumed
            // whole. The stored value ends at 999999 at most.
            ++i;
        }
        if (i == exponent_start)
            return std::nullopt;
        if (exponent_negative)
            exponent = -exponent;
    }
    // Anything left over, such as a blank or a second colon, fails the whole number.
    if (i != text.size())
        return std::nullopt;

    double value = 0;
    auto [end, error] =
        std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
    if (error == std::errc::result_out_of_range) {
        // from_chars leaves the value alone on overflow and underflow; tell
        // them apart by the decimal magnitude of the first significant digit.
        std::string_view mantissa = text.substr(0, mantissa_end);
        // A mantissa of zeros alone is zero whatever its exponent.
        std::size_t first = mantissa.find_first_of("123456789");
        if (first == std::string_view::npos) {
            value = 0;
        } else {
            // Without a point, find gives npos and min turns it into the mantissa's end. For
            // 1e400, first is 0 and point is 1, so the magnitude is 0 and the sum 400 means
            // infinity; for 1e-400 the sum is -400 and means 0. A mantissa of 0.001 has first 4
            // and point 1, so its magnitude is -3.
            std::size_t point = std::min(mantissa.find('.'), mantissa.size());
            long long magnitude = first < point ? static_cast<long long>(point - first - 1)
                                                : -static_cast<long long>(first - point);
            value = magnitude + exponent > 0 ? std::numeric_limits<double>::infinity() : 0.0;
        }
    } else if (error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return negative ? -value : value;
}

// The starts of a line's leading tags and the text after them, or nullopt
// when the line yields nothing.
struct TimedLine {
    std::vector<std::uint64_t> starts;
    std::string_view text;
};

// Takes tags off the front while the line starts with a closed bracket pair. One tag that is no
// time drops the line, so "[00:12.00][Chorus]" yields nothing, while "[00:12.00][abc" has no
// closing bracket and keeps "[abc" as text.
std::optional<TimedLine> parse_timed_line(std::string_view line) {
    line = trim_white_space(line);
    // A byte-order mark is no text: editors write one before the first tag.
    while (line.starts_with(byte_order_mark))
        line = trim_white_space(line.substr(byte_order_mark.size()));
    TimedLine timed;
    while (!line.empty() && line.front() == '[') {
        // With close found, close - 1 is the length between the brackets: in "[00:01]" close is 6
        // and the tag has 5 characters.
        std::size_t close = line.find(']', 1);
        if (close == std::string_view::npos)
            break;
        auto start = parse_time_tag(line.substr(1, close - 1));
        if (!start)
            return std::nullopt;
        timed.starts.push_back(*start);
        line = trim_start_white_space(line.substr(close + 1));
    }
    if (timed.starts.empty())
        return std::nullopt;
    timed.text = line;
    return timed;
}

// A short text counts in full even where the string object could hold it inline.
std::size_t line_bytes(std::size_t text_size) {
    return sizeof(LyricLine) + text_size;
}

} // namespace

std::optional<std::uint64_t> parse_time_tag(std::string_view tag) {
    // Cuts at the first colon, so in "00:12:34" the second one reaches parse_seconds and fails
    // there.
    std::size_t colon = tag.find(':');
    if (colon == std::string_view::npos)
        return std::nullopt;
    auto minutes = parse_minutes(tag.substr(0, colon));
    if (!minutes)
        return std::nullopt;
    auto seconds = parse_seconds(tag.substr(colon + 1));
    // NaN passes, as comparisons with it are false, and becomes 0 below. 59.9999999999999999 has
    // already been rounded to 60.0 and fails.
    if (!seconds || *seconds >= 60.0)
        return std::nullopt;
    double product = *seconds * 1000.0;
    // Below 60,000 here, so the truncating conversion is defined.
    std::uint64_t milliseconds =
        std::isnan(product) || product < 0 ? 0 : static_cast<std::uint64_t>(product);
    constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    // Tests the limit by division so that the product and sum below cannot wrap. With no
    // milliseconds the largest minutes accepted are 307445734561825.
    if (*minutes > (max - milliseconds) / 60000)
        return std::nullopt;
    return *minutes * 60000 + milliseconds;
}

std::size_t lyric_lines_bytes(const std::vector<LyricLine>& lines) {
    std::size_t bytes = 0;
    for (const auto& line : lines)
        bytes += line_bytes(line.value.size());
    return bytes;
}

std::optional<std::vector<LyricLine>> parse_lrc(std::string_view text) {
    // Counted before anything is copied, so a text past its budget costs
    // nothing, and the list is made once at its final size.
    const std::size_t budget = lyric_lines_budget(text.size());
    std::size_t count = 0, bytes = 0;
    for_each_line(text, [&](std::string_view raw) {
        // Later lines still reach this callback but are no longer parsed.
        if (bytes > budget)
            return;
        if (auto timed = parse_timed_line(raw)) {
            count += timed->starts.size();
            // Each tag gets its own copy of the text, hence the multiplication: 1,000 tags before
            // 100,000 bytes count over 100 MB against a budget of about 1.8 MB.
            bytes += timed->starts.size() * line_bytes(timed->text.size());
        }
    });
    if (bytes > budget)
        return std::nullopt;
    std::vector<LyricLine> lines;
    lines.reserve(count);
    // Parsing the same text again gives the same lines, so count is exact and push_back never
    // reallocates.
    for_each_line(text, [&](std::string_view raw) {
        if (auto timed = parse_timed_line(raw))
            for (std::uint64_t start : timed->starts)
                lines.push_back(LyricLine{start, std::string(timed->text)});
    });
    // Every line here was given a start, so the dereferences are defined. Stability keeps lines
    // with equal starts in text order.
    std::stable_sort(lines.begin(), lines.end(),
                     [](const LyricLine& a, const LyricLine& b) { return *a.start < *b.start; });
    return lines;
}

std::optional<std::vector<LyricLine>> plain_lines(std::string_view text) {
    std::size_t count = 0, bytes = 0;
    for_each_line(text, [&](std::string_view raw) {
        ++count;
        bytes += line_bytes(raw.size());
    });
    // Many short lines can pass the budget, since each costs a whole LyricLine however few bytes
    // it takes in the text.
    if (bytes > lyric_lines_budget(text.size()))
        return std::nullopt;
    std::vector<LyricLine> lines;
    lines.reserve(count);
    for_each_line(text, [&](std::string_view raw) {
        lines.push_back(LyricLine{std::nullopt, std::string(raw)});
    });
    return lines;
}

std::optional<std::vector<StructuredLyrics>> plain_to_structured(std::string_view text) {
    // Must come before the cut: plain_lines would turn a text of one blank into a line holding
    // that blank.
    if (is_blank(text))
        return std::nullopt;
    auto lines = plain_lines(text);
    if (!lines)
        return std::nullopt;
    return std::vector<StructuredLyrics>{StructuredLyrics{false, std::move(*lines)}};
}

} // namespace lumisong::lyrics
