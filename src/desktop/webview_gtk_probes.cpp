// Probes of the machine the window host runs on.

#include "desktop/webview_gtk.h"

#include <fstream>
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
