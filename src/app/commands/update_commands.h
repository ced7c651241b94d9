#pragma once

// update_check, update_download and update_apply: the page's three steps of
// an update. Between calls the found update and its downloaded package stay
// in AppState (pending_update, update_bytes); the package is tagged with the
// update it belongs to, so a check that finds another update in between can
// never let update_apply install a package of another version.

#include "base/result.h"
#include "net/url.h"

#include <string>
#include <string_view>

namespace lumisong {

// What update_check answers when it found an update.
struct UpdateInfo {
    std::string version; // semantic version
    std::string notes;   // "" when the service gives none
};

// {"version":...,"notes":...}
std::string update_info_to_json(const UpdateInfo& info);

// The check address of a track ("dev", "beta" or "stable", byte for byte):
// base + "/api/v1/updates/" + track + "/{{target}}/{{arch}}/{{current_version}}".
// Fails with "unknown update track" or "bad endpoint: " and the parser's text.
[[nodiscard]] Result<net::Url> update_endpoint(std::string_view base_address,
                                               std::string_view track);

} // namespace lumisong
