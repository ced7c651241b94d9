#pragma once

// What the parts of the GTK window host share: the host itself, the replies
// to the page's calls and to scheme requests, and the helpers they use. See
// webview_host_gtk.cpp for how the host keeps the view on the app's origin.

#include "desktop/main_thread.h"
#include "desktop/webview_host.h"
#include "desktop/webview_policy.h"
#include "glib/glib_handles.h"

#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtk/gtk.h>
#include <nlohmann/json.hpp>
#include <webkit2/webkit2.h>

namespace lumisong::platform::gtk {

constexpr const char* kChannel = "lumisong";
constexpr const char* kNoAnswer = "command ended without an answer";
// Loads of the page after its process ended, at most.
constexpr int kMaxReloads = 3;
// How long the page may take, from the quit, to save its state and unload
// before its processes end anyway: a busy page may answer late and still
// save.
constexpr unsigned kQuitBoundMs = 2000;
// Asked of the page before it unloads: WebKit may not run unload handlers.
constexpr const char* kSaveScript = "window.__lumisongSave&&window.__lumisongSave(),null";

double ms_since_process_start();
bool sandbox_available();

void finish_scheme_request(WebKitURISchemeRequest* request, SchemeResponse response);
SchemeRequest scheme_request_of(WebKitURISchemeRequest* request);
std::string json_quoted(std::string_view text);
std::string invalid_args(std::string_view key, std::string_view command, std::string_view detail);
Result<std::string> text_argument(const nlohmann::json& args, std::string_view command,
                                  const char* key);
GdkWindowEdge gdk_edge(WindowEdge edge);

// A call from the page: the retained WebKit reply, answered once on the main
// thread with an envelope string. The string is made in the context of the
// message's own value: a JavaScriptCore context of our own, made in this
// process before the page loads, stops the web view from loading at all.
class GtkPageReply final : public PageReply {
public:
    GtkPageReply(WebKitScriptMessageReply* reply, JSCContext* context)
        : m_reply(webkit_script_message_reply_ref(reply)),
          m_context(JSC_CONTEXT(g_object_ref(context))) {}
    ~GtkPageReply() override {
        if (m_reply)
            send(rejected_envelope(kNoAnswer));
    }
    void resolve(std::string json_text) override { send(resolved_envelope(json_text)); }
    void reject(std::string error_text) override { send(rejected_envelope(error_text)); }

private:
    void send(std::string envelope) {
        WebKitScriptMessageReply* reply = std::exchange(m_reply, nullptr);
        if (!reply)
            return;
        JSCContext* context = std::exchange(m_context, nullptr);
        on_main([reply, context, envelope = std::move(envelope)] {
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

// One request of an asynchronous scheme, answered once on the main thread.
class GtkSchemeResponder final : public SchemeResponder {
public:
    explicit GtkSchemeResponder(WebKitURISchemeRequest* request)
        : m_request(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request))) {}
    ~GtkSchemeResponder() override {
        if (m_request)
            finish(empty_response(500));
    }
    void finish(SchemeResponse response) override {
        WebKitURISchemeRequest* request = std::exchange(m_request, nullptr);
        if (!request)
            return;
        on_main([request, response = std::move(response)]() mutable {
            finish_scheme_request(request, std::move(response));
            g_object_unref(request);
        });
    }

private:
    WebKitURISchemeRequest* m_request;
};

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
    void end_page_processes() override;
    std::vector<int> storage_processes() override;

private:
    struct SchemeBinding {
        GtkWebViewHost* host;
        std::string scheme;
    };
    struct Press {
        guint button = 0;
        double x_root = 0;
        double y_root = 0;
        guint32 time = 0;
    };

    bool showing_app_page() const;
    void install_sender_mark(WebKitUserContentManager* content);
    std::optional<std::string> strip_sender_mark(std::string text) const;
    void handle_message(JSCValue* value, WebKitScriptMessageReply* reply);
    void handle_host_operation(HostOperation operation, const std::string& name,
                               const nlohmann::json& args, std::unique_ptr<PageReply> reply);
    void handle_scheme(const std::string& scheme, WebKitURISchemeRequest* request);
    bool decide_policy(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type);
    void open_externally(const std::string& uri, std::unique_ptr<PageReply> reply);
    bool pointer_button_down() const;
    void begin_shutdown();
    void unload_page();
    void start_page_load();
    void set_window_icons();
    void end_loop();

    static gboolean on_message(WebKitUserContentManager*, JSCValue* value,
                               WebKitScriptMessageReply* reply, gpointer self);
    static void on_scheme(WebKitURISchemeRequest* request, gpointer binding);
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                     WebKitPolicyDecisionType type, gpointer self);
    static gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer self);
    static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
    static gboolean on_map(GtkWidget*, GdkEvent*, gpointer self);
    static void on_destroy(GtkWidget*, gpointer self);
    static void on_view_close(WebKitWebView*, gpointer self);
    static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
    static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                          gpointer self);
    static gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest* request,
                                          gpointer);
    static void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer);
    static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session,
                                      gpointer self);
    static WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer self);

    WebViewSpec m_spec;
    // Put before every message by a script only the main frame showing the
    // app's own origin runs; messages without it come from elsewhere.
    std::string m_sender_mark;
    std::vector<std::unique_ptr<SchemeBinding>> m_bindings;
    GObjectPtr<WebKitWebContext> m_context;
    GtkWidget* m_window = nullptr;   // owned by GTK's toplevel list until destroyed
    WebKitWebView* m_view = nullptr; // owned by m_window
    GMainLoop* m_loop = nullptr;
    Press m_last_press;
    std::future<bool> m_sandbox_check;
    std::future<bool> m_gl_check;
    // Whether the view paints with the GPU; the page paces its frame loops by it.
    bool m_gpu_painting = true;
    // Reloads after the page's process ended; a page that keeps crashing
    // stops being reloaded.
    int m_reloads = 0;
    bool m_painted = false;
    // Whether the app's page has called: on_page_up has run.
    bool m_page_up = false;
    // The first load waits for the window to map (see load_page).
    static constexpr guint kMapWaitMs = 300;
    bool m_load_pending = false;
    bool m_window_mapped = false;
    guint m_map_wait = 0;
    std::vector<std::string_view> m_icon_pngs;
    // Set on the main thread only.
    bool m_quitting = false;
    bool m_unloading = false;
    bool m_page_unload_started = false;
    bool m_loop_ended = false;
    int m_exit_code = 0;
};

} // namespace lumisong::platform::gtk
