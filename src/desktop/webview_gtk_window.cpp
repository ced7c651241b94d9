// The window host's start: GTK, the web context and its schemes, the window
// and its view; and the window's own signals.

#include "desktop/gl_probe.h"
#include "desktop/webview_gtk.h"

#include <cstdio>
#include <cstdlib>
#include <signal.h>

#include <glib-unix.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

namespace lumisong::platform::gtk {

Result<void> GtkWebViewHost::init() {
    // WebKit opens a remote-inspector port when these are set; only a test
    // run that asked for automation may have one.
    if (!m_spec.automation) {
        g_unsetenv("WEBKIT_INSPECTOR_SERVER");
        g_unsetenv("WEBKIT_INSPECTOR_HTTP_SERVER");
    }
    g_set_prgname(m_spec.app_id.c_str());
    g_set_application_name(m_spec.app_name.c_str());
    if (!gtk_init_check(nullptr, nullptr)) {
        const char* display = std::getenv("DISPLAY");
        return fail(std::string("cannot open display") +
                    (display && *display ? std::string(": ") + display : ""));
    }
    m_loop = g_main_loop_new(nullptr, FALSE);
    // An interrupt or a termination request ends the program as closing the
    // window does, so the page still saves.
    for (int signal : {SIGINT, SIGTERM}) {
        g_unix_signal_add(
            signal,
            [](gpointer self) -> gboolean {
                static_cast<GtkWebViewHost*>(self)->quit(0);
                return G_SOURCE_CONTINUE;
            },
            this);
    }

    WebKitWebsiteDataManager* data = nullptr;
    if (m_spec.data_dir && m_spec.cache_dir) {
        data = webkit_website_data_manager_new("base-data-directory", m_spec.data_dir->c_str(),
                                               "base-cache-directory", m_spec.cache_dir->c_str(),
                                               nullptr);
    } else {
        data = webkit_website_data_manager_new_ephemeral();
    }
    m_context.reset(webkit_web_context_new_with_website_data_manager(data));
    g_object_unref(data);
    WebKitWebContext* context = m_context.get();
    g_signal_connect(context, "download-started", G_CALLBACK(&GtkWebViewHost::on_download_started),
                     this);
    // The page runs in bubblewrap's sandbox when this machine can make one;
    // the check runs while the window is built.
    m_sandbox_check = std::async(std::launch::async, &sandbox_available);
    m_gl_check = std::async(std::launch::async, [] { return hardware_gl_present(); });

    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    auto bind = [&](const std::string& scheme) {
        m_bindings.push_back(std::make_unique<SchemeBinding>(SchemeBinding{this, scheme}));
        webkit_web_context_register_uri_scheme(context, scheme.c_str(), &GtkWebViewHost::on_scheme,
                                               m_bindings.back().get(), nullptr);
        // Secure, so the page is a secure context and its images are not
        // mixed content. Not "local": that would make the page's origin
        // opaque, and its own module script a cross-origin load.
        webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    };
    bind(m_spec.app_scheme);
    for (const auto& [scheme, handler] : m_spec.schemes)
        bind(scheme);

    if (m_spec.automation) {
        webkit_web_context_set_automation_allowed(context, TRUE);
        g_signal_connect(context, "automation-started",
                         G_CALLBACK(&GtkWebViewHost::on_automation_started), this);
    }
    return {};
}

Result<void> GtkWebViewHost::create_main_window(const WindowSpec& spec) {
    m_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    if (!m_window)
        return fail("failed to create window `main`");
    gtk_window_set_title(GTK_WINDOW(m_window), spec.title.c_str());
    // The window's label, for window managers that remember windows by role.
    gtk_window_set_role(GTK_WINDOW(m_window), "main");
    gtk_window_set_default_size(GTK_WINDOW(m_window), spec.width, spec.height);
    GdkGeometry hints{};
    hints.min_width = spec.min_width;
    hints.min_height = spec.min_height;
    gtk_window_set_geometry_hints(GTK_WINDOW(m_window), nullptr, &hints, GDK_HINT_MIN_SIZE);
    gtk_window_set_decorated(GTK_WINDOW(m_window), spec.decorated ? TRUE : FALSE);
    // The page is dark: what GTK draws for it (a select's open list, the
    // colour chooser, the window's own parts) takes the theme's dark variant.
    g_object_set(gtk_widget_get_settings(m_window), "gtk-application-prefer-dark-theme", TRUE,
                 nullptr);
    g_signal_connect(m_window, "delete-event", G_CALLBACK(&GtkWebViewHost::on_delete), this);
    g_signal_connect(m_window, "destroy", G_CALLBACK(&GtkWebViewHost::on_destroy), this);

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    g_signal_connect(content,
                     (std::string("script-message-with-reply-received::") + kChannel).c_str(),
                     G_CALLBACK(&GtkWebViewHost::on_message), this);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, kChannel,
                                                                           nullptr);
    install_sender_mark(content);

    WebKitSettings* settings = webkit_settings_new();
    // Without a GPU the page is painted without GL: WebKit's GPU painting
    // crashes in Mesa's software rasteriser, and its CPU painting still
    // composites through it.
    m_gpu_painting = !m_gl_check.valid() || m_gl_check.get();
    if (!m_gpu_painting)
        webkit_settings_set_hardware_acceleration_policy(settings,
                                                         WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    g_object_set(
        settings, "enable-developer-extras", m_spec.developer_extras ? TRUE : FALSE,
        "javascript-can-open-windows-automatically", FALSE, "allow-file-access-from-file-urls",
        FALSE, "allow-universal-access-from-file-urls", FALSE, "allow-modal-dialogs", FALSE,
        "enable-media", FALSE, "enable-mediasource", FALSE, "enable-encrypted-media", FALSE,
        "enable-webrtc", FALSE, "enable-back-forward-navigation-gestures", FALSE,
        "enable-write-console-messages-to-stdout", m_spec.developer_extras ? TRUE : FALSE, nullptr);

    // Decided before the first web process starts, which the view does.
    bool sandbox = m_sandbox_check.valid() && m_sandbox_check.get();
    webkit_web_context_set_sandbox_enabled(m_context.get(), sandbox ? TRUE : FALSE);
    if (!sandbox) {
        std::fputs(
            "webview: no sandbox for the page here (bubblewrap cannot run); running without it\n",
            stderr);
    }
    m_view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", m_context.get(),
                                          "user-content-manager", content, "settings", settings,
                                          "is-controlled-by-automation",
                                          m_spec.automation ? TRUE : FALSE, nullptr));
    g_object_unref(settings);
    g_object_unref(content);
    g_signal_connect(m_view, "decide-policy", G_CALLBACK(&GtkWebViewHost::on_decide_policy), this);
    g_signal_connect(m_view, "button-press-event", G_CALLBACK(&GtkWebViewHost::on_button_press),
                     this);
    g_signal_connect(m_view, "close", G_CALLBACK(&GtkWebViewHost::on_view_close), this);
    g_signal_connect(m_view, "load-changed", G_CALLBACK(&GtkWebViewHost::on_load_changed), this);
    g_signal_connect(m_view, "web-process-terminated",
                     G_CALLBACK(&GtkWebViewHost::on_web_process_terminated), this);
    g_signal_connect(m_view, "permission-request",
                     G_CALLBACK(&GtkWebViewHost::on_permission_request), this);

    gtk_container_add(GTK_CONTAINER(m_window), GTK_WIDGET(m_view));
    g_signal_connect_after(m_window, "map-event", G_CALLBACK(&GtkWebViewHost::on_map), this);
    if (m_spec.trace_startup) {
        g_signal_connect(m_window, "map-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer) {
                             std::fprintf(stderr, "startup: window mapped after %.0f ms\n",
                                          ms_since_process_start());
                             return FALSE;
                         }),
                         nullptr);
    }
    m_icon_pngs = spec.icon_pngs;
    gtk_widget_show_all(m_window);
    return {};
}

// The first load starts the page's process, which holds the main thread for
// tens of milliseconds, and the icons take a few more to decode: both wait
// until the window has mapped, or kMapWaitMs if it never does.
void GtkWebViewHost::load_page() {
    if (!m_view || m_load_pending)
        return;
    m_load_pending = true;
    if (!m_window || m_window_mapped) {
        start_page_load();
        return;
    }
    m_map_wait = g_timeout_add(
        kMapWaitMs,
        [](gpointer self) {
            auto* host = static_cast<GtkWebViewHost*>(self);
            host->m_map_wait = 0;
            host->start_page_load();
            return G_SOURCE_REMOVE;
        },
        this);
}

gboolean GtkWebViewHost::on_map(GtkWidget*, GdkEvent*, gpointer data) {
    auto* self = static_cast<GtkWebViewHost*>(data);
    if (self->m_window_mapped)
        return FALSE;
    self->m_window_mapped = true;
    // From an idle, so that the window draws its first frame before the
    // load holds the main thread.
    g_idle_add(
        [](gpointer self) {
            static_cast<GtkWebViewHost*>(self)->start_page_load();
            return G_SOURCE_REMOVE;
        },
        self);
    return FALSE;
}

void GtkWebViewHost::start_page_load() {
    if (!m_load_pending)
        return;
    m_load_pending = false;
    if (m_map_wait != 0) {
        g_source_remove(m_map_wait);
        m_map_wait = 0;
    }
    if (m_quitting || !m_view)
        return;
    std::string uri = m_spec.app_scheme + "://localhost" + m_spec.start_path;
    webkit_web_view_load_uri(m_view, uri.c_str());
    set_window_icons();
}

void GtkWebViewHost::set_window_icons() {
    GList* icons = nullptr;
    for (auto png : m_icon_pngs) {
        GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
        if (!loader)
            continue;
        if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()), png.size(),
                                    nullptr) &&
            gdk_pixbuf_loader_close(loader, nullptr)) {
            if (GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader))
                icons = g_list_append(icons, g_object_ref(pixbuf));
        } else {
            gdk_pixbuf_loader_close(loader, nullptr);
        }
        g_object_unref(loader);
    }
    m_icon_pngs.clear();
    if (!icons)
        return;
    gtk_window_set_default_icon_list(icons);
    if (m_window)
        gtk_window_set_icon_list(GTK_WINDOW(m_window), icons);
    g_list_free_full(icons, g_object_unref);
}

void GtkWebViewHost::show_main_window() {
    if (!m_window)
        return;
    gtk_widget_show(m_window);
    gtk_window_deiconify(GTK_WINDOW(m_window));
    gtk_window_present_with_time(GTK_WINDOW(m_window), gtk_get_current_event_time());
}

std::optional<std::string> GtkWebViewHost::main_window_token() {
    if (!m_window)
        return std::nullopt;
    GdkWindow* window = gtk_widget_get_window(m_window);
    if (!window)
        return std::nullopt;
#ifdef GDK_WINDOWING_X11
    if (GDK_IS_X11_WINDOW(window)) {
        char text[32];
        std::snprintf(text, sizeof text, "0x%lx",
                      static_cast<unsigned long>(gdk_x11_window_get_xid(window)));
        return std::string(text);
    }
#endif
    // Wayland gives clients no global window names; the window exists, though.
    return std::string("window");
}

GdkWindowEdge gdk_edge(WindowEdge edge) {
    switch (edge) {
    case WindowEdge::North:
        return GDK_WINDOW_EDGE_NORTH;
    case WindowEdge::South:
        return GDK_WINDOW_EDGE_SOUTH;
    case WindowEdge::East:
        return GDK_WINDOW_EDGE_EAST;
    case WindowEdge::West:
        return GDK_WINDOW_EDGE_WEST;
    case WindowEdge::NorthEast:
        return GDK_WINDOW_EDGE_NORTH_EAST;
    case WindowEdge::NorthWest:
        return GDK_WINDOW_EDGE_NORTH_WEST;
    case WindowEdge::SouthEast:
        return GDK_WINDOW_EDGE_SOUTH_EAST;
    case WindowEdge::SouthWest:
        return GDK_WINDOW_EDGE_SOUTH_WEST;
    }
    return GDK_WINDOW_EDGE_SOUTH_EAST;
}

bool GtkWebViewHost::pointer_button_down() const {
    GdkDisplay* display = gtk_widget_get_display(m_window);
    GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    GdkWindow* window = gtk_widget_get_window(m_window);
    if (!pointer || !window)
        return false;
    GdkModifierType mask{};
    gdk_window_get_device_position(window, pointer, nullptr, nullptr, &mask);
    return (mask & GDK_BUTTON1_MASK) != 0;
}

gboolean GtkWebViewHost::on_button_press(GtkWidget*, GdkEventButton* event, gpointer self) {
    auto* host = static_cast<GtkWebViewHost*>(self);
    host->m_last_press = Press{event->button, event->x_root, event->y_root, event->time};
    return FALSE; // the page gets the press as well
}

gboolean GtkWebViewHost::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
    // Closing ends the program with 0; the page still gets to unload first.
    static_cast<GtkWebViewHost*>(self)->quit(0);
    return TRUE;
}

void GtkWebViewHost::on_destroy(GtkWidget*, gpointer self) {
    auto* host = static_cast<GtkWebViewHost*>(self);
    host->m_window = nullptr;
    host->m_view = nullptr;
    if (!host->m_quitting) {
        host->m_quitting = true;
        host->m_exit_code = 0;
    }
    host->end_loop();
}

void GtkWebViewHost::on_view_close(WebKitWebView*, gpointer self) {
    // The page or an automation session closed the view.
    static_cast<GtkWebViewHost*>(self)->quit(0);
}

void GtkWebViewHost::on_web_process_terminated(WebKitWebView*,
                                               WebKitWebProcessTerminationReason reason,
                                               gpointer self) {
    auto* host = static_cast<GtkWebViewHost*>(self);
    if (host->m_quitting)
        return;
    const char* why = reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "it used too much memory"
                                                                         : "it crashed";
    if (++host->m_reloads > kMaxReloads) {
        std::fprintf(stderr, "webview: the page's process ended (%s) again; not loading it again\n",
                     why);
        return;
    }
    std::fprintf(stderr, "webview: the page's process ended (%s); loading the page again\n", why);
    host->load_page();
}

gboolean GtkWebViewHost::on_permission_request(WebKitWebView*, WebKitPermissionRequest* request,
                                               gpointer) {
    // The page needs no device, location, notification or other permission.
    webkit_permission_request_deny(request);
    return TRUE;
}

} // namespace lumisong::platform::gtk
