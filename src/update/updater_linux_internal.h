#pragma once

// What the Linux updater's parts share: the install (updater_linux.cpp), the
// clean-up at a start (updater_linux_leftovers.cpp), the start of a new
// program (updater_linux_start.cpp) and that program's own side
// (updater_linux_started.cpp).

#include "base/result.h"
#include "update/updater.h"

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>

namespace lumisong::platform {

// Names beside the program ".<name><infix><rest>": a staged new program
// (rest: six letters and digits), and the old program as an earlier
// version's install kept it until the new one ran (rest: the installing
// process's id and a number).
inline constexpr std::string_view kStagedInfix = ".update-";
inline constexpr std::string_view kKeptInfix = ".previous-";

// The variable that names a staged program's file, its folder, the end of
// its start and its name there to the program started from it.
inline constexpr const char* staged_update_variable = "LUMISONG_STAGED_UPDATE";

// The program's name when `file` is the name an install stages it under.
std::optional<std::string> staged_program_name(std::string_view file);

// "cannot install the update: <what>: <the error's text> (<where>)".
std::string install_error(const std::string& what, int error, const std::filesystem::path& where);

// "10 s", or "300 ms" where the seconds are not whole.
inline std::string duration_text(std::chrono::milliseconds duration) {
    if (duration.count() % 1000 == 0)
        return std::to_string(duration.count() / 1000) + " s";
    return std::to_string(duration.count()) + " ms";
}

// Whether two stats are of one file.
inline bool same_file(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// A staged program as it was opened: its folder, its name there, and the
// file itself, read-only and locked shared (flock), which tells the clean-up
// at any other start that it is in use. Plain descriptors: the owner closes
// them.
struct StagedFiles {
    int folder = -1;
    int file = -1;
    std::string name;         // in the folder
    std::string program_name; // the program it replaces, in the same folder
};

// Renames the staged file over the program within its folder and flushes
// the folder; fails when its name no longer holds the file that was opened.
// `folder_path` names the folder in the error.
[[nodiscard]] Result<void> place_staged(const StagedFiles& staged,
                                        const std::filesystem::path& folder_path);

// Removes the staged file's name, when it still holds the file that was opened.
void remove_staged(const StagedFiles& staged);

// The fields of /proc/<pid>/stat after the process's name, from its state
// on; nullopt when the process is gone.
std::optional<std::string> process_stat_fields(int pid);

// True when /proc says the process is gone or a zombie.
bool process_ended(int pid);

// start_program, with `name` as the started program's argv[0]. With
// `staged`, the program is started through its descriptor, which it keeps
// with the folder's (staged_update_variable) to put itself in place once it
// is up, by the end of the start's bound.
[[nodiscard]] Result<void> start_program_as(const std::filesystem::path& program,
                                            const std::filesystem::path& name,
                                            const StartOptions& options, const StagedFiles* staged);

} // namespace lumisong::platform
