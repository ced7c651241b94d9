// What the view may load and where links go: the app's own origin and
// schemes in the view, user links out of it in the system browser, no
// downloads.

#include "desktop/webview_gtk.h"

#include <cstdio>
#include <cstring>
#include <thread>

namespace lumisong::platform::gtk {

bool GtkWebViewHost::showing_app_page() const {
    if (!m_view)
        return false;
    const char* uri = webkit_web_view_get_uri(m_view);
    return uri && is_app_uri(uri, m_spec.app_scheme);
}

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
        SchemeResponse response =
            m_spec.serve_page ? m_spec.serve_page(parsed) : empty_response(404);
        if (!m_spec.content_security_policy.empty())
            response.headers.emplace_back("Content-Security-Policy",
                                          m_spec.content_security_policy);
        finish_scheme_request(request, std::move(response));
        return;
    }
    auto handler = m_spec.schemes.find(scheme);
    auto responder = std::make_unique<GtkSchemeResponder>(request);
    if (handler == m_spec.schemes.end() || !handler->second)
        return; // the responder answers 500 as it goes
    handler->second(std::move(parsed), std::move(responder));
}

gboolean GtkWebViewHost::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                          WebKitPolicyDecisionType type, gpointer self) {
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
        // The view itself never leaves the app; links the user follows out
        // of it go to the system browser.
        Navigation navigation;
        navigation.uri = uri;
        navigation.new_window = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION;
        navigation.user_gesture = webkit_navigation_action_is_user_gesture(action);
        navigation.unloading = m_unloading;
        navigation.showing_app_page = showing_app_page();
        switch (decide_navigation(navigation, m_spec.app_scheme)) {
        case NavigationDecision::Load:
            webkit_policy_decision_use(decision);
            return true;
        case NavigationDecision::OpenExternally:
            open_externally(uri, nullptr);
            break;
        case NavigationDecision::Ignore:
            break;
        }
        webkit_policy_decision_ignore(decision);
        return true;
    }
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
        auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
        // Nothing is ever downloaded to disk.
        if (!webkit_response_policy_decision_is_mime_type_supported(response)) {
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

void GtkWebViewHost::on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) {
    // Whatever starts one (a link's download attribute, a response the view
    // turns into a file), nothing the page loads is saved to disk.
    webkit_download_cancel(download);
}

void GtkWebViewHost::open_externally(const std::string& uri, std::unique_ptr<PageReply> reply) {
    if (!may_open_externally(uri)) {
        if (reply)
            reply->reject("not allowed to open this address");
        return;
    }
    // Off the main thread, which delivers every reply and paints: finding and
    // starting the handler may wait on the session bus (a D-Bus activated
    // browser, a portal) for as long as its timeout.
    std::thread([uri, reply = std::move(reply)] {
        GError* error = nullptr;
        bool opened = g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error);
        if (reply) {
            if (opened)
                reply->resolve("null");
            else
                reply->reject(std::string("failed to open the address: ") +
                              (error ? error->message : "unknown error"));
        }
        if (error)
            g_error_free(error);
    }).detach();
}

void GtkWebViewHost::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self) {
    auto* host = static_cast<GtkWebViewHost*>(self);
    if (event == WEBKIT_LOAD_FINISHED && host->m_spec.trace_startup && !host->m_painted)
        std::fprintf(stderr, "startup: page loaded after %.0f ms\n", ms_since_process_start());
    if (event != WEBKIT_LOAD_FINISHED || !host->m_unloading)
        return;
    const char* uri = webkit_web_view_get_uri(view);
    if (uri && std::strcmp(uri, "about:blank") == 0)
        host->end_loop();
}

} // namespace lumisong::platform::gtk
