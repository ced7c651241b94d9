#pragma once

#include <string_view>

namespace lumisong {

// Ends start-up: writes `text` and a line break to standard error and ends
// the process with exit code 101 without running any destructor (worker
// threads may still be using what they would free). Any thread.
[[noreturn]] void startup_failed(std::string_view text);

} // namespace lumisong
