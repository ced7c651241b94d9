#pragma once

#include "base/json_read.h"
#include "base/json_write.h"

#include <cstdint>
#include <optional>
#include <string>

namespace lumisong {

// One of the server's music folders. `id` is what the listings send as
// `musicFolderId`; it must come as a JSON integer, never as text.
struct MusicFolder {
    std::uint32_t id = 0;
    std::optional<std::string> name;

    friend bool operator==(const MusicFolder&, const MusicFolder&) = default;
};

namespace json {

// From an object or the positional array form; "struct MusicFolder" on
// mismatch.
template <> struct JsonReader<MusicFolder> { static Result<MusicFolder> read(const Value& value); };
template <> struct JsonWriter<MusicFolder> {
    static void write(std::string& out, const MusicFolder& folder);
};

} // namespace json
} // namespace lumisong
