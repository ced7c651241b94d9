#include "desktop/page_processes.h"

#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>

namespace lumisong::platform {

namespace {

// WebKit's sandbox puts two bubblewrap processes between the program and its
// web process; a longer line is none of ours. The bound also ends a loop of
// parent ids, which ids reused while the table was read can make.
constexpr int kMostSandboxProcesses = 4;

struct CloseDir {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

} // namespace

ProcessTable read_processes() {
    ProcessTable table;
    std::unique_ptr<DIR, CloseDir> proc(::opendir("/proc"));
    if (!proc)
        return table;
    while (const dirent* entry = ::readdir(proc.get())) {
        char* end = nullptr;
        long pid = std::strtol(entry->d_name, &end, 10);
        if (*end != '\0' || pid <= 0)
            continue;
        // "pid (name) state ppid ...": the name may hold blanks and brackets,
        // so it ends at the last ")".
        std::ifstream stat(std::string("/proc/") + entry->d_name + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        auto open = text.find('(');
        auto close = text.rfind(')');
        if (open == std::string::npos || close == std::string::npos || close < open)
            continue;
        std::istringstream fields(text.substr(close + 1));
        std::string state;
        long parent = 0;
        if (fields >> state >> parent)
            table[static_cast<pid_t>(pid)] = {static_cast<pid_t>(parent),
                                              text.substr(open + 1, close - open - 1)};
    }
    return table;
}

std::vector<pid_t> page_processes(const ProcessTable& table, pid_t self, std::string_view program) {
    program = program.substr(0, 15);
    std::vector<pid_t> found;
    for (const auto& [pid, process] : table) {
        if (process.name != program || pid == self)
            continue;
        std::vector<pid_t> line{pid};
        pid_t up = process.parent;
        for (int step = 0; up != self && step < kMostSandboxProcesses; ++step) {
            auto parent = table.find(up);
            if (parent == table.end() || parent->second.name != "bwrap")
                break;
            line.push_back(up);
            up = parent->second.parent;
        }
        if (up == self)
            found.insert(found.end(), line.begin(), line.end());
    }
    return found;
}

} // namespace lumisong::platform
