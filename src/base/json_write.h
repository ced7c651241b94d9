#pragma once

// Writers from C++ values straight into compact JSON text. Answers to the
// page are built as text, never as a nlohmann tree: a tree would sort the
// keys of every object and cost an allocation per member.
//
// Record types plug in by specialising JsonWriter<T>. Writing cannot fail.

#include "base/json_read.h"

#include <charconv>
#include <cmath>
#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumisong::json {

template <class T> struct JsonWriter; // static void write(std::string& out, const T&)

// Appends value as JSON text onto out.
template <class T> void write_json(std::string& out, const T& value) {
    JsonWriter<T>::write(out, value);
}

// The whole JSON text of value.
template <class T> [[nodiscard]] std::string to_json_text(const T& value) {
    std::string out;
    write_json(out, value);
    return out;
}

template <> struct JsonWriter<std::string> {
    static void write(std::string& out, const std::string& text) { append_quoted(out, text); }
};

template <> struct JsonWriter<bool> {
    static void write(std::string& out, bool flag) { out += flag ? "true" : "false"; }
};

// Plain decimal digits, a minus sign for negative values.
template <std::integral T>
requires(!std::same_as<T, bool>) struct JsonWriter<T> {
    static void write(std::string& out, T number) {
        char buffer[24];
        auto end = std::to_chars(buffer, buffer + sizeof buffer, number).ptr;
        out.append(buffer, end);
    }
};

// The shortest text that reads back as the same value, with ".0" on a
// whole number (30.0, not 30); a value JSON cannot hold (NaN, infinity) is
// null.
template <std::floating_point T> struct JsonWriter<T> {
    static void write(std::string& out, T number) {
        if (!std::isfinite(number)) {
            out += "null";
            return;
        }
        char buffer[32];
        auto end = std::to_chars(buffer, buffer + sizeof buffer, number).ptr;
        std::string_view text(buffer, static_cast<std::size_t>(end - buffer));
        out += text;
        if (text.find_first_of(".e") == std::string_view::npos)
            out += ".0";
    }
};

// An empty optional is null.
template <class T> struct JsonWriter<std::optional<T>> {
    static void write(std::string& out, const std::optional<T>& value) {
        if (value)
            JsonWriter<T>::write(out, *value);
        else
            out += "null";
    }
};

// A list is an array, an empty one when it has no elements, never null.
template <class T> struct JsonWriter<std::vector<T>> {
    static void write(std::string& out, const std::vector<T>& list) {
        out += '[';
        bool first = true;
        for (const auto& element : list) {
            if (!first)
                out += ',';
            first = false;
            JsonWriter<T>::write(out, element);
        }
        out += ']';
    }
};

} // namespace lumisong::json
