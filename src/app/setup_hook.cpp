#include "app/setup_hook.h"

#include "app/commands/media_commands.h"
#include "app/feeder.h"
#include "app/startup_failed.h"
#include "app/tray.h"
#include "media/media_handle.h"

namespace lumisong {

namespace {

// Starts the OS media-controls worker for the window and registers its
// handle: media_update and media_clear find it from now on. A worker whose
// thread cannot start ends start-up ("failed to spawn media thread: ...").
void start_media_controls(SetupContext& context, const std::optional<std::string>& window) {
    auto media = start_media_worker(context.app(), window);
    if (!media)
        startup_failed(media.error().text);
    context.manage_media(std::move(*media));
}

// The feeder runs on the runtime until the process ends.
void start_upcoming_feeder(SetupContext& context) {
    spawn_upcoming_feeder(context.app(), context.state());
}

} // namespace

Result<void> setup_app(SetupContext& context) {
    // The Windows shell's association notification and icon-cache refresh
    // have no counterpart here: desktop databases are refreshed by the
    // package manager when the .desktop file and icons are installed.
    auto window = context.main_window_token();
    start_media_controls(context, window);
    start_upcoming_feeder(context);

    TrayTarget& target = context.tray_target();
    auto tray =
        context.install_tray(tray_spec(context.default_icon_png(), tray_icon_dir()),
                             [&target](const std::string& id) { on_tray_menu_event(target, id); });
    if (!tray)
        return tl::unexpected(tray.error());
    return {};
}

} // namespace lumisong
