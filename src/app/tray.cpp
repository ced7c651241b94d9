/*
 * Describes the tray as plain data and turns a chosen item's id back into a call on the target.
 * Both directions use the same id constants, which ties each menu entry to its action.
 */
#include "app/tray.h"

#include "storage/dirs.h"

#include <cstdlib>

namespace lumisong {

platform::TraySpec tray_spec(std::string_view icon_png,
                             std::optional<std::filesystem::path> icon_dir) {
    platform::TraySpec spec;
    spec.id = "main";
    spec.title = "Lumisong";
    spec.icon_png = icon_png;
    spec.icon_name = LUMISONG_APP_ID;
    spec.icon_dir = std::move(icon_dir);
    spec.items = {{std::string(tray_show_id), "Show Lumisong"},
                  {std::string(tray_quit_id), "Quit"}};
    spec.secondary_item = std::string(tray_show_id);
    return spec;
}

std::optional<std::filesystem::path> tray_icon_dir() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    // Only an absolute path is accepted; an unset, empty or relative value falls through to the
    // cache folder, so the result never depends on the working directory.
    if (runtime && runtime[0] == '/')
        return std::filesystem::path(runtime) / LUMISONG_APP_ID;
    if (auto cache = platform::app_cache_dir())
        return *cache / "tray";
    return std::nullopt;
}

void on_tray_menu_event(TrayTarget& target, std::string_view id) {
    if (id == tray_show_id)
        target.show_main_window();
    else if (id == tray_quit_id)
        target.quit(0);
}

} // namespace lumisong
