#pragma once

#include <filesystem>

namespace lumisong::testing {

// The folder of generated fixtures (audio, covers), from LUMISONG_FIXTURES.
std::filesystem::path fixture_dir();

} // namespace lumisong::testing
