#pragma once

#include <optional>

#include "base/guarded.h"
#include "base/result.h"
#include "navidrome/navidrome_client.h"

namespace lumisong {

// The application's one piece of shared state, built once at start-up and
// kept until the process ends (it is never destroyed while tasks may run).
// Each guarded field is locked only for one short copy or replacement and
// never together with another.
struct AppState {
    // The signed-in server client; empty until the first successful sign-in.
    Guarded<std::optional<NavidromeClient>> client;
};

// A copy of the signed-in client, or "not logged in".
[[nodiscard]] Result<NavidromeClient> current_client(AppState& state);

} // namespace lumisong
