/*
 * Builds the window host, connects the platform web view's callbacks to the rest of the program
 * and runs the event loop. run_window_app creates the host, its window, the page load and the
 * setup hook in that order, then enters the loop; a step that reports an error ends the start-up.
 * From then on the page's asset and visualiser requests are answered in place, while covers and
 * commands carry an owned responder along to be answered through the small adapters below. The
 * callbacks hold a raw pointer to the host, so it must outlive the web view's use of them.
 */
#include "app/window_host.h"

#include "app/app_state.h"
#include "app/commands/command_table.h"
#include "app/commands/reply.h"
#include "app/page_assets.h"
#include "app/startup_failed.h"
#include "app/viz_frame.h"
#include "art/art_scheme.h"
#include "storage/dirs.h"
#include "update/updater.h"

#include <cassert>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <unistd.h>

namespace lumisong {

namespace {

// Only the exact text "1" switches a flag on; unset, empty, "0" and "true" all leave it off.
bool env_flag(const char* name) {
    const char* value = std::getenv(name);
    return value && std::string_view(value) == "1";
}

// An empty variable counts as unset, so callers need only one test.
std::optional<std::string> env_text(const char* name) {
    const char* value = std::getenv(name);
    if (!value || !*value)
        return std::nullopt;
    return std::string(value);
}

// The dispatcher's responder over the page's reply.
class PageResponder final : public Responder {
public:
    explicit PageResponder(std::unique_ptr<platform::PageReply> reply)
        : m_reply(std::move(reply)) {}
    void resolve(std::string json_text) override { m_reply->resolve(std::move(json_text)); }
    void reject(std::string error_text) override { m_reply->reject(std::move(error_text)); }

private:
    std::unique_ptr<platform::PageReply> m_reply;
};

platform::SchemeResponse serve_page(EmbeddedFiles page, const platform::SchemeRequest& request) {
    // The path alone picks the file; a query on an asset request changes nothing.
    const EmbeddedFile* file = find_page_asset(page, request.path);
    if (!file)
        return platform::empty_response(404);
    platform::SchemeResponse response;
    response.content_type = std::string(page_content_type(file->path));
    response.static_body = file->bytes;
    return response;
}

// The `art` handler's responder over the web view's scheme request; the
// platform carries the answer to the main thread.
class ArtToScheme final : public ArtResponder {
public:
    explicit ArtToScheme(std::unique_ptr<platform::SchemeResponder> responder)
        : m_responder(std::move(responder)) {}
    // The response is taken by value, so its header texts and body are moved into the answer.
    void respond(ArtResponse response) override {
        platform::SchemeResponse answer;
        answer.status = response.status;
        for (auto& [name, value] : response.headers) {
            // The platform's answer keeps the content type in a field of its own, so it is taken
            // out of the header list. The match is on the lower-case spelling.
            if (name == "content-type")
                answer.content_type = std::move(value);
            else
                answer.headers.emplace_back(std::move(name), std::move(value));
        }
        answer.body = std::move(response.body);
        m_responder->finish(std::move(answer));
    }

private:
    std::unique_ptr<platform::SchemeResponder> m_responder;
};

} // namespace

// The constructing thread is recorded as the main thread, and exit() decides by it, so the host
// must be built on the thread that will run the loop.
WindowHost::WindowHost(AppState& state, const AppContext& context)
    : m_state(state), m_context(context), m_main_thread(std::this_thread::get_id()) {}

Result<std::unique_ptr<WindowHost>> WindowHost::create(AppState& state, const AppContext& context) {
    // The constructor is private, which rules out std::make_unique.
    std::unique_ptr<WindowHost> host(new WindowHost(state, context));
    platform::WebViewSpec spec;
    spec.app_id = context.identifier;
    spec.app_name = context.product_name;
    spec.version = context.version;
    spec.app_scheme = context.app_scheme;
    spec.content_security_policy = context.content_security_policy;
    // Handing the unique_ptr to the caller does not move the host itself, so this pointer stays
    // valid for the callbacks after create() returns.
    WindowHost* self = host.get();
    spec.serve_page = [self, page = context.page](const platform::SchemeRequest& request) {
        // Tested before the asset lookup, which would otherwise take the path for a file name.
        if (request.path == viz_frame_path)
            return serve_viz_frame(self->m_state.player, request);
        return serve_page(page, request);
    };
    // The responder's ownership travels with the request, so the answer may come after this
    // callback has returned.
    spec.schemes["art"] = [self](platform::SchemeRequest request,
                                 std::unique_ptr<platform::SchemeResponder> responder) {
        spawn_art_request(self->runtime(), self->m_state.client, std::move(request.uri),
                          std::make_unique<ArtToScheme>(std::move(responder)));
    };
    // Started by an update: it takes the old program's place only now, so
    // one whose window or page cannot come up leaves the old one there.
    spec.on_page_up = [] {
        if (auto placed = platform::place_started_update(); !placed)
            startup_failed(placed.error().text);
    };
    spec.on_invoke = [self](std::string name, std::string args_json,
                            std::unique_ptr<platform::PageReply> reply) {
        self->invoke(std::move(name), std::move(args_json), std::move(reply));
    };
    // The web view's storage lives beside the app's own, in folders of its
    // own, so the track cache's budget never counts it.
    if (auto data = platform::app_data_dir(); data) {
        // Both folders are set or neither: if one cannot be found, the spec keeps its defaults for
        // both.
        if (auto cache = platform::app_cache_dir(); cache) {
            spec.data_dir = *data / "webkit";
            spec.cache_dir = *cache / "webkit";
        }
    }
    spec.automation = env_flag("LUMISONG_AUTOMATION");
#ifndef NDEBUG
    spec.developer_extras = true;
#endif
    // The user name is read only when a server is given, and may be absent from the hint.
    if (auto server = env_text("LUMISONG_SIGN_IN_SERVER"))
        spec.sign_in_hint = platform::SignInHint{*server, env_text("LUMISONG_SIGN_IN_USER")};
    spec.trace_startup = env_flag("LUMISONG_TRACE_STARTUP");

    auto view = platform::create_webview_host(std::move(spec));
    if (!view)
        return tl::unexpected(view.error());
    // Set only on success, so every host that create() returns has its view; the forwarding
    // methods below use it unchecked.
    host->m_view = std::move(*view);
    return host;
}

Result<void> WindowHost::create_main_window() {
    return m_view->create_main_window(m_context.window);
}

void WindowHost::load_page() {
    m_view->load_page();
}

int WindowHost::run() {
    return m_view->run();
}

void WindowHost::invoke(std::string name, std::string args_json,
                        std::unique_ptr<platform::PageReply> reply) {
    // Parses without exceptions: malformed text gives a discarded value, which becomes an empty
    // object. The command then runs as if called with no arguments.
    auto args = json::Value::parse(args_json, nullptr, false);
    if (args.is_discarded())
        args = json::Value::object();
    Invocation invocation{std::move(name), std::move(args),
                          Reply(std::make_unique<PageResponder>(std::move(reply)))};
    // A false result means no command has that name. The reply is then still held here and must be
    // rejected, or the page's call would stay unanswered. The name was moved into the invocation,
    // so it is read from there. The media pointer is null until manage_media has run.
    if (!dispatch_command(CommandContext{m_state, *this, m_media.get()}, invocation))
        invocation.reply.reject(command_not_found(invocation.name));
}

asio::any_io_executor WindowHost::runtime() {
    return m_runtime.executor();
}

void WindowHost::emit(const std::string& event, const std::string& payload_json) {
    m_view->emit(event, payload_json);
}

void WindowHost::exit(int code) {
    // Asking the loop to quit and then waiting would hang on this thread, because the loop needs
    // this very thread to go on.
    if (std::this_thread::get_id() == m_main_thread) {
        // The loop cannot run on while this call waits: end at once.
        m_view->end_page_processes();
        // _exit skips the C library's own clean-up, so buffered output would be lost without these
        // flushes.
        std::fflush(stdout);
        std::fflush(stderr);
        ::_exit(code);
    }
    m_view->quit(code);
    // The main loop ends the process; another thread waits for it here.
    for (;;)
        std::this_thread::sleep_for(std::chrono::hours(1));
}

std::vector<int> WindowHost::storage_processes() {
    return m_view->storage_processes();
}

std::optional<std::string> WindowHost::main_window_token() {
    return m_view->main_window_token();
}

void WindowHost::manage_media(std::unique_ptr<MediaHandle> media) {
    // Commands are given this handle as a raw pointer, so it is set once and not replaced while
    // they may use it.
    assert(!m_media && "the media handle is managed twice");
    m_media = std::move(media);
}

Result<void> WindowHost::install_tray(const platform::TraySpec& spec,
                                      std::function<void(const std::string& id)> on_item) {
    auto tray = platform::create_host_tray(spec, std::move(on_item));
    if (!tray)
        return tl::unexpected(tray.error());
    // Kept only once creation has succeeded, and owned by the host from then on; a failed tray
    // leaves the list unchanged.
    m_trays.push_back(std::move(*tray));
    return {};
}

void WindowHost::show_main_window() {
    m_view->show_main_window();
}

void WindowHost::quit(int code) {
    m_view->quit(code);
}

int run_window_app(AppState& state, const AppContext& context) {
    auto created = WindowHost::create(state, context);
    // Relies on startup_failed not returning, since the result is dereferenced straight after.
    if (!created)
        startup_failed("error while running application: " + created.error().text);
    // Never destroyed: see the class comment.
    WindowHost& host = *created->release();
    if (auto window = host.create_main_window(); !window)
        startup_failed("Failed to setup app: " + window.error().text);
    // Asked for before the hook: the host starts the load as soon as the
    // window has mapped. The page's calls are served from the loop, so none
    // before the hook has returned.
    host.load_page();
    if (auto hook = setup_app(host); !hook)
        startup_failed("Failed to setup app: error encountered during setup hook: " +
                       hook.error().text);
    return host.run();
}

} // namespace lumisong
