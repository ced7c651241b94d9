#pragma once

// The window host: one top-level window with a web view showing the app's
// page, served from a custom scheme of the app's own, plus further custom
// schemes answered asynchronously, calls from the page with replies, events
// to the page and the window operations the page may ask for. The GTK back-end
// is webview_host_gtk.cpp.
//
// Threads: create, every method but emit/quit, and every callback in the
// WebViewSpec run on the main thread, which also runs the toolkit's event
// loop. emit and quit may be called from any thread. Responders and replies may be answered
// from any thread; the answer is carried to the main thread.

#include "base/result.h"

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lumisong::platform {

// One request of a custom scheme.
struct SchemeRequest {
    std::string uri;   // the whole address as the web view gives it
    std::string path;  // still percent-encoded, with its leading "/"
    std::string query; // without the "?"; empty when none
};

struct SchemeResponse {
    int status = 200;
    std::string content_type;
    std::vector<std::pair<std::string, std::string>> headers;
    // The body: `static_body` when it points at bytes that outlive the
    // process's use of them (embedded files), else `body`.
    std::string body;
    std::string_view static_body;
};

// An answer with a status, an empty body and no content type.
inline SchemeResponse empty_response(int status) {
    SchemeResponse response;
    response.status = status;
    return response;
}

// Answers one scheme request exactly once, from any thread. Dropped without
// an answer it answers 500 with an empty body, so the page never waits.
class SchemeResponder {
public:
    virtual ~SchemeResponder() = default;
    virtual void finish(SchemeResponse response) = 0;
};

// Answers one call from the page exactly once, from any thread. Dropped
// without an answer it rejects with "command ended without an answer".
class PageReply {
public:
    virtual ~PageReply() = default;
    virtual void resolve(std::string json_text) = 0;
    virtual void reject(std::string error_text) = 0;
};

// Handles one custom-scheme request; answers through the responder, now or
// later. Main thread.
using SchemeHandler =
    std::function<void(SchemeRequest request, std::unique_ptr<SchemeResponder> responder)>;

// Handles one call of a program command from the app's own page: the name as
// sent and the JSON object of arguments. Main thread.
using InvokeHandler =
    std::function<void(std::string name, std::string args_json, std::unique_ptr<PageReply> reply)>;

struct WindowSpec {
    std::string title;
    int width = 1280;
    int height = 800;
    int min_width = 960;
    int min_height = 600;
    bool decorated = false;
    // PNG files of the window's icon, any sizes.
    std::vector<std::string_view> icon_pngs;
};

struct SignInHint {
    std::string server;
    std::optional<std::string> username;
};

struct WebViewSpec {
    // The application's identity for the toolkit (program class, name).
    std::string app_id;
    std::string app_name;
    std::string version;
    // The app's own scheme; its origin "<scheme>://localhost" keys the page's
    // local storage, so it never changes.
    std::string app_scheme;
    std::string start_path = "/index.html";
    // Sent with every response of the app's own scheme.
    std::string content_security_policy;
    // Serves the app's own scheme, synchronously.
    std::function<SchemeResponse(const SchemeRequest&)> serve_page;
    // Further schemes ("art"), answered asynchronously.
    std::map<std::string, SchemeHandler> schemes;
    InvokeHandler on_invoke;
    // Called once, on the main thread, when the app's page first calls the
    // host: the window and its page are up.
    std::function<void()> on_page_up;
    // The web view's own storage (local storage, caches); none: nothing kept.
    std::optional<std::filesystem::path> data_dir;
    std::optional<std::filesystem::path> cache_dir;
    // WebDriver may drive the window (tests only).
    bool automation = false;
    bool developer_extras = false;
    std::optional<SignInHint> sign_in_hint;
    // Writes one "startup: " line with the time to the page's first paint.
    bool trace_startup = false;
};

class WebViewHost {
public:
    virtual ~WebViewHost() = default;

    // Creates the window "main" with its web view; the page is not loaded yet.
    [[nodiscard]] virtual Result<void> create_main_window(const WindowSpec& spec) = 0;
    // Loads the page, once the window has mapped when it has not yet; calls
    // from it are served from then on.
    virtual void load_page() = 0;
    // Shows the window, leaves the minimised state and focuses it; nothing
    // when the window is gone or the program is quitting.
    virtual void show_main_window() = 0;
    // A text naming the native window for services that want one (the X11
    // window id in hex); nullopt when there is none.
    virtual std::optional<std::string> main_window_token() = 0;

    // Raises an event on the app's page with a JSON payload; dropped when no
    // app page is shown. Any thread.
    virtual void emit(std::string event, std::string payload_json) = 0;
    // Runs the event loop until quit; gives the exit code.
    virtual int run() = 0;
    // Ends the event loop with this code, after the page has had its chance
    // to unload. Any thread; the first code wins.
    virtual void quit(int code) = 0;
    // Ends the processes that run the page, whatever the page is doing; the
    // program calls it as it ends. Main thread.
    virtual void end_page_processes() = 0;
    // The web storage process, which writes the page's local storage and
    // finishes that after this process has ended. Any thread.
    virtual std::vector<int> storage_processes() = 0;
};

// Opens the display and sets up the web context with the WebViewSpec's schemes.
// Fails with the toolkit's reason ("cannot open display") when there is no
// display.
[[nodiscard]] Result<std::unique_ptr<WebViewHost>> create_webview_host(WebViewSpec spec);

} // namespace lumisong::platform
