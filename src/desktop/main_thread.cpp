/*
 * Tells the process's first thread by its Linux thread id equalling the process id, and sets an
 * atomic flag once the main loop returns.
 */
#include "desktop/main_thread.h"

#include <atomic>
#include <sys/syscall.h>
#include <unistd.h>

namespace lumisong::platform::gtk {

namespace {

std::atomic<bool> loop_ended{false};

} // namespace

bool on_main_thread() {
    return static_cast<pid_t>(::syscall(SYS_gettid)) == ::getpid();
}

void run_main_loop(GMainLoop* loop) {
    if (loop)
        g_main_loop_run(loop);
    loop_ended.store(true);
}

bool main_loop_ended() {
    return loop_ended.load();
}

} // namespace lumisong::platform::gtk
