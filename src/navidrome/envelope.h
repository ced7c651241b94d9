#pragma once

// The "subsonic-response" envelope around every reply of the music server.

#include "base/json_read.h"
#include "navidrome/navidrome_error.h"

#include <string>

namespace lumisong {

// The envelope rules on a body already received: parse, envelope, status,
// payload. Shared by every caller that fetches the bytes itself.
NavidromeResult<json::Value> read_envelope(const std::string& body, const std::string& payload_key);

// A present value is moved out and passes; an absent one is "missing field <key>".
NavidromeResult<json::Value> missing_field_error(json::Value* value, const std::string& key);

} // namespace lumisong
