/*
 * Decodes the reply bodies of the lyrics services and turns records into structured lyrics. Each
 * decoder has parse_body check the body, then looks at its type and repeated keys and reads the
 * known fields through optional_text; the first failure ends the decoding. choose_search_record
 * and lrclib_to_structured work on records already decoded.
 */
#include "lyrics/lrclib_response.h"

#include "lyrics/lrc_parser.h"
#include "lyrics/lyrics_text.h"
#include "lyrics/unique_keys.h"

namespace lumisong::lyrics {

namespace {

// A missing key gives an empty optional, but a present one of the wrong type is an error and does
// not count as absent.
Result<std::optional<std::string>> optional_text(const json::Value& record, const char* key) {
    auto it = record.find(key);
    if (it == record.end())
        return std::optional<std::string>{};
    return json::read<std::optional<std::string>>(*it);
}

// Reads syncedLyrics first, so when both texts have a wrong type the error is the one for
// syncedLyrics.
Result<LrclibResponse> read_lrclib(const json::Value& value) {
    if (!value.is_object())
        return tl::unexpected(json::invalid_type(value, "struct LrclibResponse"));
    auto synced = optional_text(value, "syncedLyrics");
    if (!synced)
        return tl::unexpected(synced.error());
    auto plain = optional_text(value, "plainLyrics");
    if (!plain)
        return tl::unexpected(plain.error());
    return LrclibResponse{std::move(*synced), std::move(*plain)};
}

// Replaces whatever the parser reported with one fixed message.
Result<CheckedJson> parse_body(std::string_view body) {
    auto checked = parse_checked_json(body);
    if (!checked)
        return fail("the body is not one JSON value");
    return std::move(*checked);
}

bool present_and_not_blank(const std::optional<std::string>& text) {
    return text && !is_blank(*text);
}

} // namespace

Result<LrclibResponse> decode_lrclib_record(std::string_view body) {
    auto checked = parse_body(body);
    if (!checked)
        return tl::unexpected(checked.error());
    if (checked->repeats)
        return fail("a key occurs twice");
    return read_lrclib(checked->value);
}

Result<std::vector<LrclibResponse>> decode_lrclib_records(std::string_view body) {
    auto checked = parse_body(body);
    if (!checked)
        return tl::unexpected(checked.error());
    // Tested before the repeated keys, so a lone object is reported as the wrong type even if it
    // repeats a key.
    if (!checked->value.is_array())
        return tl::unexpected(json::invalid_type(checked->value, "a sequence"));
    // The flag covers the whole body, so one record with a repeated key fails the entire search.
    if (checked->repeats)
        return fail("a key occurs twice");
    std::vector<LrclibResponse> records;
    // One bad element fails the whole list, while an empty array succeeds with no records.
    for (const auto& element : checked->value) {
        auto record = read_lrclib(element);
        if (!record)
            return tl::unexpected(record.error());
        records.push_back(std::move(*record));
    }
    return records;
}

Result<SecondLyricsResponse> decode_second_response(std::string_view body) {
    auto checked = parse_body(body);
    if (!checked)
        return tl::unexpected(checked.error());
    if (checked->repeats)
        return fail("a key occurs twice");
    if (!checked->value.is_object())
        return tl::unexpected(json::invalid_type(checked->value, "struct SecondLyricsResponse"));
    auto text = optional_text(checked->value, "lyrics");
    if (!text)
        return tl::unexpected(text.error());
    return SecondLyricsResponse{std::move(*text)};
}

std::optional<std::vector<StructuredLyrics>> lrclib_to_structured(LrclibResponse record) {
    std::vector<StructuredLyrics> out;
    // A text past its budget spoils the record, as any other bad reply does.
    if (present_and_not_blank(record.synced_lyrics)) {
        auto lines = parse_lrc(*record.synced_lyrics);
        if (!lines)
            return std::nullopt;
        // Added even when no line was found: a text of just "[ar:x]" gives a synced entry with an
        // empty list, and out then counts as filled.
        out.push_back(StructuredLyrics{true, std::move(*lines)});
    }
    if (present_and_not_blank(record.plain_lyrics)) {
        auto lines = plain_lines(*record.plain_lyrics);
        if (!lines)
            return std::nullopt;
        out.push_back(StructuredLyrics{false, std::move(*lines)});
    }
    if (out.empty())
        return std::nullopt;
    return out;
}

// Two passes make a synced text win over position: if the first record has only plain text and the
// second a synced one, the second is chosen. The vector is taken by value, so the chosen record
// can be moved out of it.
std::optional<LrclibResponse> choose_search_record(std::vector<LrclibResponse> records) {
    for (auto& record : records)
        if (present_and_not_blank(record.synced_lyrics))
            return std::move(record);
    for (auto& record : records)
        if (present_and_not_blank(record.plain_lyrics))
            return std::move(record);
    return std::nullopt;
}

} // namespace lumisong::lyrics
