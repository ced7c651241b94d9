/*
 * Resolves the fixture folder from the environment, else "fixtures" under the current working
 * directory.
 */
#include "support/fixtures.h"

#include <cstdlib>

namespace lumisong::testing {

std::filesystem::path fixture_dir() {
    const char* dir = std::getenv("LUMISONG_FIXTURES");
    return dir ? std::filesystem::path(dir) : std::filesystem::path("fixtures");
}

} // namespace lumisong::testing
