// The tray icon through libayatana-appindicator: a StatusNotifierItem with a
// dbusmenu. Its protocol has no primary-click method and no tooltip, so the
// title stands in for the tooltip, hosts open the menu on any click, and a
// middle click chooses the TraySpec's secondary item.
//
// Where no StatusNotifier host runs, the library falls back to an XEmbed
// status icon. Its own fallback reads past the end of the icon theme's
// search path (a crash under AddressSanitizer), so ours replaces it: the
// PNG itself, the tooltip, the secondary item on a left click and the menu
// on a right click, as XEmbed trays expect.

#include "desktop/host_tray.h"

#include <cstdio>
#include <fstream>
#include <system_error>

#include <libayatana-appindicator/app-indicator.h>

namespace lumisong::platform {

namespace {

struct ItemBinding {
    std::string id;
    std::function<void(const std::string&)>* on_item;
};

// Owner: whoever built the tray, for the life of the process. Main thread.
class AyatanaTray final : public HostTray {
public:
    explicit AyatanaTray(std::function<void(const std::string&)> on_item)
        : m_on_item(std::move(on_item)) {}
    ~AyatanaTray() override {
        if (m_watch)
            g_bus_unwatch_name(m_watch);
        if (m_check)
            g_source_remove(m_check);
        g_cancellable_cancel(m_cancel);
        g_object_unref(m_cancel);
        if (m_indicator) {
            g_signal_handlers_disconnect_by_data(m_indicator, this);
            g_object_unref(m_indicator);
        }
        if (m_menu)
            g_object_unref(m_menu);
        if (m_icon)
            g_object_unref(m_icon);
    }

    Result<void> build(const TraySpec& spec) {
        m_secondary = spec.secondary_item;
        m_title = spec.title;
        m_icon = load_png(spec.icon_png);
        m_menu = GTK_MENU(gtk_menu_new());
        if (!m_menu)
            return fail("failed to build the tray menu");
        g_object_ref_sink(m_menu);
        GtkWidget* secondary = nullptr;
        for (const auto& item : spec.items) {
            GtkWidget* widget = gtk_menu_item_new_with_label(item.label.c_str());
            if (!widget)
                return fail("failed to build the tray menu item `" + item.id + "`");
            m_bindings.push_back(std::make_unique<ItemBinding>(ItemBinding{item.id, &m_on_item}));
            g_signal_connect(widget, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer data) {
                                 auto* binding = static_cast<ItemBinding*>(data);
                                 (*binding->on_item)(binding->id);
                             }),
                             m_bindings.back().get());
            gtk_menu_shell_append(GTK_MENU_SHELL(m_menu), widget);
            if (item.id == spec.secondary_item)
                secondary = widget;
        }
        gtk_widget_show_all(GTK_WIDGET(m_menu));

        // The item's icon is a name looked up in a theme path, not pixels:
        // write the PNG where the tray host can read it.
        std::string theme_path;
        if (spec.icon_dir && !spec.icon_png.empty()) {
            std::error_code error;
            std::filesystem::create_directories(*spec.icon_dir, error);
            auto file = *spec.icon_dir / (spec.icon_name + ".png");
            std::ofstream out(file, std::ios::binary | std::ios::trunc);
            out.write(spec.icon_png.data(), static_cast<std::streamsize>(spec.icon_png.size()));
            if (out.good())
                theme_path = spec.icon_dir->string();
        }
        m_id = spec.id;
        m_icon_name = spec.icon_name;
        m_theme_path = theme_path;
        m_secondary_widget = secondary;
        if (!make_indicator())
            return fail("failed to build the tray icon");
        m_watch = g_bus_watch_name(G_BUS_TYPE_SESSION, "org.kde.StatusNotifierWatcher",
                                   G_BUS_NAME_WATCHER_FLAGS_NONE, &AyatanaTray::on_watcher,
                                   &AyatanaTray::on_no_watcher, this, nullptr);
        return {};
    }

private:
    bool make_indicator() {
        // The class is the library's; only this program's one indicator uses it.
        auto* klass = static_cast<AppIndicatorClass*>(g_type_class_ref(APP_INDICATOR_TYPE));
        klass->fallback = &AyatanaTray::fallback;
        klass->unfallback = &AyatanaTray::unfallback;
        m_indicator = app_indicator_new_with_path(
            m_id.c_str(), m_icon_name.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS,
            m_theme_path.empty() ? nullptr : m_theme_path.c_str());
        g_type_class_unref(klass);
        if (!m_indicator)
            return false;
        g_object_set_data(G_OBJECT(m_indicator), "lumisong-tray", this);
        app_indicator_set_title(m_indicator, m_title.c_str());
        app_indicator_set_menu(m_indicator, m_menu);
        if (m_secondary_widget)
            app_indicator_set_secondary_activate_target(m_indicator, m_secondary_widget);
        app_indicator_set_status(m_indicator, APP_INDICATOR_STATUS_ACTIVE);
        // True only once a watcher has answered a registration; the
        // "connected" property means no more than that the watcher has an owner.
        g_signal_connect(m_indicator, APP_INDICATOR_SIGNAL_CONNECTION_CHANGED,
                         G_CALLBACK(+[](AppIndicator*, gboolean connected, gpointer data) {
                             static_cast<AyatanaTray*>(data)->set_registered(connected);
                         }),
                         this);
        return true;
    }

    // Where the library exports the item: its fixed prefix and the id with
    // every character but letters and digits made "_".
    std::string item_path() const {
        std::string path = "/org/ayatana/NotificationItem/";
        for (char c : m_id)
            path += g_ascii_isalnum(c) ? c : '_';
        return path;
    }

    void set_registered(bool registered) {
        m_registered = registered;
        // A fallback icon beside a registered item would show the tray twice.
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        if (m_status_icon)
            gtk_status_icon_set_visible(m_status_icon, !registered);
        G_GNUC_END_IGNORE_DEPRECATIONS
    }

    // The library asks the watcher for its proxy on the bus connection it is
    // still opening: when the watcher's name is seen first, as on a loaded
    // start, it makes no proxy and its item never registers; and a watcher
    // may lose a registration. An item that no watcher has taken by then is
    // registered again, by us, under the path it is exported at.
    static void on_watcher(GDBusConnection*, const gchar*, const gchar*, gpointer data) {
        auto* self = static_cast<AyatanaTray*>(data);
        self->schedule_check();
    }

    static void on_no_watcher(GDBusConnection*, const gchar*, gpointer data) {
        auto* self = static_cast<AyatanaTray*>(data);
        if (self->m_check)
            g_source_remove(self->m_check);
        self->m_check = 0;
        self->set_registered(false);
    }

    void schedule_check() {
        if (m_check)
            g_source_remove(m_check);
        m_check = g_timeout_add_seconds(registration_grace_s, &AyatanaTray::check, this);
    }

    static gboolean check(gpointer data) {
        auto* self = static_cast<AyatanaTray*>(data);
        self->m_check = 0;
        if (self->m_registered || self->m_attempts >= max_attempts)
            return G_SOURCE_REMOVE;
        ++self->m_attempts;
        std::fprintf(stderr, "tray: the item did not reach the tray host; registering it again\n");
        GError* error = nullptr;
        GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
        if (!bus) {
            std::fprintf(stderr, "tray: no session bus: %s\n", error->message);
            g_error_free(error);
            return G_SOURCE_REMOVE;
        }
        std::string path = self->item_path();
        g_dbus_connection_call(bus, "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
                               "org.kde.StatusNotifierWatcher", "RegisterStatusNotifierItem",
                               g_variant_new("(s)", path.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE,
                               registration_grace_s * 1000, self->m_cancel,
                               &AyatanaTray::on_registered, self);
        g_object_unref(bus);
        return G_SOURCE_REMOVE;
    }

    static void on_registered(GObject* source, GAsyncResult* result, gpointer data) {
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
        if (reply) {
            g_variant_unref(reply);
            static_cast<AyatanaTray*>(data)->set_registered(true);
            return;
        }
        // Cancelled: the tray is gone, and `data` with it.
        if (!g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
            std::fprintf(stderr, "tray: the tray host did not take the item: %s\n", error->message);
            static_cast<AyatanaTray*>(data)->schedule_check();
        }
        g_error_free(error);
    }

    static GdkPixbuf* load_png(std::string_view png) {
        if (png.empty())
            return nullptr;
        GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
        if (!loader)
            return nullptr;
        GdkPixbuf* pixbuf = nullptr;
        if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()), png.size(),
                                    nullptr) &&
            gdk_pixbuf_loader_close(loader, nullptr)) {
            if (GdkPixbuf* loaded = gdk_pixbuf_loader_get_pixbuf(loader))
                pixbuf = GDK_PIXBUF(g_object_ref(loaded));
        } else {
            gdk_pixbuf_loader_close(loader, nullptr);
        }
        g_object_unref(loader);
        return pixbuf;
    }

    static AyatanaTray* of(AppIndicator* indicator) {
        return static_cast<AyatanaTray*>(g_object_get_data(G_OBJECT(indicator), "lumisong-tray"));
    }

    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    static GtkStatusIcon* fallback(AppIndicator* indicator) {
        AyatanaTray* tray = of(indicator);
        if (!tray)
            return nullptr;
        // The library falls back when its own registration failed, though ours
        // may have gone through.
        if (tray->m_registered)
            return nullptr;
        GtkStatusIcon* icon =
            tray->m_icon ? gtk_status_icon_new_from_pixbuf(tray->m_icon) : gtk_status_icon_new();
        gtk_status_icon_set_title(icon, tray->m_title.c_str());
        gtk_status_icon_set_tooltip_text(icon, tray->m_title.c_str());
        g_signal_connect(icon, "activate", G_CALLBACK(+[](GtkStatusIcon*, gpointer data) {
                             auto* self = static_cast<AyatanaTray*>(data);
                             if (!self->m_secondary.empty())
                                 self->m_on_item(self->m_secondary);
                         }),
                         tray);
        g_signal_connect(icon, "popup-menu",
                         G_CALLBACK(+[](GtkStatusIcon*, guint, guint, gpointer data) {
                             auto* self = static_cast<AyatanaTray*>(data);
                             gtk_menu_popup_at_pointer(self->m_menu, nullptr);
                         }),
                         tray);
        gtk_status_icon_set_visible(icon, TRUE);
        tray->m_status_icon = icon;
        return icon;
    }

    static void unfallback(AppIndicator* indicator, GtkStatusIcon* icon) {
        if (AyatanaTray* tray = of(indicator); tray && tray->m_status_icon == icon)
            tray->m_status_icon = nullptr;
        gtk_status_icon_set_visible(icon, FALSE);
        g_object_unref(icon);
    }
    G_GNUC_END_IGNORE_DEPRECATIONS

    std::function<void(const std::string&)> m_on_item;
    std::string m_secondary;
    std::string m_title;
    GdkPixbuf* m_icon = nullptr;
    std::vector<std::unique_ptr<ItemBinding>> m_bindings;
    GtkMenu* m_menu = nullptr;
    GtkWidget* m_secondary_widget = nullptr;
    std::string m_id;
    std::string m_icon_name;
    std::string m_theme_path;
    AppIndicator* m_indicator = nullptr;
    GtkStatusIcon* m_status_icon = nullptr; // the library's fallback, while it holds one
    GCancellable* m_cancel = g_cancellable_new();
    guint m_watch = 0;
    guint m_check = 0;
    bool m_registered = false;
    int m_attempts = 0;
    static constexpr guint registration_grace_s = 5;
    static constexpr int max_attempts = 3;
};

} // namespace

Result<std::unique_ptr<HostTray>>
create_host_tray(const TraySpec& spec, std::function<void(const std::string& id)> on_item) {
    auto tray = std::make_unique<AyatanaTray>(std::move(on_item));
    if (auto built = tray->build(spec); !built)
        return tl::unexpected(built.error());
    return std::unique_ptr<HostTray>(std::move(tray));
}

} // namespace lumisong::platform
