// The reference for the visualiser benchmarks: a bare GTK window holding one
// WebKit web view that shows the page in the file given as the only argument
// (bench/player_page.mjs writes it: the app's own drawing code over samples
// and levels recorded from the app, drawn in every animation frame). It
// paints as the app paints: without GL where this machine has no GPU.

#include "desktop/gl_probe.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    if (argc != 2) {
        std::fputs("usage: bench_viz_window <page.html>\n", stderr);
        return 2;
    }
    std::ifstream file(argv[1], std::ios::binary);
    std::string page((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (page.empty()) {
        std::fprintf(stderr, "bench_viz_window: cannot read %s\n", argv[1]);
        return 2;
    }

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
    gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

    WebKitSettings* settings = webkit_settings_new();
    if (!lumisong::platform::hardware_gl_present())
        webkit_settings_set_hardware_acceleration_policy(settings,
                                                         WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    GtkWidget* view = webkit_web_view_new_with_settings(settings);
    g_object_unref(settings);
    gtk_container_add(GTK_CONTAINER(window), view);
    gtk_widget_show_all(window);
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), page.c_str(), "about:blank");
    gtk_main();
    return 0;
}
