#pragma once

// What the Linux updater's install (updater_linux.cpp) and start
// (updater_linux_start.cpp) share.

#include "base/result.h"
#include "update/updater.h"

#include <filesystem>
#include <functional>

namespace lumisong::platform {

// True when /proc says the process is gone or a zombie.
bool process_ended(int pid);

// start_program, with `name` as the started program's argv[0]; and when it
// has said that it runs, `once_running`, while it can still be ended: a
// failure ends it and fails the start with its text.
[[nodiscard]] Result<void> start_program_as(const std::filesystem::path& program,
                                            const std::filesystem::path& name,
                                            const StartOptions& options,
                                            const std::function<Result<void>()>& once_running);

} // namespace lumisong::platform
