#pragma once

#include "base/guarded.h"
#include "base/result.h"
#include "navidrome/navidrome_client.h"

#include <optional>

namespace lumisong {

// The signed-in server client; empty until the first successful sign-in.
using SignedInClient = Guarded<std::optional<NavidromeClient>>;

// A copy of the signed-in client, or "not logged in".
[[nodiscard]] Result<NavidromeClient> current_client(const SignedInClient& signed_in);

} // namespace lumisong
