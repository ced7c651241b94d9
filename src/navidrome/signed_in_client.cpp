/*
 * Turns the shared slot, which may be empty, into an owned client or an error.
 */
#include "navidrome/signed_in_client.h"

namespace lumisong {

Result<NavidromeClient> current_client(const SignedInClient& signed_in) {
    // The check and the use below work on this one local copy, so a sign-in that changes the
    // shared slot in between cannot affect them.
    auto client = signed_in.copy();
    if (!client)
        return fail("not logged in");
    // Moves out of the local optional only, so the shared slot keeps its client.
    return std::move(*client);
}

} // namespace lumisong
