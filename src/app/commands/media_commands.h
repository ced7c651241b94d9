#pragma once

#include "base/result.h"
#include "media/media_worker.h"

#include <memory>
#include <optional>

namespace lumisong {

class AppHandle;

// Starts the media-controls worker; its events reach the page through
// app.emit. For the setup hook, which hands the handle to the host; the host
// keeps it for the life of the process and hands its address to every
// command as CommandContext.media:
//
//   auto media = start_media_worker(context.app(), context.main_window_token());
//   if (!media)
//       startup_failed(media.error().text);
//   context.manage_media(std::move(*media));
//
// `window` names the main window when there is one. Fails with "failed to
// spawn media thread: <reason>", which is fatal at start-up. `app` must
// outlive the worker (it lives as long as the process).
[[nodiscard]] Result<std::unique_ptr<MediaHandle>>
start_media_worker(AppHandle& app, std::optional<NativeWindowHandle> window,
                   MediaWorkerOptions options = {});

} // namespace lumisong
