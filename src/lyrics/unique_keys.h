#pragma once

// JSON with every object's keys checked for repeats. nlohmann keeps the last
// of two equal keys without a word; a record that names a field twice is
// malformed and must not decode.

#include "base/json_read.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumisong::lyrics {

struct CheckedJson {
    json::Value value;
    // JSON pointers ("/a/0/b", "" for the root) of the objects that hold a
    // key more than once.
    std::vector<std::string> repeated_key_objects;

    // True when an object at `pointer` or inside it repeats a key.
    bool repeats_at_or_under(std::string_view pointer) const;
};

// One JSON value with optional white space around it; nullopt when the text
// is anything else (syntax error, trailing bytes, a number beyond double).
std::optional<CheckedJson> parse_checked_json(std::string_view text);

} // namespace lumisong::lyrics
