#pragma once

// The processes that run this program's page, found among all processes by
// their parents: what the program ends with it, and nothing else.

#include <map>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace lumisong::platform {

struct ProcessEntry {
    pid_t parent = 0;
    // The kernel's short name: the program's file name, cut to 15 bytes.
    std::string name;
};
using ProcessTable = std::map<pid_t, ProcessEntry>;

// Every process this one may see, by its id, from /proc. Processes that end
// meanwhile are left out, and ids may be reused while it reads.
ProcessTable read_processes();

// The processes of `table` running `program` that `self` started itself,
// each followed by the sandbox's processes between it and `self`: its parent
// is `self`, or a line of bubblewrap processes (at most a few) leads there.
// A line through any other program is another program's (a program `self`
// started, with web processes of its own); a line with a loop of parent ids
// is left too.
std::vector<pid_t> page_processes(const ProcessTable& table, pid_t self, std::string_view program);

} // namespace lumisong::platform
