// The tray icon through libayatana-appindicator: a StatusNotifierItem with a
// dbusmenu. Its protocol has no primary-click method and no tooltip, so the
// title stands in for the tooltip, hosts open the menu on any click, and a
// middle click chooses the spec's secondary item.

#include "platform/host_tray.h"

#include <libayatana-appindicator/app-indicator.h>

#include <cstdio>
#include <fstream>
#include <system_error>

namespace lumisong::platform {

namespace {

struct ItemBinding {
    std::string id;
    std::function<void(const std::string&)>* on_item;
};

// Owner: whoever built the tray, for the life of the process. Main thread.
class AyatanaTray final : public HostTray {
public:
    explicit AyatanaTray(std::function<void(const std::string&)> on_item) : m_on_item(std::move(on_item)) {}
    ~AyatanaTray() override {
        if (m_indicator)
            g_object_unref(m_indicator);
        if (m_menu)
            g_object_unref(m_menu);
    }

    Result<void> build(const TraySpec& spec) {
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
        m_indicator = app_indicator_new_with_path(spec.id.c_str(), spec.icon_name.c_str(),
                                                  APP_INDICATOR_CATEGORY_APPLICATION_STATUS,
                                                  theme_path.empty() ? nullptr : theme_path.c_str());
        if (!m_indicator)
            return fail("failed to build the tray icon");
        app_indicator_set_title(m_indicator, spec.title.c_str());
        app_indicator_set_menu(m_indicator, m_menu);
        if (secondary)
            app_indicator_set_secondary_activate_target(m_indicator, secondary);
        app_indicator_set_status(m_indicator, APP_INDICATOR_STATUS_ACTIVE);
        return {};
    }

private:
    std::function<void(const std::string&)> m_on_item;
    std::vector<std::unique_ptr<ItemBinding>> m_bindings;
    GtkMenu* m_menu = nullptr;
    AppIndicator* m_indicator = nullptr;
};

} // namespace

Result<std::unique_ptr<HostTray>> create_host_tray(const TraySpec& spec,
                                                   std::function<void(const std::string& id)> on_item) {
    auto tray = std::make_unique<AyatanaTray>(std::move(on_item));
    if (auto built = tray->build(spec); !built)
        return tl::unexpected(built.error());
    return std::unique_ptr<HostTray>(std::move(tray));
}

} // namespace lumisong::platform
