#pragma once

// An update as the update service describes it, and a downloaded package
// tagged with the update it belongs to.

#include <memory>
#include <optional>
#include <string>

namespace lumisong::platform {

struct UpdateRelease {
    std::string version; // semantic version, as written without a leading "v"
    std::string notes;   // "" when the service gives none
    std::optional<std::string> pub_date;
    std::string url;       // the package's address
    std::string signature; // base64 of the package's minisign signature file

    bool operator==(const UpdateRelease&) const = default;
};

// The verified bytes of one release's package. The bytes are shared and
// never changed, so copies are cheap; `release` says which update they are.
struct UpdatePackage {
    UpdateRelease release;
    std::shared_ptr<const std::string> bytes;
};

} // namespace lumisong::platform
