#pragma once

// The application host with its window: the AppHandle of the real program.
// It joins the platform's window host (GTK and WebKitGTK) to the command
// dispatcher, the `art` scheme's handler, the setup hook and the tray.
//
// Owner: run_window_app, which never destroys it (the process ends with
// _exit while runtime tasks and workers may still use it). Main thread,
// except runtime(), emit() and exit(), which any thread may call.

#include "app/app_context.h"
#include "app/app_handle.h"
#include "app/setup_hook.h"
#include "app/tray.h"
#include "base/runtime.h"
#include "desktop/host_tray.h"
#include "desktop/webview_host.h"
#include "media/media_handle.h"

#include <memory>
#include <thread>
#include <vector>

namespace lumisong {

struct AppState;

class WindowHost final : public AppHandle, public SetupContext, public TrayTarget {
public:
    // Opens the display and sets up the web view's context. Environment:
    // LUMISONG_AUTOMATION=1 lets WebDriver drive the window (tests only);
    // LUMISONG_SIGN_IN_SERVER and LUMISONG_SIGN_IN_USER prefill the page's
    // sign-in form; LUMISONG_TRACE_STARTUP=1 writes the time to first paint.
    [[nodiscard]] static Result<std::unique_ptr<WindowHost>> create(AppState& state,
                                                                    const AppContext& context);

    [[nodiscard]] Result<void> create_main_window();
    void load_page();
    int run();

    // AppHandle
    asio::any_io_executor runtime() override;
    void emit(const std::string& event, const std::string& payload_json) override;
    [[noreturn]] void exit(int code) override;
    std::vector<int> storage_processes() override;

    // SetupContext
    AppHandle& app() override { return *this; }
    AppState& state() override { return m_state; }
    std::optional<std::string> main_window_token() override;
    void manage_media(std::unique_ptr<MediaHandle> media) override;
    Result<void> install_tray(const platform::TraySpec& spec,
                              std::function<void(const std::string& id)> on_item) override;
    std::string_view default_icon_png() override { return m_context.default_icon_png; }
    TrayTarget& tray_target() override { return *this; }

    // TrayTarget
    void show_main_window() override;
    void quit(int code) override;

private:
    WindowHost(AppState& state, const AppContext& context);
    void invoke(std::string name, std::string args_json,
                std::unique_ptr<platform::PageReply> reply);

    AppState& m_state;
    const AppContext& m_context;
    std::thread::id m_main_thread;
    Runtime m_runtime;
    std::unique_ptr<platform::WebViewHost> m_view;
    std::vector<std::unique_ptr<platform::HostTray>> m_trays;
    // Written once by the setup hook, before the page can call anything;
    // kept until the process ends.
    std::unique_ptr<MediaHandle> m_media;
};

// Runs the application: the window host, the window "main", the setup hook,
// the page and the event loop; gives the loop's exit code. Start-up failures
// end the process with 101 ("error while running application: ...",
// "Failed to setup app: ...").
int run_window_app(AppState& state, const AppContext& context);

} // namespace lumisong
