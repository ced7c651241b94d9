#pragma once

// The update service's manifest of one release:
//   {"version": "0.3.6", "notes": "...", "pub_date": "...",
//    "url": "...", "signature": "..."}
// or, in place of url and signature, "platforms": {"linux-x86_64": {"url",
// "signature"}, ...} whose members are named "<target>-<arch>", optionally
// followed by "-<package kind>"; the longer name is looked up first.

#include "base/result.h"
#include "update/updater_release.h"
#include "update/updater_version.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumisong::platform {

// The release when its version is newer than `running`, nullopt when not.
// `platform_names` are the member names to try in "platforms", in order.
// Fails with the reader's text when the manifest is malformed, and when a
// newer release has no package for this platform.
[[nodiscard]] Result<std::optional<UpdateRelease>>
read_update_manifest(std::string_view body, const SemanticVersion& running,
                     const std::vector<std::string>& platform_names);

} // namespace lumisong::platform
