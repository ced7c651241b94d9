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
        if (m_indicator)
            g_object_unref(m_indicator);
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
        return true;
    }

    // The library asks the watcher for its proxy on the bus connection it is
    // still opening: when the watcher's name is seen first, as on a loaded
    // start, it makes no proxy and its item never registers. A tray host that
    // is there and an item that has not reached it by then get a new item.
    static void on_watcher(GDBusConnection*, const gchar*, const gchar*, gpointer data) {
        auto* self = static_cast<AyatanaTray*>(data);
        if (self->m_check)
            g_source_remove(self->m_check);
        self->m_check = g_timeout_add_seconds(registration_grace_s, &AyatanaTray::check, self);
    }

    static void on_no_watcher(GDBusConnection*, const gchar*, gpointer data) {
        auto* self = static_cast<AyatanaTray*>(data);
        if (self->m_check)
            g_source_remove(self->m_check);
        self->m_check = 0;
    }

    static gboolean check(gpointer data) {
        auto* self = static_cast<AyatanaTray*>(data);
        self->m_check = 0;
        gboolean connected = FALSE;
        g_object_get(self->m_indicator, "connected", &connected, nullptr);
        if (connected || self->m_renewals >= max_renewals)
            return G_SOURCE_REMOVE;
        ++self->m_renewals;
        std::fprintf(stderr, "tray: the item did not reach the tray host; registering it again\n");
        // Ours is its only reference by now, so its object path is free for
        // the new one. (Disposed twice, it would drop its menu server twice.)
        g_object_unref(self->m_indicator);
        self->m_indicator = nullptr;
        if (self->make_indicator())
            self->m_check = g_timeout_add_seconds(registration_grace_s, &AyatanaTray::check, self);
        return G_SOURCE_REMOVE;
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
        return icon;
    }

    static void unfallback(AppIndicator*, GtkStatusIcon* icon) {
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
    guint m_watch = 0;
    guint m_check = 0;
    int m_renewals = 0;
    static constexpr guint registration_grace_s = 5;
    static constexpr int max_renewals = 3;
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
