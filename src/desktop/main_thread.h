#pragma once

// Work handed to the main thread, which alone calls GTK, WebKit and
// JavaScriptCore, and the end of its loop, after which such work is dropped:
// the process is ending, and the objects the work would touch with it.

#include <utility>

#include <glib.h>

namespace lumisong::platform::gtk {

// Whether the caller is the thread the process began with, the one that runs
// the main loop.
bool on_main_thread();

// Runs `loop`, a loop of the default context, until it quits; null when the
// loop was quit before it could run. Work posted from other threads after
// that never runs. Main thread.
void run_main_loop(GMainLoop* loop);
// Whether run_main_loop has returned. Any thread.
bool main_loop_ended();

// Runs `work` on the main thread: now when called there, else from the main
// loop, also when posted before the loop runs. Posted from another thread
// once the loop has ended, it never runs (it is destroyed unrun, on the
// poster's thread when the loop had ended already). Any thread.
template <class F> void on_main(F work) {
    if (on_main_thread()) {
        work();
        return;
    }
    if (main_loop_ended())
        return;
    // Not g_main_context_invoke: it runs the work at once on the calling
    // thread whenever that thread can take the context, as it can before
    // the loop runs and after it has returned.
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(
        source,
        [](gpointer data) -> gboolean {
            if (!main_loop_ended())
                (*static_cast<F*>(data))();
            return G_SOURCE_REMOVE;
        },
        new F(std::move(work)), [](gpointer data) { delete static_cast<F*>(data); });
    g_source_attach(source, nullptr);
    g_source_unref(source);
}

} // namespace lumisong::platform::gtk
