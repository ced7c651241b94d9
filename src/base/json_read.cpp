/*
 * Reads parsed JSON values into C++ scalars without silent conversion, and builds the texts that
 * say why a value did not fit. Each reader tests the JSON type before it takes the value out; the
 * integer readers share one range check. A mismatch goes through describe(), which names what was
 * found, and comes back as an Error instead of an exception. The last function goes the other way
 * and writes a string as a JSON literal. Nothing here keeps state between calls.
 */
#include "base/json_read.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace lumisong::json {

namespace {

// Rust-style debug quoting, as the mismatch texts show found strings.
std::string debug_quoted(std::string_view text) {
    std::string out = "\"";
    // Read as unsigned, so that bytes from 0x80 up are not negative and do not pass for control
    // characters; UTF-8 text goes through unchanged.
    for (unsigned char c : text) {
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\0':
            out += "\\0";
            break;
        default:
            if (c < 0x20 || c == 0x7f) {
                static const char* hex = "0123456789abcdef";
                out += "\\u{";
                if (c >= 0x10)
                    out += hex[c >> 4];
                out += hex[c & 0xf];
                out += "}";
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    out += "\"";
    return out;
}

// Fixed notation never shows an exponent. The buffer holds any finite double: the largest has 309
// digits, the tiniest need fewer than 330 characters.
std::string float_text(double value) {
    char buffer[400];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    std::string text = ec == std::errc() ? std::string(buffer, end) : std::to_string(value);
    // Keeps a whole number recognisable as floating point: 1e2 prints as "100" and becomes
    // "100.0".
    if (text.find('.') == std::string::npos)
        text += ".0";
    return text;
}

// The value must hold an integer. Unsigned is asked first, since numbers above the signed 64-bit
// maximum would come out negative through the other branch.
std::string integer_text(const Value& value) {
    if (value.is_number_unsigned())
        return std::to_string(value.get<std::uint64_t>());
    return std::to_string(value.get<std::int64_t>());
}

// Reads an integer of the range [low, high], given as signed 64-bit bounds
// plus an unsigned upper bound for u64.
template <class T> Result<T> read_integer(const Value& value, std::string_view expected) {
    // The parser stores non-negative integers as unsigned. This test must come first because
    // is_number_integer() is true for them as well.
    if (value.is_number_unsigned()) {
        std::uint64_t n = value.get<std::uint64_t>();
        // Compared at full 64-bit width before the cast; cast first, 300 would become 44 as a u8
        // and pass.
        if (n > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
            return tl::unexpected(invalid_integer_value(value, expected));
        return static_cast<T>(n);
    }
    if (value.is_number_integer()) {
        std::int64_t n = value.get<std::int64_t>();
        if constexpr (std::is_unsigned_v<T>) {
            // Negatives must go before the unsigned comparison: -1 cast to 64 bits equals the u64
            // maximum and would pass as in range.
            if (n < 0)
                return tl::unexpected(invalid_integer_value(value, expected));
            if (static_cast<std::uint64_t>(n) >
                static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
                return tl::unexpected(invalid_integer_value(value, expected));
        } else {
            // Both bounds are checked, since a Value built in code from a signed integer may be
            // positive and still land in this branch.
            if (n < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
                n > static_cast<std::int64_t>(std::numeric_limits<T>::max()))
                return tl::unexpected(invalid_integer_value(value, expected));
        }
        return static_cast<T>(n);
    }
    // Floating point numbers end here even when whole, so 1e2 is a wrong type and not a wrong
    // value.
    return tl::unexpected(invalid_type(value, expected));
}

} // namespace

std::string describe(const Value& found) {
    switch (found.type()) {
    case Value::value_t::null:
        return "null";
    case Value::value_t::boolean:
        return found.get<bool>() ? "boolean `true`" : "boolean `false`";
    case Value::value_t::number_integer:
    case Value::value_t::number_unsigned:
        return "integer `" + integer_text(found) + "`";
    case Value::value_t::number_float:
        return "floating point `" + float_text(found.get<double>()) + "`";
    case Value::value_t::string:
        return "string " + debug_quoted(found.get_ref<const std::string&>());
    case Value::value_t::array:
        return "sequence";
    case Value::value_t::object:
        return "map";
    case Value::value_t::binary:
        return "byte array";
    case Value::value_t::discarded:
        return "unit value";
    }
    return "unit value";
}

Error invalid_type(const Value& found, std::string_view expected) {
    return Error{"invalid type: " + describe(found) + ", expected " + std::string(expected)};
}

// Only for a value already known to be an integer: integer_text() takes the number out without a
// check, and on a string that would throw.
Error invalid_integer_value(const Value& found, std::string_view expected) {
    return Error{"invalid value: integer `" + integer_text(found) + "`, expected " +
                 std::string(expected)};
}

Error missing_field(std::string_view key) {
    return Error{"missing field `" + std::string(key) + "`"};
}

Error invalid_length(std::size_t length, std::string_view expected) {
    return Error{"invalid length " + std::to_string(length) + ", expected " +
                 std::string(expected)};
}

Result<std::string> JsonReader<std::string>::read(const Value& value) {
    // The check comes before get(), which would throw on another type.
    if (!value.is_string())
        return tl::unexpected(invalid_type(value, "a string"));
    return value.get<std::string>();
}

Result<bool> JsonReader<bool>::read(const Value& value) {
    if (!value.is_boolean())
        return tl::unexpected(invalid_type(value, "a boolean"));
    return value.get<bool>();
}

Result<std::uint8_t> JsonReader<std::uint8_t>::read(const Value& value) {
    return read_integer<std::uint8_t>(value, "u8");
}
Result<std::uint32_t> JsonReader<std::uint32_t>::read(const Value& value) {
    return read_integer<std::uint32_t>(value, "u32");
}
Result<std::uint64_t> JsonReader<std::uint64_t>::read(const Value& value) {
    return read_integer<std::uint64_t>(value, "u64");
}
Result<std::int32_t> JsonReader<std::int32_t>::read(const Value& value) {
    return read_integer<std::int32_t>(value, "i32");
}

// Integers fit as well, so 3 reads as 3.0; those too large for a double's precision are rounded.
Result<double> JsonReader<double>::read(const Value& value) {
    if (!value.is_number())
        return tl::unexpected(invalid_type(value, "f64"));
    return value.get<double>();
}

Result<float> JsonReader<float>::read(const Value& value) {
    if (!value.is_number())
        return tl::unexpected(invalid_type(value, "f32"));
    // Goes through double so the range can be tested before narrowing: 1e300 becomes infinity and
    // is no error.
    double d = value.get<double>();
    // A plain cast of an out-of-range double is undefined behaviour.
    if (d > std::numeric_limits<float>::max())
        return std::numeric_limits<float>::infinity();
    if (d < -std::numeric_limits<float>::max())
        return -std::numeric_limits<float>::infinity();
    return static_cast<float>(d);
}

// Unlike debug_quoted(), this must give valid JSON, so control characters take the four-digit
// form. Bytes from 0x80 up are copied unchecked; the caller has to pass valid UTF-8.
void append_quoted(std::string& out, std::string_view text) {
    static const char* hex = "0123456789abcdef";
    out += '"';
    for (unsigned char c : text) {
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        default:
            if (c < 0x20) {
                out += "\\u00";
                out += hex[c >> 4];
                out += hex[c & 0xf];
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    out += '"';
}

} // namespace lumisong::json
