// The reference for the window benchmarks: a bare GTK window holding one
// WebKit web view that loads a tiny page, with nothing of the app around it.
// It writes the same "startup: " lines as the app with
// LUMISONG_TRACE_STARTUP=1: when the window maps and when the page has drawn
// two animation frames after its load, both from the process's start.

#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <unistd.h>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace {

double ms_since_process_start() {
    std::ifstream stat("/proc/self/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    auto close = text.rfind(')');
    if (close == std::string::npos)
        return -1;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    unsigned long long start_ticks = 0;
    for (int index = 3; index <= 22 && fields >> field; ++index) {
        if (index == 22)
            start_ticks = std::stoull(field);
    }
    std::ifstream uptime_file("/proc/uptime");
    double uptime = 0;
    uptime_file >> uptime;
    return (uptime - static_cast<double>(start_ticks) / static_cast<double>(sysconf(_SC_CLK_TCK))) *
           1000.0;
}

constexpr const char* kPage = R"(<!doctype html>
<html><head><meta charset="utf-8"><title>Bare</title>
<style>body { margin: 0; background: #121218; color: #eee; font: 14px sans-serif; }</style>
</head><body><p>Hello</p>
<script>
requestAnimationFrame(() => requestAnimationFrame(() =>
  window.webkit.messageHandlers.bench.postMessage("painted")));
</script></body></html>)";

gboolean on_map(GtkWidget*, GdkEvent*, gpointer) {
    std::fprintf(stderr, "startup: window mapped after %.0f ms\n", ms_since_process_start());
    return FALSE;
}

void on_painted(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer) {
    static bool painted = false;
    if (!painted)
        std::fprintf(stderr, "startup: page painted after %.0f ms\n", ms_since_process_start());
    painted = true;
}

} // namespace

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
    gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    g_signal_connect(window, "map-event", G_CALLBACK(on_map), nullptr);

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    g_signal_connect(content, "script-message-received::bench", G_CALLBACK(on_painted), nullptr);
    webkit_user_content_manager_register_script_message_handler(content, "bench");
    GtkWidget* view = webkit_web_view_new_with_user_content_manager(content);
    g_object_unref(content);
    gtk_container_add(GTK_CONTAINER(window), view);
    gtk_widget_show_all(window);
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), kPage, "about:blank");
    gtk_main();
    return 0;
}
