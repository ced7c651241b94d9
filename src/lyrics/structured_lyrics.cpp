/*
 * Writes lyrics records as JSON text and decodes them from parsed JSON values. The writer builds
 * its text by appending, so the key order is the order of its statements. A reader first lets
 * record_fields locate its fields as pointers into the value, then converts those present and
 * passes the first error up. The readers nest: a list asks json::read for its records, and a
 * record asks it for its lines.
 */
#include "lyrics/structured_lyrics.h"

#include <array>
#include <span>
#include <string_view>

namespace lumisong {

namespace {

// A field of a record: its key, and whether a missing value takes a default.
struct Field {
    std::string_view key;
    bool has_default;
};

// The values of a record's fields, from an object (by key) or from an array
// (by position). A missing field without a default fails, as does an array
// longer than the record or a value that is neither object nor array.
template <std::size_t N>
Result<std::array<const json::Value*, N>> record_fields(const json::Value& value,
                                                        std::string_view record,
                                                        const std::array<Field, N>& fields) {
    // A null entry stands for an absent field that has a default, so callers test the pointer
    // before they use it. The others point into value, which must outlive the result unchanged.
    std::array<const json::Value*, N> found{};
    if (value.is_object()) {
        for (std::size_t i = 0; i < N; ++i) {
            auto it = value.find(fields[i].key);
            if (it != value.end())
                found[i] = &*it;
            else if (!fields[i].has_default)
                return tl::unexpected(json::missing_field(fields[i].key));
        }
        return found;
    }
    // With N = 2 and the record LyricLine this reads "struct LyricLine with 2 elements"; with N =
    // 1 the noun is singular.
    std::string expected = "struct " + std::string(record) + " with " + std::to_string(N) +
                           (N == 1 ? " element" : " elements");
    if (!value.is_array())
        return tl::unexpected(json::invalid_type(value, "struct " + std::string(record)));
    if (value.size() > N)
        return tl::unexpected(json::invalid_length(value.size(), expected));
    for (std::size_t i = 0; i < N; ++i) {
        // A short array passes as long as the fields cut off have defaults: [false] is a whole
        // StructuredLyrics, while [1000] fails as a LyricLine because value has none.
        if (i < value.size())
            found[i] = &value[i];
        else if (!fields[i].has_default)
            return tl::unexpected(json::invalid_length(value.size(), expected));
    }
    return found;
}

void append_line(std::string& out, const LyricLine& line) {
    out += "{\"start\":";
    // The test is for presence, not for zero: a start of 0 is written as 0, and null is kept for a
    // line without one.
    out += line.start ? std::to_string(*line.start) : "null";
    out += ",\"value\":";
    json::append_quoted(out, line.value);
    out += '}';
}

} // namespace

std::string lyrics_to_json(const std::vector<StructuredLyrics>& lyrics) {
    std::string out = "[";
    for (std::size_t i = 0; i < lyrics.size(); ++i) {
        if (i > 0)
            out += ',';
        out += lyrics[i].synced ? "{\"synced\":true,\"line\":[" : "{\"synced\":false,\"line\":[";
        for (std::size_t j = 0; j < lyrics[i].line.size(); ++j) {
            if (j > 0)
                out += ',';
            append_line(out, lyrics[i].line[j]);
        }
        out += "]}";
    }
    out += ']';
    return out;
}

Result<LyricLine> json::JsonReader<LyricLine>::read(const Value& value) {
    // The order here fixes both the positions in the array form and the indexes used below.
    auto fields = record_fields<2>(value, "LyricLine", {{{"start", true}, {"value", false}}});
    if (!fields)
        return tl::unexpected(fields.error());
    LyricLine line;
    if (const Value* start = (*fields)[0]) {
        auto read = json::read<std::optional<std::uint64_t>>(*start);
        if (!read)
            return tl::unexpected(read.error());
        line.start = *read;
    }
    // No null test is needed: value has no default, so record_fields has already failed when it is
    // absent.
    auto text = json::read<std::string>(*(*fields)[1]);
    if (!text)
        return tl::unexpected(text.error());
    line.value = std::move(*text);
    return line;
}

Result<StructuredLyrics> json::JsonReader<StructuredLyrics>::read(const Value& value) {
    auto fields = record_fields<2>(value, "StructuredLyrics", {{{"synced", true}, {"line", true}}});
    if (!fields)
        return tl::unexpected(fields.error());
    StructuredLyrics lyrics;
    // Absent keeps the member's default of false. An explicit null is present, so it reaches
    // json::read<bool>, which refuses it.
    if (const Value* synced = (*fields)[0]) {
        auto read = json::read<bool>(*synced);
        if (!read)
            return tl::unexpected(read.error());
        lyrics.synced = *read;
    }
    if (const Value* lines = (*fields)[1]) {
        auto read = json::read<std::vector<LyricLine>>(*lines);
        if (!read)
            return tl::unexpected(read.error());
        lyrics.line = std::move(*read);
    }
    return lyrics;
}

Result<LyricsList> json::JsonReader<LyricsList>::read(const Value& value) {
    auto fields = record_fields<1>(value, "List", {{{"structuredLyrics", true}}});
    if (!fields)
        return tl::unexpected(fields.error());
    LyricsList list;
    if (const Value* entries = (*fields)[0]) {
        auto read = json::read<std::vector<StructuredLyrics>>(*entries);
        if (!read)
            return tl::unexpected(read.error());
        list.structured_lyrics = std::move(*read);
    }
    return list;
}

} // namespace lumisong
