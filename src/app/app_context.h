#pragma once

// The application context: what this application is (identity, version),
// its window "main", the page's security policy and the embedded page and
// icons. Plain data, built once on the start-up's context thread and never
// changed afterwards.

#include "app/page_assets.h"
#include "base/result.h"
#include "desktop/webview_host.h"

#include <string>
#include <string_view>
#include <vector>

namespace lumisong {

struct AppContext {
    std::string product_name;
    std::string version;
    std::string identifier;
    std::string description;
    std::string authors;
    // The app's own scheme. Its origin keys the page's local storage (saved
    // settings and login), so the name never changes.
    std::string app_scheme;
    std::string content_security_policy;
    platform::WindowSpec window;
    EmbeddedFiles page;
    // The 32x32 default window icon, also the tray's.
    std::string_view default_icon_png;
};

// Builds the context from the embedded files; fails when the page has no
// document or the icons lack the 32x32 default icon.
[[nodiscard]] Result<AppContext> app_context(const AppResources& resources);

} // namespace lumisong
