// Probes of the machine the window host runs on.

#include "desktop/webview_gtk.h"

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <time.h>
#include <unistd.h>

namespace lumisong::platform::gtk {

// Milliseconds since this process started, from the kernel's start time.
double ms_since_process_start() {
    std::ifstream stat("/proc/self/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    auto close = text.rfind(')');
    if (close == std::string::npos)
        return -1;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    unsigned long long start_ticks = 0;
    // Field 22 of the file is the start time; fields 3.. follow the name.
    for (int index = 3; index <= 22 && fields >> field; ++index) {
        if (index == 22)
            start_ticks = std::stoull(field);
    }
    timespec now{};
    clock_gettime(CLOCK_BOOTTIME, &now);
    double now_ms = now.tv_sec * 1000.0 + now.tv_nsec / 1e6;
    return now_ms - start_ticks * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

std::vector<pid_t> descendants_named(std::string_view name) {
    // Parent and short name of every process, from its stat file alone
    // ("pid (name) state ppid ...", the name may hold blanks and brackets).
    struct Process {
        pid_t parent;
        std::string name;
    };
    std::map<pid_t, Process> processes;
    GDir* proc = g_dir_open("/proc", 0, nullptr);
    if (!proc)
        return {};
    while (const char* entry = g_dir_read_name(proc)) {
        char* end = nullptr;
        long pid = std::strtol(entry, &end, 10);
        if (*end != '\0' || pid <= 0)
            continue;
        std::ifstream stat(std::string("/proc/") + entry + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        auto open = text.find('(');
        auto close = text.rfind(')');
        if (open == std::string::npos || close == std::string::npos || close < open)
            continue;
        std::istringstream fields(text.substr(close + 1));
        std::string state;
        long parent = 0;
        if (fields >> state >> parent)
            processes[static_cast<pid_t>(pid)] = {static_cast<pid_t>(parent),
                                                  text.substr(open + 1, close - open - 1)};
    }
    g_dir_close(proc);

    // The kernel keeps the first 15 bytes of a program's name.
    name = name.substr(0, 15);
    const pid_t self = ::getpid();
    std::vector<pid_t> found;
    for (const auto& [pid, process] : processes) {
        if (process.name != name)
            continue;
        // Itself and the processes between it and this one (a sandbox's
        // bubblewrap), when it descends from this one.
        std::vector<pid_t> line{pid};
        for (pid_t up = process.parent; up > 1; up = processes.at(up).parent) {
            if (up == self) {
                found.insert(found.end(), line.begin(), line.end());
                break;
            }
            if (!processes.contains(up))
                break;
            line.push_back(up);
        }
    }
    return found;
}

// Whether bubblewrap can make the namespaces WebKit's sandbox needs here
// (containers may forbid them; a page that cannot start is worse than one
// without the sandbox).
bool sandbox_available() {
    const char* argv[] = {"bwrap",
                          "--ro-bind",
                          "/",
                          "/",
                          "--unshare-pid",
                          "--unshare-ipc",
                          "--unshare-uts",
                          "--unshare-net",
                          "--die-with-parent",
                          "/bin/true",
                          nullptr};
    int status = 0;
    if (!g_spawn_sync(nullptr, const_cast<char**>(argv), nullptr,
                      static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL |
                                               G_SPAWN_STDERR_TO_DEV_NULL),
                      nullptr, nullptr, nullptr, nullptr, &status, nullptr))
        return false;
    return g_spawn_check_wait_status(status, nullptr);
}

} // namespace lumisong::platform::gtk
