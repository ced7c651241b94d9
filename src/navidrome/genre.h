#pragma once

#include "base/json_read.h"
#include "base/json_write.h"

#include <cstdint>
#include <optional>
#include <string>

namespace lumisong {

// One genre with its counts. `value` is the genre's name, which the
// songs-by-genre listing takes back unchanged.
struct Genre {
    std::string value;
    std::optional<std::uint32_t> song_count;
    std::optional<std::uint32_t> album_count;

    friend bool operator==(const Genre&, const Genre&) = default;
};

namespace json {

// From an object or the positional array form; "struct Genre" on mismatch.
template <> struct JsonReader<Genre> { static Result<Genre> read(const Value& value); };
template <> struct JsonWriter<Genre> { static void write(std::string& out, const Genre& genre); };

} // namespace json
} // namespace lumisong
