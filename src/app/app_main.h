#pragma once

// The program's entry and start-up. run() builds everything in a fixed order
// and never returns: the process ends with the event loop's exit code (0
// after "Quit" or closing the window) or, on any start-up failure, with 101
// after one line on standard error.
//
// Start-up order: a program started by an update first tells the one it
// replaces that it runs and waits (at most 5 s) for it and its web storage
// process to end; what killed or failed installs left is removed; its start
// is watched (it must be up within its start's bound); then the shared
// state (the engine's audio thread and the presence worker start here), the
// application context on a thread with an 8 MiB stack, then the window
// host: display and web context with the app's scheme and `art`, the window
// "main", the setup hook, the page, the loop. The page's first call puts a
// program started by an update in the old one's place.

#include "app/app_context.h"
#include "app/page_assets.h"
#include "app/startup_failed.h"
#include "base/result.h"

#include <functional>
#include <memory>
#include <string_view>

namespace lumisong {

struct AppState;

// The steps of start-up that tests replace.
struct StartupSteps {
    std::function<Result<std::unique_ptr<AppState>>()> build_state;
    std::function<Result<AppContext>(const AppResources&)> build_context;
    // Runs the application with its state and context until it quits and
    // gives the exit code; ends the process itself on a start-up failure.
    std::function<int(AppState&, const AppContext&)> run_app;
    std::size_t context_stack_bytes = 8 * 1024 * 1024;
};

// The real steps: build_app_state, app_context, run_window_app.
StartupSteps default_startup_steps();

[[noreturn]] void run(const AppResources& resources, const StartupSteps& steps);

// The executable's entry; command-line arguments are ignored.
[[noreturn]] void app_main(const AppResources& resources);

} // namespace lumisong
