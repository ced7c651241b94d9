// Calls from the page: program commands go to the back-end, host operations
// (window moves, title, version, links) are answered here; events go back.

#include "desktop/webview_gtk.h"

#include <cstdio>
#include <random>
#include <thread>

namespace lumisong::platform::gtk {

// Carries calls between the page and the host. A string posted on the channel must pass the sender
// mark check, parse as an object with a text cmd, and arrive while an app page is shown. It then
// goes to the on_invoke callback with its arguments as JSON text, or to the switch over host
// operations. The reply object moves along with the call, so the step that ends the call also
// settles it, and results are passed to resolve as JSON text. Events travel the other way: emit
// builds a script call and queues it for the main thread, where the view is used.
gboolean GtkWebViewHost::on_message(WebKitUserContentManager*, JSCValue* value,
                                    WebKitScriptMessageReply* reply, gpointer self) {
    static_cast<GtkWebViewHost*>(self)->handle_message(value, reply);
    return TRUE;
}

// WebKitGTK hands the UI process a script message without its frame, and
// every frame of the view can post on the channel. So a script that WebKit
// injects only into the main frame, and only while it shows the app's own
// origin, wraps the channel there to put a mark of this run before each
// message: a subframe (or a page of another origin) cannot read it.
void GtkWebViewHost::install_sender_mark(WebKitUserContentManager* content) {
    std::random_device random;
    // Four values of eight hex digits and a colon make 33 characters, 34 with the terminator, so
    // nothing is cut off at 40. Hex digits and a colon also need no escaping inside the quoted
    // script string below.
    char mark[40];
    std::snprintf(mark, sizeof mark, "%08x%08x%08x%08x:", random(), random(), random(), random());
    m_sender_mark = mark;
    // On the handlers' prototype: a wrapper object of the handler itself may
    // be collected and made anew without the change.
    std::string source =
        std::string("(() => { const proto = Object.getPrototypeOf(window.webkit.messageHandlers.") +
        kChannel + "); const post = proto.postMessage; const mark = '" + m_sender_mark +
        "'; Object.defineProperty(proto, 'postMessage', { value: function (message) { return "
        "post.call(this, mark + message); } }); })();";
    // The pattern must match the address start_page_load builds, scheme plus ://localhost plus
    // path; otherwise the script is not injected and every string message is refused.
    std::string origin = m_spec.app_scheme + "://localhost/*";
    const char* allowed[] = {origin.c_str(), nullptr};
    // Document start puts the wrapper in place before the page's own scripts run, so their first
    // message already carries the mark.
    WebKitUserScript* script =
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allowed, nullptr);
    webkit_user_content_manager_add_script(content, script);
    // The manager keeps its own reference to the script, so only the one from creation is dropped
    // here.
    webkit_user_script_unref(script);
}

std::optional<std::string> GtkWebViewHost::strip_sender_mark(std::string text) const {
    // Every string starts with an empty one, so without the first test a mark not yet installed
    // would let all messages through.
    if (m_sender_mark.empty() || !text.starts_with(m_sender_mark))
        return std::nullopt;
    text.erase(0, m_sender_mark.size());
    return text;
}

void GtkWebViewHost::handle_message(JSCValue* value, WebKitScriptMessageReply* webkit_reply) {
    auto reply = std::make_unique<GtkPageReply>(webkit_reply, jsc_value_get_context(value));
    std::optional<std::string> text;
    // A value that is not a string leaves text unset, so message stays null and is rejected below
    // as invalid.
    if (jsc_value_is_string(value)) {
        GCharPtr raw(jsc_value_to_string(value));
        text = strip_sender_mark(raw.get());
        if (!text) {
            reply->reject("messages are taken only from the app's own page");
            return;
        }
    }
    nlohmann::json message;
    if (text)
        message = nlohmann::json::parse(*text, nullptr, false);
    // Parsing runs with exceptions off: broken JSON gives a discarded value, which is not an
    // object and fails the first test.
    if (!message.is_object() || !message.contains("cmd") || !message["cmd"].is_string()) {
        reply->reject("invalid message from the page");
        return;
    }
    std::string name = message["cmd"].get<std::string>();
    // Missing args become an empty object, but args of another type pass unchanged; text_argument
    // copes with both.
    nlohmann::json args = message.contains("args") ? message["args"] : nlohmann::json::object();
    // Only the app's own pages may call anything.
    if (!showing_app_page() || m_unloading) {
        reply->reject(not_allowed_by_acl(name));
        return;
    }
    // The first accepted message proves the page's script is running. The flag is set before the
    // callback, which runs before the message itself is dispatched.
    if (!m_page_up) {
        m_page_up = true;
        if (m_spec.on_page_up)
            m_spec.on_page_up();
    }
    HostOperation operation = host_operation(name);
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
    GtkWindow* window = m_window ? GTK_WINDOW(m_window) : nullptr;
    switch (operation) {
    // handle_message has already sent these to on_invoke, so this case only completes the switch.
    case HostOperation::NotHost:
        return;
    case HostOperation::Minimize:
        if (window)
            gtk_window_iconify(window);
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
        // Answered before closing, because the close request leads through on_delete to quit,
        // which unloads the page.
        reply->resolve("null");
        if (window)
            gtk_window_close(window);
        return;
    case HostOperation::StartDragging:
        // Only while the press that asked for it still holds the button:
        // a move started after the release would stick to the pointer.
        if (window && m_last_press.button == 1 && pointer_button_down()) {
            gtk_window_begin_move_drag(window, 1, static_cast<gint>(m_last_press.x_root),
                                       static_cast<gint>(m_last_press.y_root), m_last_press.time);
        }
        // Also resolves when no move was started, so success here does not tell the page that the
        // window is being dragged.
        reply->resolve("null");
        return;
    case HostOperation::StartResizeDragging: {
        auto edge_name = text_argument(args, name, "edge");
        if (!edge_name) {
            reply->reject(edge_name.error().text);
            return;
        }
        // The edge is checked before the button state, so an unknown name is rejected even when no
        // press is held.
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
        // The version is plain text and resolve is given JSON, so 1.2 is sent with quotes around
        // it.
        reply->resolve(json_quoted(m_spec.version));
        return;
    case HostOperation::SignInHint:
        if (!m_spec.sign_in_hint) {
            reply->resolve("null");
        } else {
            // The username key is always present, null when none is known, so the page can read it
            // without testing for it.
            nlohmann::json hint = {{"server", m_spec.sign_in_hint->server}, {"username", nullptr}};
            if (m_spec.sign_in_hint->username)
                hint["username"] = *m_spec.sign_in_hint->username;
            reply->resolve(hint.dump());
        }
        return;
    case HostOperation::Painted:
        // The trace is printed only for the first report; m_painted also silences the page-loaded
        // trace in on_load_changed.
        if (!m_painted && m_spec.trace_startup) {
            std::fprintf(stderr, "startup: page painted after %.0f ms\n", ms_since_process_start());
            std::fflush(stderr);
        }
        m_painted = true;
        reply->resolve("null");
        return;
    case HostOperation::GpuPainting:
        reply->resolve(m_gpu_painting ? "true" : "false");
        return;
    case HostOperation::OpenUrl: {
        auto url = text_argument(args, name, "url");
        if (!url) {
            reply->reject(url.error().text);
            return;
        }
        // Ownership of the reply moves on: a refused address is rejected at once, an allowed one
        // is answered from the worker thread after the launch attempt.
        open_externally(*url, std::move(reply));
        return;
    }
    case HostOperation::AutomationEmit: {
        if (!m_spec.automation) {
            // The same text as for NotFound, so without automation this command looks like one
            // that does not exist.
            reply->reject("Command " + name + " not found");
            return;
        }
        auto event = text_argument(args, name, "event");
        if (!event) {
            reply->reject(event.error().text);
            return;
        }
        // Turned into text now, because args is only borrowed for this call while the thread may
        // run after it returns.
        std::string payload = args.contains("payload") ? args["payload"].dump() : "null";
        // From another thread, as the back-end's workers raise events.
        std::thread([this, event = *event, payload] { emit(event, payload); }).detach();
        // Resolving means the thread was started, not that the page has received the event.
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

void GtkWebViewHost::emit(std::string event, std::string payload_json) {
    // Parsing and dumping again ensures that only valid JSON is placed in the script text; an
    // event with a broken payload is dropped silently.
    auto payload = nlohmann::json::parse(payload_json, nullptr, false);
    if (payload.is_discarded())
        return;
    // Event tick with payload {"n":1} ends in the call window.__lumisongEvent("tick",{"n":1}). The
    // test before && makes it do nothing while the page has not defined the function.
    std::string script = "window.__lumisongEvent&&window.__lumisongEvent(" + json_quoted(event) +
                         "," + payload.dump() + ")";
    // The page is checked inside the queued task, not before it, since the view may be gone or
    // show another page by the time it runs. A missing view also fails showing_app_page.
    on_main([this, script = std::move(script)] {
        if (!showing_app_page() || m_quitting)
            return;
        webkit_web_view_evaluate_javascript(m_view, script.c_str(),
                                            static_cast<gssize>(script.size()), nullptr, nullptr,
                                            nullptr, nullptr, nullptr);
    });
}

} // namespace lumisong::platform::gtk
