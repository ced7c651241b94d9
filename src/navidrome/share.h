#pragma once

#include "base/json_read.h"

#include <string>

namespace lumisong {

// One share created on the server; only its public address is kept, and the
// record is never written back.
struct Share {
    std::string url;

    friend bool operator==(const Share&, const Share&) = default;
};

namespace json {

// From an object or the positional array form; "struct Share" on mismatch.
template <> struct JsonReader<Share> { static Result<Share> read(const Value& value); };

} // namespace json
} // namespace lumisong
