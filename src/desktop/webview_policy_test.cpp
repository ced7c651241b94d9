/*
 * Checks the policy functions by calling them directly, with no window or toolkit. The address,
 * navigation and operation tests loop over tables of cases, while the envelope and edge tests
 * state their few cases one by one. SCOPED_TRACE adds the current row's text to a failure message,
 * and EXPECT_EQ lets the loop go on after a failure, so one run reports all the wrong rows. The
 * tests share no state and can run in any order.
 */
#include "desktop/webview_policy.h"

#include <gtest/gtest.h>

namespace lumisong::platform {
namespace {

TEST(WebViewPolicy, OnlyTheAppOriginIsTheApp) {
    struct Case {
        const char* uri;
        bool app;
    } cases[] = {
        {"lumisong://localhost/", true},
        {"lumisong://localhost/index.html", true},
        {"lumisong://localhost", true},
        {"lumisong://localhost.evil.example/", false},
        {"lumisong://localhost:8080/", false},
        {"lumisong://user@localhost/", false},
        {"lumisong://other/", false},
        {"lumisongx://localhost/", false},
        {"http://localhost/", false},
        {"file:///home/u/song.mp3", false},
        {"about:blank", false},
        {"art://localhost/al-1", false},
        {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.uri);
        EXPECT_EQ(is_app_uri(c.uri, "lumisong"), c.app);
    }
}

TEST(WebViewPolicy, ExternalAddressesByScheme) {
    struct Case {
        const char* uri;
        bool allowed;
    } cases[] = {
        {"https://example.org/x", true},
        {"http://example.org", true},
        {"mailto:a@b.example", false},
        {"tel:+123", false},
        {"sms:+123", false},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"ftp://example.org", false},
        {"lumisong://localhost/", false},
        {"HTTPS://example.org", false}, // the patterns are case-sensitive
        {"https://", false},
        {"http://", false},
        {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.uri);
        EXPECT_EQ(may_open_externally(c.uri), c.allowed);
    }
}

TEST(WebViewPolicy, NavigationsStayInTheAppOrGoOutOnlyByTheUser) {
    using D = NavigationDecision;
    struct Case {
        const char* name;
        Navigation navigation;
        D decision;
    };
    // The defaults describe the usual state, an app page showing and no shutdown, so a row spells
    // out only what departs from it. Navigation keeps a view of the address, not a copy: the
    // string literals passed here last for the whole program, whereas a temporary string would be
    // gone before the loop reads it.
    auto at = [](const char* uri, bool new_window, bool gesture, bool unloading = false,
                 bool showing = true) {
        Navigation n;
        n.uri = uri;
        n.new_window = new_window;
        n.user_gesture = gesture;
        n.unloading = unloading;
        n.showing_app_page = showing;
        return n;
    };
    const Case cases[] = {
        {"the app's page", at("lumisong://localhost/index.html", false, false), D::Load},
        {"the app's page while closing", at("lumisong://localhost/", false, false, true),
         D::Ignore},
        {"the blank page while closing", at("about:blank", false, false, true), D::Load},
        {"the blank page otherwise", at("about:blank", false, false), D::Ignore},
        {"the app's page in a new window", at("lumisong://localhost/", true, false), D::Ignore},
        {"a link the user clicks", at("https://example.org/", false, true), D::OpenExternally},
        {"a window the user opens", at("http://example.org/", true, true), D::OpenExternally},
        {"a script's click on a link", at("https://example.org/", false, false), D::Ignore},
        {"a window a script opens", at("https://example.org/", true, false), D::Ignore},
        {"a mail link the user clicks", at("mailto:a@b.example", false, true), D::Ignore},
        {"a phone link the user clicks", at("tel:+123", true, true), D::Ignore},
        {"a file the user clicks", at("file:///etc/passwd", false, true), D::Ignore},
        {"a link while closing", at("https://example.org/", false, true, true), D::Ignore},
        {"a link from another page", at("https://example.org/", false, true, false, false),
         D::Ignore},
    };
    // The rows are traced by name, not address, since the same address appears in several of them
    // with different flags.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(decide_navigation(c.navigation, "lumisong"), c.decision);
    }
}

// "plugin:window|Minimize" and "plugin:window|minimizex" hold the match to the exact case and full
// length. A bare "plugin:" carries the prefix, so it is NotFound, while the empty name lacks it
// and is NotHost. The rows are a selection: one added to the table in host_operation is checked
// only when it is added here as well.
TEST(WebViewPolicy, HostOperationsAndTheirGrants) {
    struct Case {
        const char* name;
        HostOperation operation;
    } cases[] = {
        {"nd_login", HostOperation::NotHost},
        {"player_status", HostOperation::NotHost},
        {"", HostOperation::NotHost},
        {"plugin:window|minimize", HostOperation::Minimize},
        {"plugin:window|toggle_maximize", HostOperation::ToggleMaximize},
        {"plugin:window|internal_toggle_maximize", HostOperation::ToggleMaximize},
        {"plugin:window|close", HostOperation::Close},
        {"plugin:window|start_dragging", HostOperation::StartDragging},
        {"plugin:window|set_title", HostOperation::SetTitle},
        {"plugin:app|version", HostOperation::Version},
        {"plugin:app|gpu_painting", HostOperation::GpuPainting},
        {"plugin:opener|open_url", HostOperation::OpenUrl},
        {"plugin:window|set_size", HostOperation::NotAllowed},
        {"plugin:process|exit", HostOperation::NotAllowed},
        {"plugin:process|restart", HostOperation::NotAllowed},
        {"plugin:updater|install", HostOperation::NotAllowed},
        {"plugin:window|Minimize", HostOperation::NotFound},
        {"plugin:window|minimizex", HostOperation::NotFound},
        {"plugin:", HostOperation::NotFound},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(host_operation(c.name), c.operation);
    }
    // The refusal quotes the whole name, with its "plugin:" prefix and group.
    EXPECT_EQ(not_allowed_by_acl("plugin:window|set_size"),
              "Command plugin:window|set_size not allowed by ACL");
}

// An envelope is its body with one character in front, so quotes and braces come through unescaped
// and an empty error still gives "0", never an empty text.
TEST(WebViewPolicy, EnvelopesKeepTheTextAsItIs) {
    EXPECT_EQ(resolved_envelope("null"), "1null");
    EXPECT_EQ(resolved_envelope("{\"a\":1}"), "1{\"a\":1}");
    EXPECT_EQ(rejected_envelope("not logged in"), "0not logged in");
    EXPECT_EQ(rejected_envelope(""), "0");
    // The dash is outside ASCII; its bytes must pass through unchanged.
    EXPECT_EQ(rejected_envelope("no update staged \u2014 run update_check first"),
              "0no update staged \u2014 run update_check first");
}

TEST(WebViewPolicy, Edges) {
    // "se" must not be taken for "s": the name is compared whole, not by its first letter.
    EXPECT_EQ(window_edge("se"), WindowEdge::SouthEast);
    EXPECT_EQ(window_edge("n"), WindowEdge::North);
    EXPECT_FALSE(window_edge("x").has_value());
    EXPECT_FALSE(window_edge("").has_value());
}

} // namespace
} // namespace lumisong::platform
