#pragma once

// Strict readers from a parsed JSON value into C++ values, with the short
// mismatch texts that reach the page ("invalid type: string \"10\", expected
// u32"). nlohmann's own conversions are never used for reading: they convert
// silently (-1 to 4294967295, 2.5 to 2, true to 1) and their what() texts
// must not reach a user.
//
// Record types plug in by specialising JsonReader<T>.

#include "base/result.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace lumisong::json {

// Objects are std::map: keys iterate in ascending byte order.
using Value = nlohmann::json;

// How a found value is named in a mismatch text: "null", "boolean `true`",
// "integer `5`", "floating point `2.5`", "string \"x\"", "sequence", "map".
std::string describe(const Value& found);

// "invalid type: <found>, expected <expected>"
Error invalid_type(const Value& found, std::string_view expected);
// "invalid value: integer `<n>`, expected <expected>"
Error invalid_integer_value(const Value& found, std::string_view expected);
// "missing field `<key>`"
Error missing_field(std::string_view key);
// "invalid length <n>, expected <expected>"
Error invalid_length(std::size_t length, std::string_view expected);

template <class T> struct JsonReader; // Result<T> read(const Value&)

template <class T> [[nodiscard]] Result<T> read(const Value& value) {
    return JsonReader<T>::read(value);
}

template <> struct JsonReader<std::string> { static Result<std::string> read(const Value& value); };
template <> struct JsonReader<bool> { static Result<bool> read(const Value& value); };
template <> struct JsonReader<std::uint8_t> {
    static Result<std::uint8_t> read(const Value& value);
};
template <> struct JsonReader<std::uint32_t> {
    static Result<std::uint32_t> read(const Value& value);
};
template <> struct JsonReader<std::uint64_t> {
    static Result<std::uint64_t> read(const Value& value);
};
template <> struct JsonReader<std::int32_t> {
    static Result<std::int32_t> read(const Value& value);
};
// Any JSON number fits a float (integers too); a value beyond f32's range
// becomes an infinity, which callers clamp.
template <> struct JsonReader<float> { static Result<float> read(const Value& value); };
template <> struct JsonReader<double> { static Result<double> read(const Value& value); };

// null is "absent"; anything else must fit T.
template <class T> struct JsonReader<std::optional<T>> {
    static Result<std::optional<T>> read(const Value& value) {
        if (value.is_null())
            return std::optional<T>{};
        auto inner = JsonReader<T>::read(value);
        if (!inner)
            return tl::unexpected(inner.error());
        return std::optional<T>(std::move(*inner));
    }
};

// Only an array fits; the first element that does not fit fails the list.
template <class T> struct JsonReader<std::vector<T>> {
    static Result<std::vector<T>> read(const Value& value) {
        if (!value.is_array())
            return tl::unexpected(invalid_type(value, "a sequence"));
        std::vector<T> out;
        out.reserve(value.size());
        for (const auto& element : value) {
            auto item = JsonReader<T>::read(element);
            if (!item)
                return tl::unexpected(item.error());
            out.push_back(std::move(*item));
        }
        return out;
    }
};

// Writes a string as a JSON string literal (quotes included) onto out.
void append_quoted(std::string& out, std::string_view text);

} // namespace lumisong::json
