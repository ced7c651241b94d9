#pragma once

// Standard base64 (RFC 4648 alphabet, "=" padding).

#include "base/result.h"

#include <string>
#include <string_view>

namespace lumisong {

std::string encode_base64(std::string_view bytes);

// Strict: white space at either end is ignored, any inside is not, and bits
// under the padding must be zero, so each text has one meaning.
[[nodiscard]] Result<std::string> decode_base64(std::string_view text);

} // namespace lumisong
