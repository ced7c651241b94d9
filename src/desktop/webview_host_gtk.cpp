// The window host on GTK 3 and WebKitGTK 4.1.
//
// Calls from the page arrive as script messages with replies on the channel
// "lumisong": a JSON text {"cmd": name, "args": {...}}. Each is answered with
// a string envelope (webview_policy.h), because WebKit turns an error reply
// into an Error object and the page wants the plain text.
//
// WebKitGTK offers the message channel to every page in the view, whatever
// its origin, so the host itself keeps the view on the app's origin: it
// refuses every navigation elsewhere and answers calls only while an app page
// is shown.
//
// The host is split by job: webview_gtk_window.cpp (start and window),
// webview_gtk_operations.cpp (calls from the page), webview_gtk_navigation.cpp
// (what the view may load), webview_gtk_replies.cpp and webview_gtk_probes.cpp;
// this file holds the loop, shutdown and automation.

#include "desktop/page_processes.h"
#include "desktop/webview_gtk.h"

#include <cstdio>
#include <signal.h>
#include <unistd.h>

namespace lumisong::platform {

namespace gtk {

int GtkWebViewHost::run() {
    run_main_loop(m_loop_ended ? nullptr : m_loop);
    end_page_processes();
    return m_exit_code;
}

// A web process whose connection to this process closes lingers for many
// seconds, and one running a busy script spins a core meanwhile: the
// program's web processes end with it, sandboxed or not. Only its own: a
// program it started (an update) runs on with its page. The network process
// is left to end on its own once it has written the page's storage.
void GtkWebViewHost::end_page_processes() {
    for (pid_t pid : page_processes(read_processes(), ::getpid(), "WebKitWebProcess"))
        ::kill(pid, SIGKILL);
}

std::vector<int> GtkWebViewHost::storage_processes() {
    auto found = page_processes(read_processes(), ::getpid(), "WebKitNetworkProcess");
    return std::vector<int>(found.begin(), found.end());
}

void GtkWebViewHost::quit(int code) {
    on_main([this, code] {
        if (m_quitting)
            return;
        m_quitting = true;
        m_exit_code = code;
        begin_shutdown();
    });
}

// Hides the window at once, asks the page to save its state, then lets it
// unload by showing an empty document, and ends the loop when that has
// loaded, or once kQuitBoundMs have passed since the quit, whichever comes
// first.
void GtkWebViewHost::begin_shutdown() {
    if (m_window)
        gtk_widget_hide(m_window);
    if (!showing_app_page()) {
        end_loop();
        return;
    }
    m_unloading = true;
    webkit_web_view_evaluate_javascript(
        m_view, kSaveScript, -1, nullptr, nullptr, nullptr,
        [](GObject* view, GAsyncResult* result, gpointer self) {
            GError* error = nullptr;
            if (JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view),
                                                                             result, &error))
                g_object_unref(value);
            if (error)
                g_error_free(error);
            static_cast<GtkWebViewHost*>(self)->unload_page();
        },
        this);
    g_timeout_add(
        kQuitBoundMs,
        [](gpointer self) -> gboolean {
            static_cast<GtkWebViewHost*>(self)->end_loop();
            return G_SOURCE_REMOVE;
        },
        this);
}

void GtkWebViewHost::unload_page() {
    if (m_page_unload_started || m_loop_ended)
        return;
    m_page_unload_started = true;
    if (!m_view) {
        end_loop();
        return;
    }
    webkit_web_view_load_uri(m_view, "about:blank");
}

void GtkWebViewHost::end_loop() {
    if (m_loop_ended)
        return;
    m_loop_ended = true;
    g_main_loop_quit(m_loop);
}

void GtkWebViewHost::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session,
                                           gpointer self) {
    auto* host = static_cast<GtkWebViewHost*>(self);
    unsigned major = 0, minor = 0, micro = 0;
    std::sscanf(host->m_spec.version.c_str(), "%u.%u.%u", &major, &minor, &micro);
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, host->m_spec.app_name.c_str());
    webkit_application_info_set_version(info, static_cast<guint64>(major),
                                        static_cast<guint64>(minor), static_cast<guint64>(micro));
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view",
                     G_CALLBACK(&GtkWebViewHost::on_automation_create_view), self);
}

WebKitWebView* GtkWebViewHost::on_automation_create_view(WebKitAutomationSession*, gpointer self) {
    return static_cast<GtkWebViewHost*>(self)->m_view;
}

} // namespace gtk

Result<std::unique_ptr<WebViewHost>> create_webview_host(WebViewSpec spec) {
    auto host = std::make_unique<gtk::GtkWebViewHost>(std::move(spec));
    if (auto ready = host->init(); !ready)
        return tl::unexpected(ready.error());
    return std::unique_ptr<WebViewHost>(std::move(host));
}

} // namespace lumisong::platform
