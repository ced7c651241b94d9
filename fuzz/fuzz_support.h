#pragma once

// Shared by the fuzz targets: the input as text, and a check that stops the
// run with a message when a property of a reader does not hold.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include <nlohmann/json.hpp>

namespace lumisong::fuzz {

inline std::string_view text_of(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

inline void require(bool holds, const char* what) {
    if (!holds) {
        std::fprintf(stderr, "property failed: %s\n", what);
        std::abort();
    }
}

// True when the text is one JSON value: what every writer of ours must give.
inline bool is_json(std::string_view text) {
    try {
        return !nlohmann::json::parse(text, nullptr, false).is_discarded();
    } catch (const std::exception&) {
        return false;
    }
}

} // namespace lumisong::fuzz
