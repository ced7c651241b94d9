#pragma once

// The setup hook: runs once on the main thread after the window "main"
// exists and before the page is loaded, so no command runs while it is half
// done. It starts the parts that need the running application (the OS
// media-controls worker, the upcoming-track feeder) and builds the tray.

#include "base/result.h"
#include "desktop/host_tray.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace lumisong {

class AppHandle;
struct AppState;
class MediaHandle;
class TrayTarget;

// What the hook reaches of the running application. Main thread.
class SetupContext {
public:
    virtual ~SetupContext() = default;
    virtual AppHandle& app() = 0;
    // The application's state; lives as long as the process.
    virtual AppState& state() = 0;
    // Names the native window "main" (see WebViewHost::main_window_token);
    // nullopt when there is none.
    virtual std::optional<std::string> main_window_token() = 0;
    // Takes the media-controls worker's handle as managed state:
    // media_update and media_clear find it from now on. The context keeps it
    // as long as it lives itself (the process, for the window host); the
    // worker ends when it is dropped. Registering twice is a programming error.
    virtual void manage_media(std::unique_ptr<MediaHandle> media) = 0;
    // Builds the tray and keeps it until the process ends.
    [[nodiscard]] virtual Result<void>
    install_tray(const platform::TraySpec& spec,
                 std::function<void(const std::string& id)> on_item) = 0;
    // The 32x32 default window icon, PNG.
    virtual std::string_view default_icon_png() = 0;
    // The tray's menu and handlers act on this.
    virtual TrayTarget& tray_target() = 0;
};

// Runs the hook's steps in order. A tray that cannot be built is the hook's
// error; start-up then ends with "Failed to setup app: error encountered
// during setup hook: " and the error's text.
[[nodiscard]] Result<void> setup_app(SetupContext& context);

} // namespace lumisong
