#pragma once

// Semantic versions (semver.org 2.0.0) as the update service writes them:
// MAJOR.MINOR.PATCH, an optional pre-release after "-" and build metadata
// after "+". Ordered by precedence: numbers numerically, a pre-release below
// its release, pre-release identifiers one by one (numeric ones numerically
// and below alphanumeric ones); build metadata takes no part, so 0.3.5+x is
// not newer than 0.3.5.

#include "base/result.h"

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace lumisong::platform {

struct SemanticVersion {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::vector<std::string> pre_release; // identifiers, empty for a release
    std::string build;                    // without "+"

    // The version as written, without a leading "v".
    std::string text() const;
};

// Parses a version; one leading "v" is allowed ("v1.2.3"). Numbers have no
// leading zeros. The error names the text: "invalid semantic version \"x\"".
[[nodiscard]] Result<SemanticVersion> parse_semantic_version(std::string_view text);

// Precedence order (build metadata ignored).
std::strong_ordering compare_precedence(const SemanticVersion& a, const SemanticVersion& b);

} // namespace lumisong::platform
