// The window host on GTK 3 and WebKitGTK 4.1.
//
// Calls from the page arrive as script messages with replies on the channel
// "lumisong": a JSON text {"cmd": name, "args": {...}}. Each is answered with
// a string envelope (webview_policy.h), because WebKit turns an error reply
// into an Error object and the page wants the plain text.
//
// WebKitGTK offers the message channel to every page in the view, whatever
// its origin, so the host itself keeps the view on the app's origin: it
// refuses every navigation elsewhere and answers calls only while an app page
// is shown.

#include "platform/webview_host.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

#include "platform/webview_policy.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <future>
#include <signal.h>
#include <sstream>
#include <thread>
#include <time.h>
#include <unistd.h>

#include <glib-unix.h>
#include <nlohmann/json.hpp>

namespace lumisong::platform {

namespace {

// Runs the app's page in a WebKit view inside one GTK window and carries calls, resources and
// events between the page and the rest of the program. The host's init sets up GTK, signals, the
// web context and the URI schemes, so it comes before create_main_window, load_page and run.
// Script messages go through handle_message to a host operation or to on_invoke, and scheme
// requests go through handle_scheme. Replies, events and quit may come from other threads and pass
// through on_main to reach GTK. Shutdown goes from quit through saving and unloading to end_loop,
// steered by flags that the navigation, message and load handlers also read.
constexpr const char* kChannel = "lumisong";
// Sent by GtkPageReply's destructor, so a handler that drops its reply still settles the page's
// call.
constexpr const char* kNoAnswer = "command ended without an answer";
// Loads of the page after its process ended, at most.
constexpr int kMaxReloads = 3;
// How long the page may take to unload before the process ends anyway.
constexpr unsigned kUnloadTimeoutMs = 1500;
// How long the page may take to save its state when asked before closing.
constexpr unsigned kSaveTimeoutMs = 500;
// Asked of the page before it unloads: WebKit may not run unload handlers.
constexpr const char* kSaveScript = "window.__lumisongSave&&window.__lumisongSave(),null";

// Lets a unique_ptr own one GObject reference; the unref destroys the object just when no one else
// holds a reference.
struct GObjectDeleter {
    void operator()(gpointer object) const { g_object_unref(object); }
};
template <class T> using GObjectPtr = std::unique_ptr<T, GObjectDeleter>;

// Memory from GLib and JavaScriptCore string calls must go back through g_free, not delete.
struct GFreeDeleter {
    void operator()(gpointer memory) const { g_free(memory); }
};
using GCharPtr = std::unique_ptr<char, GFreeDeleter>;

// Tests who owns GLib's default context rather than comparing thread ids. The main loop holds that
// ownership while it runs, so callbacks dispatched from it get true.
bool on_main_thread() {
    return g_main_context_is_owner(g_main_context_default());
}

// Runs `work` on the main thread: now when already there, else from the main
// loop. Work posted after the loop has ended never runs; the process is
// ending then.
template <class F> void on_main(F work) {
    // Running inline keeps the caller's order: when quit is called from a GTK callback, the
    // quitting flag is set before that callback goes on.
    if (on_main_thread()) {
        work();
        return;
    }
    // The work moves to the heap because this call may return before the main loop reaches it. The
    // destroy notify below deletes it, not the callback, so it is freed once after the callback
    // has run.
    auto* task = new F(std::move(work));
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<F*>(data))();
            // Removing the source makes the work run once; G_SOURCE_CONTINUE would repeat it on
            // each turn of the loop.
            return G_SOURCE_REMOVE;
        },
        task, [](gpointer data) { delete static_cast<F*>(data); });
}

// Milliseconds since this process started, from the kernel's start time.
double ms_since_process_start() {
    // The kernel counts the start time in clock ticks since boot, so it is compared with
    // CLOCK_BOOTTIME, which also counts from boot. With 100 ticks a second, a start at tick 500000
    // is 5000000 ms; if the clock then reads 5000.25 s, the result is 250 ms.
    std::ifstream stat("/proc/self/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The process name stands in parentheses and may itself hold spaces or parentheses, so the
    // fields are counted from the last closing one. For "42 (a) b) S 1" that leaves "S 1", whose
    // first word is field 3.
    auto close = text.rfind(')');
    if (close == std::string::npos)
        return -1;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    unsigned long long start_ticks = 0;
    // Field 22 of the file is the start time; fields 3.. follow the name.
    for (int index = 3; index <= 22 && fields >> field; ++index) {
        if (index == 22)
            start_ticks = std::stoull(field);
    }
    timespec now{};
    clock_gettime(CLOCK_BOOTTIME, &now);
    double now_ms = now.tv_sec * 1000.0 + now.tv_nsec / 1e6;
    return now_ms - start_ticks * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

class GtkWebViewHost;

// Whether bubblewrap can make the namespaces WebKit's sandbox needs here
// (containers may forbid them; a page that cannot start is worse than one
// without the sandbox).
bool sandbox_available() {
    // A trial run with a harmless command: the whole root is mounted read-only so that /bin/true
    // can be found, and new pid, ipc, uts and net namespaces are requested. If the machine forbids
    // one of them, bwrap exits with an error.
    const char* argv[] = {"bwrap",
                          "--ro-bind",
                          "/",
                          "/",
                          "--unshare-pid",
                          "--unshare-ipc",
                          "--unshare-uts",
                          "--unshare-net",
                          "--die-with-parent",
                          "/bin/true",
                          nullptr};
    int status = 0;
    // A false return here means bwrap could not be started at all, for instance because it is not
    // installed. A bwrap that started but failed is caught by the exit status check below. Both
    // count as no sandbox.
    if (!g_spawn_sync(nullptr, const_cast<char**>(argv), nullptr,
                      static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL |
                                               G_SPAWN_STDERR_TO_DEV_NULL),
                      nullptr, nullptr, nullptr, nullptr, &status, nullptr))
        return false;
    return g_spawn_check_wait_status(status, nullptr);
}

// A call from the page: the retained WebKit reply, answered once on the main
// thread with an envelope string. The string is made in the context of the
// message's own value: a JavaScriptCore context of our own, made in this
// process before the page loads, stops the web view from loading at all.
class GtkPageReply final : public PageReply {
public:
    // Takes its own references to the reply and the context, because both must outlive the signal
    // handler that delivered them when the answer comes later. The references are given up in
    // send.
    GtkPageReply(WebKitScriptMessageReply* reply, JSCContext* context)
        : m_reply(webkit_script_message_reply_ref(reply)),
          m_context(JSC_CONTEXT(g_object_ref(context))) {}
    // An empty m_reply means the call was answered already. Otherwise the page gets a rejection,
    // so its promise does not stay pending when a handler lets the object go.
    ~GtkPageReply() override {
        if (m_reply)
            send(rejected_envelope(kNoAnswer));
    }
    void resolve(std::string json_text) override { send(resolved_envelope(json_text)); }
    void reject(std::string error_text) override { send(rejected_envelope(error_text)); }

private:
    // The members are emptied before the work is posted, so a second resolve or reject, or the
    // destructor after either, finds no reply and does nothing. Ownership of both references
    // passes to the lambda, which releases them on the main thread after answering.
    void send(std::string envelope) {
        WebKitScriptMessageReply* reply = std::exchange(m_reply, nullptr);
        if (!reply)
            return;
        JSCContext* context = std::exchange(m_context, nullptr);
        on_main([reply, context, envelope = std::move(envelope)] {
            // The envelope is passed with its length instead of as a C string, so its end does not
            // depend on a terminating zero. WebKit has its value before the local references below
            // are dropped.
            GBytes* bytes = g_bytes_new(envelope.data(), envelope.size());
            JSCValue* value = jsc_value_new_string_from_bytes(context, bytes);
            webkit_script_message_reply_return_value(reply, value);
            g_object_unref(value);
            g_bytes_unref(bytes);
            webkit_script_message_reply_unref(reply);
            g_object_unref(context);
        });
    }
    WebKitScriptMessageReply* m_reply;
    JSCContext* m_context;
};

// Turns a SchemeResponse into WebKit's own response object and finishes the request with it.
// Callers must be on the main thread and must finish a request once.
void finish_scheme_request(WebKitURISchemeRequest* request, SchemeResponse response) {
    // A non-null static_body is served without a copy, so its memory must stay valid for as long
    // as WebKit reads it, in practice static data. A body held in the string is copied, since the
    // response dies when this function returns. A static body with a pointer but zero length still
    // wins over the string.
    GBytes* bytes =
        response.static_body.data()
            ? g_bytes_new_static(response.static_body.data(), response.static_body.size())
            : g_bytes_new(response.body.data(), response.body.size());
    gsize length = g_bytes_get_size(bytes);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    // The stream holds its own reference to the bytes, so this one can go at once; the same holds
    // for the stream and the answer further down.
    g_bytes_unref(bytes);
    WebKitURISchemeResponse* answer =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(length));
    g_object_unref(stream);
    webkit_uri_scheme_response_set_status(answer, static_cast<guint>(response.status), nullptr);
    if (!response.content_type.empty())
        webkit_uri_scheme_response_set_content_type(answer, response.content_type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    // Appending, not replacing, keeps several headers of the same name as separate entries.
    for (const auto& [name, value] : response.headers)
        soup_message_headers_append(headers, name.c_str(), value.c_str());
    webkit_uri_scheme_response_set_http_headers(answer, headers); // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, answer);
    g_object_unref(answer);
}

// One request of an asynchronous scheme, answered once on the main thread.
class GtkSchemeResponder final : public SchemeResponder {
public:
    // Holds a reference to the request, because the handler may answer long after the scheme
    // callback has returned.
    explicit GtkSchemeResponder(WebKitURISchemeRequest* request)
        : m_request(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request))) {}
    // A handler that drops the responder unanswered gives the page a 500 instead of a request that
    // hangs.
    ~GtkSchemeResponder() override {
        if (m_request)
            finish(empty_response(500));
    }
    void finish(SchemeResponse response) override {
        // Taking the pointer out first makes later calls do nothing, and leaves the destructor
        // nothing to answer. The lambda then owns the reference and releases it on the main
        // thread.
        WebKitURISchemeRequest* request = std::exchange(m_request, nullptr);
        if (!request)
            return;
        // The lambda is mutable so that the body can be moved out of it rather than copied a
        // second time.
        on_main([request, response = std::move(response)]() mutable {
            finish_scheme_request(request, std::move(response));
            g_object_unref(request);
        });
    }

private:
    WebKitURISchemeRequest* m_request;
};

SchemeRequest scheme_request_of(WebKitURISchemeRequest* request) {
    SchemeRequest out;
    if (const char* path = webkit_uri_scheme_request_get_path(request))
        out.path = path;
    const char* whole = webkit_uri_scheme_request_get_uri(request);
    out.uri = whole ? whole : "";
    // This view points into out.uri, so that string must not change until the query has been
    // copied out.
    std::string_view uri = out.uri;
    if (auto hash = uri.find('#'); hash != std::string_view::npos)
        uri = uri.substr(0, hash);
    if (auto question = uri.find('?'); question != std::string_view::npos)
        out.query = std::string(uri.substr(question + 1));
    return out;
}

// There is no default case, so a compiler that checks switches can warn when an edge is added to
// the enum. The return after the switch covers values outside it.
GdkWindowEdge gdk_edge(WindowEdge edge) {
    switch (edge) {
    case WindowEdge::North:
        return GDK_WINDOW_EDGE_NORTH;
    case WindowEdge::South:
        return GDK_WINDOW_EDGE_SOUTH;
    case WindowEdge::East:
        return GDK_WINDOW_EDGE_EAST;
    case WindowEdge::West:
        return GDK_WINDOW_EDGE_WEST;
    case WindowEdge::NorthEast:
        return GDK_WINDOW_EDGE_NORTH_EAST;
    case WindowEdge::NorthWest:
        return GDK_WINDOW_EDGE_NORTH_WEST;
    case WindowEdge::SouthEast:
        return GDK_WINDOW_EDGE_SOUTH_EAST;
    case WindowEdge::SouthWest:
        return GDK_WINDOW_EDGE_SOUTH_WEST;
    }
    return GDK_WINDOW_EDGE_SOUTH_EAST;
}

// Gives a JSON string literal with its quotes, for use as a reply or inside a script. The text a"b
// becomes "a\"b", so a quote in the text cannot end the literal early.
std::string json_quoted(std::string_view text) {
    return nlohmann::json(std::string(text)).dump();
}

// Builds the one wording used for bad arguments. With key "edge", command "x" and detail "bad" it
// gives: invalid args `edge` for command `x`: bad.
std::string invalid_args(std::string_view key, std::string_view command, std::string_view detail) {
    return "invalid args `" + std::string(key) + "` for command `" + std::string(command) +
           "`: " + std::string(detail);
}

// A required text argument of a host operation.
Result<std::string> text_argument(const nlohmann::json& args, std::string_view command,
                                  const char* key) {
    // The arguments come from the page and may be any JSON value, so the key is looked up just
    // when they are an object. A missing key and a wrong type give different messages; a null
    // value counts as a wrong type, while an empty string is accepted.
    auto it = args.is_object() ? args.find(key) : args.end();
    if (!args.is_object() || it == args.end())
        return fail(invalid_args(
            key, command, "command " + std::string(command) + " missing required key " + key));
    if (!it->is_string())
        return fail(invalid_args(
            key, command, "invalid type: " + std::string(it->type_name()) + ", expected a string"));
    return it->get<std::string>();
}

// Owner: start-up, for the life of the process. Main thread, except emit and
// quit.
class GtkWebViewHost final : public WebViewHost {
public:
    explicit GtkWebViewHost(WebViewSpec spec) : m_spec(std::move(spec)) {}

    Result<void> init();

    Result<void> create_main_window(const WindowSpec& spec) override;
    void load_page() override;
    void show_main_window() override;
    std::optional<std::string> main_window_token() override;
    void emit(std::string event, std::string payload_json) override;
    int run() override;
    void quit(int code) override;

private:
    // The user data of one registered scheme. WebKit's callback takes a single pointer, so the
    // host and the scheme name travel together.
    struct SchemeBinding {
        GtkWebViewHost* host;
        std::string scheme;
    };
    // The latest button press in the view, with root coordinates and server time. GTK needs these
    // to begin a window drag, but the page's request to drag arrives later as a message that
    // carries none of them.
    struct Press {
        guint button = 0;
        double x_root = 0;
        double y_root = 0;
        guint32 time = 0;
    };

    // The gate for calls, events, outgoing links and saving at shutdown: each of them is dropped,
    // refused or skipped when the view shows something other than an app page.
    bool showing_app_page() const;
    void handle_message(JSCValue* value, WebKitScriptMessageReply* reply);
    void handle_host_operation(HostOperation operation, const std::string& name,
                               const nlohmann::json& args, std::unique_ptr<PageReply> reply);
    void handle_scheme(const std::string& scheme, WebKitURISchemeRequest* request);
    bool decide_policy(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type);
    // The reply may be null, which is how a followed link is opened: there is then nobody to tell
    // about success or failure.
    void open_externally(const std::string& uri, std::unique_ptr<PageReply> reply);
    // Needs a live window; callers test the window pointer first.
    bool pointer_button_down() const;
    void begin_shutdown();
    void unload_page();
    void end_loop();

    static gboolean on_message(WebKitUserContentManager*, JSCValue* value,
                               WebKitScriptMessageReply* reply, gpointer self);
    static void on_scheme(WebKitURISchemeRequest* request, gpointer binding);
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                     WebKitPolicyDecisionType type, gpointer self);
    static gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer self);
    static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
    static void on_destroy(GtkWidget*, gpointer self);
    static void on_view_close(WebKitWebView*, gpointer self);
    static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
    static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                          gpointer self);
    static gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest* request,
                                          gpointer);
    static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session,
                                      gpointer self);
    static WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer self);

    WebViewSpec m_spec;
    // Held through pointers because WebKit keeps the address of each binding, and the bindings
    // must not move when the vector grows.
    std::vector<std::unique_ptr<SchemeBinding>> m_bindings;
    GObjectPtr<WebKitWebContext> m_context;
    GtkWidget* m_window = nullptr;   // owned by GTK's toplevel list until destroyed
    WebKitWebView* m_view = nullptr; // owned by m_window
    GMainLoop* m_loop = nullptr;
    Press m_last_press;
    // Started in init and read in create_main_window. Reading it with get empties it, so the
    // answer can be taken once.
    std::future<bool> m_sandbox_check;
    // Reloads after the page's process ended; a page that keeps crashing
    // stops being reloaded.
    int m_reloads = 0;
    // Set by the page's first Painted call; it keeps the startup trace from reporting a paint
    // twice, or a load after the paint.
    bool m_painted = false;
    // Set on the main thread only.
    bool m_quitting = false;
    // Set when the page is asked to save. From then on its calls are refused and about:blank
    // becomes the one address the view may go to.
    bool m_unloading = false;
    // The save callback and the save timer both lead to unload_page; this lets whichever comes
    // first do the work.
    bool m_page_unload_started = false;
    // Also read by run, so a shutdown that finished before the loop started makes run return at
    // once.
    bool m_loop_ended = false;
    // Written by the first quit, or by on_destroy when no quit came before it; later requests do
    // not change it.
    int m_exit_code = 0;
};

Result<void> GtkWebViewHost::init() {
    // WebKit opens a remote-inspector port when these are set; only a test
    // run that asked for automation may have one.
    if (!m_spec.automation) {
        // Done before any web context exists, so that WebKit cannot have read the variables yet.
        g_unsetenv("WEBKIT_INSPECTOR_SERVER");
        g_unsetenv("WEBKIT_INSPECTOR_HTTP_SERVER");
    }
    // Comes before GTK starts, because GTK takes the name that window managers see for the
    // program's windows from the program name.
    g_set_prgname(m_spec.app_id.c_str());
    g_set_application_name(m_spec.app_name.c_str());
    // Unlike gtk_init, this returns on failure instead of ending the process, so the caller can
    // report the error. With DISPLAY set to ":5" the text is "cannot open display: :5"; with it
    // unset or empty the suffix is left out.
    if (!gtk_init_check(nullptr, nullptr)) {
        const char* display = std::getenv("DISPLAY");
        return fail(std::string("cannot open display") +
                    (display && *display ? std::string(": ") + display : ""));
    }
    m_loop = g_main_loop_new(nullptr, FALSE);
    // An interrupt or a termination request ends the program as closing the
    // window does, so the page still saves.
    for (int signal : {SIGINT, SIGTERM}) {
        // GLib calls this from the main loop, not inside the signal handler, so quit may use GTK
        // and allocate memory here.
        g_unix_signal_add(
            signal,
            [](gpointer self) -> gboolean {
                static_cast<GtkWebViewHost*>(self)->quit(0);
                // The handler stays installed, so a second signal during shutdown does not fall
                // back to killing the process; quit ignores it because it is already quitting.
                return G_SOURCE_CONTINUE;
            },
            this);
    }

    // Stored site data needs both directories. If either is missing the manager is ephemeral, and
    // the page's storage lasts no longer than the process.
    WebKitWebsiteDataManager* data = nullptr;
    if (m_spec.data_dir && m_spec.cache_dir) {
        data = webkit_website_data_manager_new("base-data-directory", m_spec.data_dir->c_str(),
                                               "base-cache-directory", m_spec.cache_dir->c_str(),
                                               nullptr);
    } else {
        data = webkit_website_data_manager_new_ephemeral();
    }
    m_context.reset(webkit_web_context_new_with_website_data_manager(data));
    // The context holds its own reference to the manager, so this one is no longer needed.
    g_object_unref(data);
    WebKitWebContext* context = m_context.get();
    // The page runs in bubblewrap's sandbox when this machine can make one;
    // the check runs while the window is built.
    m_sandbox_check = std::async(std::launch::async, &sandbox_available);

    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    // Registers one scheme for this context. It has to happen before load_page, since the first
    // page itself is served through the app scheme.
    auto bind = [&](const std::string& scheme) {
        m_bindings.push_back(std::make_unique<SchemeBinding>(SchemeBinding{this, scheme}));
        webkit_web_context_register_uri_scheme(context, scheme.c_str(), &GtkWebViewHost::on_scheme,
                                               m_bindings.back().get(), nullptr);
        // Secure, so the page is a secure context and its images are not
        // mixed content. Not "local": that would make the page's origin
        // opaque, and its own module script a cross-origin load.
        webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    };
    // The app's own scheme takes the same route as the others; handle_scheme tells them apart by
    // name.
    bind(m_spec.app_scheme);
    for (const auto& [scheme, handler] : m_spec.schemes)
        bind(scheme);

    if (m_spec.automation) {
        // Both the permission and the signal handler are in place before the view is made, which
        // on_automation_create_view later hands to the session.
        webkit_web_context_set_automation_allowed(context, TRUE);
        g_signal_connect(context, "automation-started",
                         G_CALLBACK(&GtkWebViewHost::on_automation_started), this);
    }
    return {};
}

Result<void> GtkWebViewHost::create_main_window(const WindowSpec& spec) {
    GList* icons = nullptr;
    // A picture that cannot be decoded is skipped and the others are still used; a missing icon
    // does not stop the window from being made.
    for (auto png : spec.icon_pngs) {
        GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
        if (!loader)
            continue;
        if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()), png.size(),
                                    nullptr) &&
            gdk_pixbuf_loader_close(loader, nullptr)) {
            // The loader owns the pixbuf, so the list takes its own reference before the loader is
            // released below.
            if (GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader))
                icons = g_list_append(icons, g_object_ref(pixbuf));
        } else {
            gdk_pixbuf_loader_close(loader, nullptr);
        }
        g_object_unref(loader);
    }
    if (icons) {
        // GTK keeps its own references to the icons, which is why the list and its references are
        // freed right after.
        gtk_window_set_default_icon_list(icons);
        g_list_free_full(icons, g_object_unref);
    }

    m_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    if (!m_window)
        return fail("failed to create window `main`");
    gtk_window_set_title(GTK_WINDOW(m_window), spec.title.c_str());
    // The window's label, for window managers that remember windows by role.
    gtk_window_set_role(GTK_WINDOW(m_window), "main");
    gtk_window_set_default_size(GTK_WINDOW(m_window), spec.width, spec.height);
    // The mask passed with these hints names the minimum size alone, so the zeroed fields for
    // other limits have no effect.
    GdkGeometry hints{};
    hints.min_width = spec.min_width;
    hints.min_height = spec.min_height;
    gtk_window_set_geometry_hints(GTK_WINDOW(m_window), nullptr, &hints, GDK_HINT_MIN_SIZE);
    gtk_window_set_decorated(GTK_WINDOW(m_window), spec.decorated ? TRUE : FALSE);
    g_signal_connect(m_window, "delete-event", G_CALLBACK(&GtkWebViewHost::on_delete), this);
    g_signal_connect(m_window, "destroy", G_CALLBACK(&GtkWebViewHost::on_destroy), this);

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    // Connected before the channel is registered, so no message can arrive without a receiver. The
    // channel name is the signal's detail, which limits the handler to messages from that channel.
    g_signal_connect(content,
                     (std::string("script-message-with-reply-received::") + kChannel).c_str(),
                     G_CALLBACK(&GtkWebViewHost::on_message), this);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, kChannel,
                                                                           nullptr);

    WebKitSettings* settings = webkit_settings_new();
    // Switches off features a page could otherwise use, such as media, WebRTC, modal dialogs and
    // scripted windows. Developer tools and console output follow the same spec flag. The closing
    // nullptr ends the argument list and must stay last.
    g_object_set(
        settings, "enable-developer-extras", m_spec.developer_extras ? TRUE : FALSE,
        "javascript-can-open-windows-automatically", FALSE, "allow-file-access-from-file-urls",
        FALSE, "allow-universal-access-from-file-urls", FALSE, "allow-modal-dialogs", FALSE,
        "enable-media", FALSE, "enable-mediasource", FALSE, "enable-encrypted-media", FALSE,
        "enable-webrtc", FALSE, "enable-back-forward-navigation-gestures", FALSE,
        "enable-write-console-messages-to-stdout", m_spec.developer_extras ? TRUE : FALSE, nullptr);

    // Decided before the first web process starts, which the view does.
    bool sandbox = m_sandbox_check.valid() && m_sandbox_check.get();
    // Taking the result above waits for the trial run if it is still going, so a slow bwrap delays
    // the window at this point.
    webkit_web_context_set_sandbox_enabled(m_context.get(), sandbox ? TRUE : FALSE);
    if (!sandbox) {
        std::fputs(
            "webview: no sandbox for the page here (bubblewrap cannot run); running without it\n",
            stderr);
    }
    // The context, content manager and automation flag can be set just while the view is being
    // constructed, hence g_object_new with properties instead of setters afterwards.
    m_view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", m_context.get(),
                                          "user-content-manager", content, "settings", settings,
                                          "is-controlled-by-automation",
                                          m_spec.automation ? TRUE : FALSE, nullptr));
    // The view holds its own references to the settings and the content manager.
    g_object_unref(settings);
    g_object_unref(content);
    g_signal_connect(m_view, "decide-policy", G_CALLBACK(&GtkWebViewHost::on_decide_policy), this);
    g_signal_connect(m_view, "button-press-event", G_CALLBACK(&GtkWebViewHost::on_button_press),
                     this);
    g_signal_connect(m_view, "close", G_CALLBACK(&GtkWebViewHost::on_view_close), this);
    g_signal_connect(m_view, "load-changed", G_CALLBACK(&GtkWebViewHost::on_load_changed), this);
    g_signal_connect(m_view, "web-process-terminated",
                     G_CALLBACK(&GtkWebViewHost::on_web_process_terminated), this);
    g_signal_connect(m_view, "permission-request",
                     G_CALLBACK(&GtkWebViewHost::on_permission_request), this);

    // The window takes ownership of the view here, so destroying the window destroys the view too;
    // on_destroy clears both pointers for that reason.
    gtk_container_add(GTK_CONTAINER(m_window), GTK_WIDGET(m_view));
    if (m_spec.trace_startup) {
        g_signal_connect(m_window, "map-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer) {
                             std::fprintf(stderr, "startup: window mapped after %.0f ms\n",
                                          ms_since_process_start());
                             // FALSE lets GTK's other handlers see the event as well.
                             return FALSE;
                         }),
                         nullptr);
    }
    // The window appears before a page is loaded; load_page is a separate step for the caller.
    gtk_widget_show_all(m_window);
    return {};
}

// Used for the first load and again after the page's process has ended. Without a view it does
// nothing.
void GtkWebViewHost::load_page() {
    if (!m_view)
        return;
    std::string uri = m_spec.app_scheme + "://localhost" + m_spec.start_path;
    webkit_web_view_load_uri(m_view, uri.c_str());
}

void GtkWebViewHost::show_main_window() {
    if (!m_window)
        return;
    // Three steps for three states: show undoes hiding, deiconify undoes minimizing, and present
    // raises the window and asks for focus. The time of the current event lets the window manager
    // see that the user caused it.
    gtk_widget_show(m_window);
    gtk_window_deiconify(GTK_WINDOW(m_window));
    gtk_window_present_with_time(GTK_WINDOW(m_window), gtk_get_current_event_time());
}

// Empty until the window exists and has been realized. On X11 the token is the window id in
// hexadecimal: 44040199 becomes "0x2a00007". Elsewhere it is a fixed word that says no more than
// that a window exists.
std::optional<std::string> GtkWebViewHost::main_window_token() {
    if (!m_window)
        return std::nullopt;
    GdkWindow* window = gtk_widget_get_window(m_window);
    if (!window)
        return std::nullopt;
#ifdef GDK_WINDOWING_X11
    if (GDK_IS_X11_WINDOW(window)) {
        // Large enough for "0x", the 16 digits of a 64-bit id and the terminating zero, 19
        // characters in all.
        char text[32];
        std::snprintf(text, sizeof text, "0x%lx",
                      static_cast<unsigned long>(gdk_x11_window_get_xid(window)));
        return std::string(text);
    }
#endif
    // Wayland gives clients no global window names; the window exists, though.
    return std::string("window");
}

bool GtkWebViewHost::showing_app_page() const {
    if (!m_view)
        return false;
    // The address is null until something has been loaded, which counts as not showing the app.
    const char* uri = webkit_web_view_get_uri(m_view);
    return uri && is_app_uri(uri, m_spec.app_scheme);
}

void GtkWebViewHost::emit(std::string event, std::string payload_json) {
    // Parsed without exceptions; text that is not valid JSON drops the event. The payload is then
    // written out again from the parsed value, so what enters the script is one complete JSON
    // value. This part runs on the calling thread.
    auto payload = nlohmann::json::parse(payload_json, nullptr, false);
    if (payload.is_discarded())
        return;
    // Event "tick" with payload {"n":1} becomes
    // window.__lumisongEvent&&window.__lumisongEvent("tick",{"n":1}). The test before the call
    // makes the script do nothing on a page that has not installed the function yet.
    std::string script = "window.__lumisongEvent&&window.__lumisongEvent(" + json_quoted(event) +
                         "," + payload.dump() + ")";
    on_main([this, script = std::move(script)] {
        // Checked at delivery and not in emit, because the page may change or quitting may begin
        // while the work waits in the loop. An event that fails the test is dropped, not kept for
        // later.
        if (!showing_app_page() || m_quitting)
            return;
        webkit_web_view_evaluate_javascript(m_view, script.c_str(),
                                            static_cast<gssize>(script.size()), nullptr, nullptr,
                                            nullptr, nullptr, nullptr);
    });
}

int GtkWebViewHost::run() {
    // Quitting a GLib loop that is not running yet has no lasting effect, so starting it after
    // end_loop would wait forever; the flag prevents that.
    if (!m_loop_ended)
        g_main_loop_run(m_loop);
    return m_exit_code;
}

void GtkWebViewHost::quit(int code) {
    on_main([this, code] {
        // The first request wins: after quit(0), a quit(3) changes neither the exit code nor the
        // running shutdown.
        if (m_quitting)
            return;
        m_quitting = true;
        m_exit_code = code;
        begin_shutdown();
    });
}

// Hides the window at once, asks the page to save its state (waiting at most
// kSaveTimeoutMs), then lets it unload by showing an empty document, and ends
// the loop when that has loaded or the time is up.
void GtkWebViewHost::begin_shutdown() {
    if (m_window)
        gtk_widget_hide(m_window);
    // With no app page there is no state to save, so the loop can end without the waiting steps.
    if (!showing_app_page()) {
        end_loop();
        return;
    }
    // Set before the script runs, so calls the page makes while saving are already refused by
    // handle_message.
    m_unloading = true;
    webkit_web_view_evaluate_javascript(
        m_view, kSaveScript, -1, nullptr, nullptr, nullptr,
        [](GObject* view, GAsyncResult* result, gpointer self) {
            GError* error = nullptr;
            // The result has no use, but finishing the call is what yields the value or the error
            // that must be freed. Success and failure both go on to unload, since a failed save
            // must not stop the exit.
            if (JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view),
                                                                             result, &error))
                g_object_unref(value);
            if (error)
                g_error_free(error);
            static_cast<GtkWebViewHost*>(self)->unload_page();
        },
        this);
    // This timer is not cancelled when the save ends early. After a save of 40 ms the page unloads
    // at once, and the timer finds the work done at 500 ms. If the script hangs, unloading starts
    // at 500 ms and the loop ends by about 2000 ms.
    g_timeout_add(
        kSaveTimeoutMs,
        [](gpointer self) -> gboolean {
            static_cast<GtkWebViewHost*>(self)->unload_page();
            return G_SOURCE_REMOVE;
        },
        this);
}

void GtkWebViewHost::unload_page() {
    if (m_page_unload_started || m_loop_ended)
        return;
    m_page_unload_started = true;
    // The window, and the view with it, may have been destroyed while the save was pending.
    if (!m_view) {
        end_loop();
        return;
    }
    // Leaving the page lets it run its unload handlers. decide_policy lets this address through
    // because m_unloading is set, and on_load_changed ends the loop when it has finished; the
    // timer below covers a page that holds the load up.
    webkit_web_view_load_uri(m_view, "about:blank");
    g_timeout_add(
        kUnloadTimeoutMs,
        [](gpointer self) -> gboolean {
            static_cast<GtkWebViewHost*>(self)->end_loop();
            return G_SOURCE_REMOVE;
        },
        this);
}

void GtkWebViewHost::end_loop() {
    if (m_loop_ended)
        return;
    // Set before the quit call, so the remaining timers and callbacks that reach this function or
    // unload_page return early.
    m_loop_ended = true;
    g_main_loop_quit(m_loop);
}

gboolean GtkWebViewHost::on_message(WebKitUserContentManager*, JSCValue* value,
                                    WebKitScriptMessageReply* reply, gpointer self) {
    static_cast<GtkWebViewHost*>(self)->handle_message(value, reply);
    // TRUE tells WebKit that the message is handled; the answer itself may follow later through
    // the retained reply.
    return TRUE;
}

void GtkWebViewHost::handle_message(JSCValue* value, WebKitScriptMessageReply* webkit_reply) {
    // Made before anything is checked, so each way out of this function answers the page, if only
    // through the destructor.
    auto reply = std::make_unique<GtkPageReply>(webkit_reply, jsc_value_get_context(value));
    nlohmann::json message;
    if (jsc_value_is_string(value)) {
        GCharPtr text(jsc_value_to_string(value));
        message = nlohmann::json::parse(text.get(), nullptr, false);
    }
    // A message that was not a string leaves the JSON null and one that failed to parse is
    // discarded; neither is an object, so both end here with the malformed ones.
    if (!message.is_object() || !message.contains("cmd") || !message["cmd"].is_string()) {
        reply->reject("invalid message from the page");
        return;
    }
    std::string name = message["cmd"].get<std::string>();
    // A call without arguments is treated as one with an empty object.
    nlohmann::json args = message.contains("args") ? message["args"] : nlohmann::json::object();
    // Only the app's own pages may call anything.
    if (!showing_app_page() || m_unloading) {
        reply->reject(not_allowed_by_acl(name));
        return;
    }
    HostOperation operation = host_operation(name);
    // Commands the host does not know go to on_invoke with their arguments as JSON text. It takes
    // over the reply and may answer later. If no handler is set, the reply is destroyed on return
    // and the page gets kNoAnswer.
    if (operation == HostOperation::NotHost) {
        if (m_spec.on_invoke)
            m_spec.on_invoke(std::move(name), args.dump(), std::move(reply));
        return;
    }
    handle_host_operation(operation, name, args, std::move(reply));
}

void GtkWebViewHost::handle_host_operation(HostOperation operation, const std::string& name,
                                           const nlohmann::json& args,
                                           std::unique_ptr<PageReply> reply) {
    // May be null after the window is destroyed. The window operations then do nothing but still
    // succeed.
    GtkWindow* window = m_window ? GTK_WINDOW(m_window) : nullptr;
    switch (operation) {
    case HostOperation::NotHost:
        // handle_message has already sent these to on_invoke.
        return;
    case HostOperation::Minimize:
        if (window)
            gtk_window_iconify(window);
        // The reply must be JSON text, so an operation without a result answers with the text
        // null.
        reply->resolve("null");
        return;
    case HostOperation::ToggleMaximize:
        if (window) {
            if (gtk_window_is_maximized(window))
                gtk_window_unmaximize(window);
            else
                gtk_window_maximize(window);
        }
        reply->resolve("null");
        return;
    case HostOperation::Close:
        // Answered before closing, because closing leads through on_delete to quit and the page
        // may be gone soon after.
        reply->resolve("null");
        if (window)
            gtk_window_close(window);
        return;
    case HostOperation::StartDragging:
        // Only while the press that asked for it still holds the button:
        // a move started after the release would stick to the pointer.
        if (window && m_last_press.button == 1 && pointer_button_down()) {
            // Uses the position and time of the original press, not the current ones, so the
            // window keeps its place under the pointer and the window manager can match the drag
            // to that press.
            gtk_window_begin_move_drag(window, 1, static_cast<gint>(m_last_press.x_root),
                                       static_cast<gint>(m_last_press.y_root), m_last_press.time);
        }
        reply->resolve("null");
        return;
    case HostOperation::StartResizeDragging: {
        // The arguments are checked before the button, so a wrong edge is reported even when no
        // drag could start.
        auto edge_name = text_argument(args, name, "edge");
        if (!edge_name) {
            reply->reject(edge_name.error().text);
            return;
        }
        auto edge = window_edge(*edge_name);
        if (!edge) {
            reply->reject(
                invalid_args("edge", name, "unknown window edge " + json_quoted(*edge_name)));
            return;
        }
        if (window && m_last_press.button == 1 && pointer_button_down()) {
            gtk_window_begin_resize_drag(window, gdk_edge(*edge), 1,
                                         static_cast<gint>(m_last_press.x_root),
                                         static_cast<gint>(m_last_press.y_root), m_last_press.time);
        }
        reply->resolve("null");
        return;
    }
    case HostOperation::SetTitle: {
        auto title = text_argument(args, name, "title");
        if (!title) {
            reply->reject(title.error().text);
            return;
        }
        if (window)
            gtk_window_set_title(window, title->c_str());
        reply->resolve("null");
        return;
    }
    case HostOperation::Version:
        // The version is plain text and has to be quoted to become a JSON value.
        reply->resolve(json_quoted(m_spec.version));
        return;
    case HostOperation::SignInHint:
        if (!m_spec.sign_in_hint) {
            reply->resolve("null");
        } else {
            // The username key is present even when unknown: a hint with server "s" alone gives
            // {"server":"s","username":null}. With no hint at all the answer is null.
            nlohmann::json hint = {{"server", m_spec.sign_in_hint->server}, {"username", nullptr}};
            if (m_spec.sign_in_hint->username)
                hint["username"] = *m_spec.sign_in_hint->username;
            reply->resolve(hint.dump());
        }
        return;
    case HostOperation::Painted:
        if (!m_painted && m_spec.trace_startup) {
            std::fprintf(stderr, "startup: page painted after %.0f ms\n", ms_since_process_start());
            std::fflush(stderr);
        }
        m_painted = true;
        reply->resolve("null");
        return;
    case HostOperation::OpenUrl: {
        auto url = text_argument(args, name, "url");
        if (!url) {
            reply->reject(url.error().text);
            return;
        }
        open_externally(*url, std::move(reply));
        return;
    }
    case HostOperation::AutomationEmit: {
        if (!m_spec.automation) {
            // Outside automation this gives the same answer as a command that does not exist.
            reply->reject("Command " + name + " not found");
            return;
        }
        auto event = text_argument(args, name, "event");
        if (!event) {
            reply->reject(event.error().text);
            return;
        }
        // Reading the key is possible here because text_argument has already shown that the
        // arguments are an object. A missing payload becomes JSON null.
        std::string payload = args.contains("payload") ? args["payload"].dump() : "null";
        // From another thread, as the back-end's workers raise events.
        std::thread([this, event = *event, payload] { emit(event, payload); }).detach();
        // The reply does not wait for the event, which travels through on_main on its own.
        reply->resolve("null");
        return;
    }
    case HostOperation::NotAllowed:
        reply->reject(not_allowed_by_acl(name));
        return;
    case HostOperation::NotFound:
        reply->reject("Command " + name + " not found");
        return;
    }
}

void GtkWebViewHost::open_externally(const std::string& uri, std::unique_ptr<PageReply> reply) {
    // Checked here as well as in decide_policy, because the OpenUrl operation comes straight from
    // the page with an address of its choosing.
    if (!may_open_externally(uri)) {
        if (reply)
            reply->reject("not allowed to open this address");
        return;
    }
    GError* error = nullptr;
    // GLib fills the error just when the launch fails, so the branches below free it if it was
    // set, whether or not there is a reply.
    bool opened = g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error);
    if (!reply) {
        if (error)
            g_error_free(error);
        return;
    }
    if (opened) {
        reply->resolve("null");
    } else {
        reply->reject(std::string("failed to open the address: ") +
                      (error ? error->message : "unknown error"));
    }
    if (error)
        g_error_free(error);
}

// The binding tells which scheme was asked for, as one callback serves them all.
void GtkWebViewHost::on_scheme(WebKitURISchemeRequest* request, gpointer binding) {
    auto* bound = static_cast<SchemeBinding*>(binding);
    bound->host->handle_scheme(bound->scheme, request);
}

void GtkWebViewHost::handle_scheme(const std::string& scheme, WebKitURISchemeRequest* request) {
    // Only the app's own view asks; anything else gets nothing.
    if (webkit_uri_scheme_request_get_web_view(request) != m_view) {
        finish_scheme_request(request, empty_response(403));
        return;
    }
    SchemeRequest parsed = scheme_request_of(request);
    if (scheme == m_spec.app_scheme) {
        // The app scheme is answered at once on the main thread, so a slow serve_page holds up the
        // window. Without that function the answer is 404. The policy header is added to whichever
        // response results, the 404 included.
        SchemeResponse response =
            m_spec.serve_page ? m_spec.serve_page(parsed) : empty_response(404);
        if (!m_spec.content_security_policy.empty())
            response.headers.emplace_back("Content-Security-Policy",
                                          m_spec.content_security_policy);
        finish_scheme_request(request, std::move(response));
        return;
    }
    // Other schemes may be answered later and from another thread through the responder.
    auto handler = m_spec.schemes.find(scheme);
    // Created before the handler is looked up, so that a missing or empty handler still leads to
    // an answer.
    auto responder = std::make_unique<GtkSchemeResponder>(request);
    if (handler == m_spec.schemes.end() || !handler->second)
        return; // the responder answers 500 as it goes
    // The handler owns the responder from here and must call finish; letting it go gives a 500.
    handler->second(std::move(parsed), std::move(responder));
}

gboolean GtkWebViewHost::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                          WebKitPolicyDecisionType type, gpointer self) {
    // TRUE tells WebKit that the decision has been made, so its default handling does not run.
    return static_cast<GtkWebViewHost*>(self)->decide_policy(decision, type) ? TRUE : FALSE;
}

bool GtkWebViewHost::decide_policy(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) {
    switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION:
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION: {
        WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
            WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const char* raw = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        std::string uri = raw ? raw : "";
        // Only a plain navigation can be accepted below. A request for a new window falls through
        // and is refused, even for an app address.
        if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
            // During shutdown even app addresses are refused, so the page cannot load itself again
            // in place of the empty document.
            if (is_app_uri(uri, m_spec.app_scheme) && !m_unloading) {
                webkit_policy_decision_use(decision);
                return true;
            }
            if (m_unloading && uri == "about:blank") {
                webkit_policy_decision_use(decision);
                return true;
            }
        }
        // Links the user follows out of the app, and windows the page opens,
        // go to the system browser when their scheme allows it; the view
        // itself never leaves the app.
        bool user_link = webkit_navigation_action_is_user_gesture(action) ||
                         webkit_navigation_action_get_navigation_type(action) ==
                             WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
        // A link followed out of the app is handed to the system with no reply, and the navigation
        // itself is then refused. A navigation started by script alone, without a user gesture, is
        // refused and not handed on.
        if (user_link && !m_unloading && showing_app_page() && may_open_externally(uri))
            open_externally(uri, nullptr);
        webkit_policy_decision_ignore(decision);
        return true;
    }
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
        auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
        // Nothing is ever downloaded to disk.
        if (!webkit_response_policy_decision_is_mime_type_supported(response)) {
            // Ignoring the response drops content the view cannot show, where a download could
            // otherwise begin.
            webkit_policy_decision_ignore(decision);
            return true;
        }
        webkit_policy_decision_use(decision);
        return true;
    }
    default:
        webkit_policy_decision_ignore(decision);
        return true;
    }
}

bool GtkWebViewHost::pointer_button_down() const {
    // Asks for the pointer's state now instead of trusting the last press, since the release may
    // have happened while the page's message was on its way.
    GdkDisplay* display = gtk_widget_get_display(m_window);
    GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    GdkWindow* window = gtk_widget_get_window(m_window);
    if (!pointer || !window)
        return false;
    GdkModifierType mask{};
    gdk_window_get_device_position(window, pointer, nullptr, nullptr, &mask);
    return (mask & GDK_BUTTON1_MASK) != 0;
}

gboolean GtkWebViewHost::on_button_press(GtkWidget*, GdkEventButton* event, gpointer self) {
    auto* host = static_cast<GtkWebViewHost*>(self);
    // Presses of each button are stored, so a right press after a left one replaces it and a drag
    // request then fails the test for button 1.
    host->m_last_press = Press{event->button, event->x_root, event->y_root, event->time};
    return FALSE; // the page gets the press as well
}

gboolean GtkWebViewHost::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
    // Closing ends the program with 0; the page still gets to unload first.
    static_cast<GtkWebViewHost*>(self)->quit(0);
    // TRUE stops GTK from destroying the window, which has to live until the page has saved and
    // unloaded.
    return TRUE;
}

void GtkWebViewHost::on_destroy(GtkWidget*, gpointer self) {
    auto* host = static_cast<GtkWebViewHost*>(self);
    // Both pointers die with the window, so they are cleared for the callbacks and timers that may
    // still run.
    host->m_window = nullptr;
    host->m_view = nullptr;
    // A destruction without a quit before it counts as a normal end; when a quit is under way, its
    // exit code is kept.
    if (!host->m_quitting) {
        host->m_quitting = true;
        host->m_exit_code = 0;
    }
    host->end_loop();
}

void GtkWebViewHost::on_view_close(WebKitWebView*, gpointer self) {
    // The page or an automation session closed the view.
    static_cast<GtkWebViewHost*>(self)->quit(0);
}

void GtkWebViewHost::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self) {
    auto* host = static_cast<GtkWebViewHost*>(self);
    if (event == WEBKIT_LOAD_FINISHED && host->m_spec.trace_startup && !host->m_painted)
        std::fprintf(stderr, "startup: page loaded after %.0f ms\n", ms_since_process_start());
    // Loads matter to the rest of this function just during shutdown.
    if (event != WEBKIT_LOAD_FINISHED || !host->m_unloading)
        return;
    // The address is compared because an app page's own load may finish after shutdown began, and
    // that must not end the loop before the page is unloaded.
    const char* uri = webkit_web_view_get_uri(view);
    if (uri && std::strcmp(uri, "about:blank") == 0)
        host->end_loop();
}

void GtkWebViewHost::on_web_process_terminated(WebKitWebView*,
                                               WebKitWebProcessTerminationReason reason,
                                               gpointer self) {
    auto* host = static_cast<GtkWebViewHost*>(self);
    // During shutdown the page is not brought back; the save and unload timers still end the loop.
    if (host->m_quitting)
        return;
    const char* why = reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "it used too much memory"
                                                                         : "it crashed";
    // The count covers the whole run and is not reset by a successful load. With a limit of 3, the
    // first three ends bring the page back, and the fourth raises the count to 4 and leaves the
    // view as it is.
    if (++host->m_reloads > kMaxReloads) {
        std::fprintf(stderr, "webview: the page's process ended (%s) again; not loading it again\n",
                     why);
        return;
    }
    std::fprintf(stderr, "webview: the page's process ended (%s); loading the page again\n", why);
    host->load_page();
}

gboolean GtkWebViewHost::on_permission_request(WebKitWebView*, WebKitPermissionRequest* request,
                                               gpointer) {
    // The page needs no device, location, notification or other permission.
    webkit_permission_request_deny(request);
    return TRUE;
}

void GtkWebViewHost::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session,
                                           gpointer self) {
    auto* host = static_cast<GtkWebViewHost*>(self);
    unsigned major = 0, minor = 0, micro = 0;
    // Parts that are absent or not numeric stay 0, so version "2.5" is reported as 2, 5, 0.
    std::sscanf(host->m_spec.version.c_str(), "%u.%u.%u", &major, &minor, &micro);
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, host->m_spec.app_name.c_str());
    webkit_application_info_set_version(info, static_cast<guint64>(major),
                                        static_cast<guint64>(minor), static_cast<guint64>(micro));
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    // The session asks for a view through this signal, so it is connected as soon as the session
    // starts.
    g_signal_connect(session, "create-web-view",
                     G_CALLBACK(&GtkWebViewHost::on_automation_create_view), self);
}

WebKitWebView* GtkWebViewHost::on_automation_create_view(WebKitAutomationSession*, gpointer self) {
    // Returns the existing view instead of a new one, so automation drives the app's real window.
    return static_cast<GtkWebViewHost*>(self)->m_view;
}

} // namespace

Result<std::unique_ptr<WebViewHost>> create_webview_host(WebViewSpec spec) {
    auto host = std::make_unique<GtkWebViewHost>(std::move(spec));
    // A failed init destroys the host on return and hands its error to the caller; a host that is
    // returned has been initialized but has no window yet.
    if (auto ready = host->init(); !ready)
        return tl::unexpected(ready.error());
    return std::unique_ptr<WebViewHost>(std::move(host));
}

} // namespace lumisong::platform
