#pragma once

// JSON with every object's keys checked for repeats. nlohmann keeps the last
// of two equal keys without a word; a record that names a field twice is
// malformed and must not decode.

#include "base/json_read.h"

#include <optional>
#include <string_view>

namespace lumisong::lyrics {

struct CheckedJson {
    json::Value value;
    // An object at the watched pointer or inside it holds a key more than once.
    bool repeats = false;
};

// One JSON value with optional white space around it; nullopt when the text
// is anything else (syntax error, trailing bytes, a number beyond double).
// `watched` is a JSON pointer ("/a/0/b", "" for the root). The check takes
// memory linear in the text, however deep it nests.
std::optional<CheckedJson> parse_checked_json(std::string_view text, std::string_view watched = "");

} // namespace lumisong::lyrics
