/*
 * Copies the guarded client once, then checks and moves out that copy.
 */
#include "lib/app_state.h"

namespace lumisong {

Result<NavidromeClient> current_client(AppState& state) {
    auto client = state.client.copy();
    if (!client)
        return fail("not logged in");
    return std::move(*client);
}

} // namespace lumisong
