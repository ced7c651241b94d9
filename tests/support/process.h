#pragma once

// Runs real programs from tests (playerctl, secret-tool, the daemons) with a
// few environment variables changed.

#include <string>
#include <string_view>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace lumisong::testing {

using EnvironmentChanges = std::vector<std::pair<std::string, std::string>>;

struct ProcessOutput {
    int exit_code = -1; // -1 when it did not exit by itself
    std::string out;
    std::string err;
};

// Runs the program (searched in PATH) to its end, feeding `input` on its
// standard input, and collects both outputs. A program still running after
// a minute is killed.
ProcessOutput run_process(const std::vector<std::string>& argv, const EnvironmentChanges& env = {},
                          std::string_view input = {});

// Starts the program and leaves it running; its standard input gets `input`
// and is then closed, its outputs go to /dev/null. Gives its pid, or -1.
pid_t start_process(const std::vector<std::string>& argv, const EnvironmentChanges& env = {},
                    std::string_view input = {});

// Ends a process that start_process started, and reaps it.
void stop_process(pid_t pid);

// Whether a thread of this process has this name (as Linux keeps it: at
// most 15 bytes).
bool has_thread_named(std::string_view name);

// How many times the threads of this process with this name have gone to
// sleep so far (their voluntary context switches, as Linux counts them).
long long sleeps_of_thread_named(std::string_view name);

} // namespace lumisong::testing
