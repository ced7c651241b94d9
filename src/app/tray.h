#pragma once

// The tray icon "main" and its menu: "Show Lumisong" brings the window back,
// "Quit" ends the program with exit code 0.

#include "desktop/host_tray.h"

#include <filesystem>
#include <optional>
#include <string_view>

namespace lumisong {

inline constexpr std::string_view tray_show_id = "show";
inline constexpr std::string_view tray_quit_id = "quit";

// What the tray's handlers reach of the running application. Main thread.
class TrayTarget {
public:
    virtual ~TrayTarget() = default;
    // Shows the window "main", leaves the minimised state and focuses it;
    // nothing when the window is gone.
    virtual void show_main_window() = 0;
    // Ends the program with this exit code.
    virtual void quit(int code) = 0;
};

// The tray's icon and items, in order: "show" ("Show Lumisong"), "quit"
// ("Quit"). A middle click on the icon chooses "show": the tray protocol here
// has no left click of its own.
platform::TraySpec tray_spec(std::string_view icon_png,
                             std::optional<std::filesystem::path> icon_dir);

// Where the tray's icon file goes: the user's private runtime folder when
// there is one, else the application's cache folder.
std::optional<std::filesystem::path> tray_icon_dir();

// A chosen menu item: "show" shows the window, "quit" quits with 0, any other
// id does nothing.
void on_tray_menu_event(TrayTarget& target, std::string_view id);

} // namespace lumisong
