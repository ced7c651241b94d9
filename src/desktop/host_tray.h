#pragma once

// The tray icon with its menu. The back-end (host_tray_gtk.cpp) publishes a
// StatusNotifierItem through libayatana-appindicator; where no tray host runs
// nothing shows and nothing fails.
//
// Create and destroy on the main thread; the item callback runs there too.

#include "base/result.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumisong::platform {

struct TrayItem {
    std::string id;
    std::string label;
};

struct TraySpec {
    std::string id;
    // What hosts show on hover or in their lists (the item's title).
    std::string title;
    // The icon as PNG bytes; written to `icon_dir` for the tray host to read.
    std::string_view icon_png;
    std::string icon_name;
    std::optional<std::filesystem::path> icon_dir;
    std::vector<TrayItem> items;
    // The item that a middle click on the icon chooses; empty for none.
    std::string secondary_item;
};

class HostTray {
public:
    virtual ~HostTray() = default;
};

// Builds the menu and the icon; the callback gets the id of a chosen item.
[[nodiscard]] Result<std::unique_ptr<HostTray>>
create_host_tray(const TraySpec& spec, std::function<void(const std::string& id)> on_item);

} // namespace lumisong::platform
