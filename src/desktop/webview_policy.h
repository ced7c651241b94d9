#pragma once

// The rules the web view's host applies to what the page asks for: which
// addresses belong to the app, which may be handed to the system browser,
// which of the host's own operations the page may call, and how answers are
// sent back. Plain functions, no toolkit: the back-end calls them on the main
// thread and the tests call them directly.

#include <optional>
#include <string>
#include <string_view>

namespace lumisong::platform {

// True for addresses of the app's own origin "<scheme>://localhost/": only
// these pages may invoke commands and only these are navigated to.
bool is_app_uri(std::string_view uri, std::string_view app_scheme);

// True for the addresses the system's default handler may open on the page's
// behalf: "http://…" and "https://…", the only kinds the app links to.
bool may_open_externally(std::string_view uri);

// A navigation the view is asked to make, and what becomes of it.
struct Navigation {
    std::string_view uri;
    bool new_window = false;   // a window the page opens, never a frame of its own
    bool user_gesture = false; // the user's own click or key, not a script's
    bool unloading = false;    // the view is being emptied to close
    bool showing_app_page = false;
};
enum class NavigationDecision {
    Load,           // the view loads it
    OpenExternally, // the system browser gets it; the view stays
    Ignore,
};
NavigationDecision decide_navigation(const Navigation& navigation, std::string_view app_scheme);

// The host's own operations are named "plugin:<group>|<operation>"; every
// other name is one of the program's commands.
enum class HostOperation {
    NotHost, // a program command: goes to the dispatcher
    Minimize,
    ToggleMaximize,
    Close,
    StartDragging,
    StartResizeDragging,
    SetTitle,
    Version,
    SignInHint,
    Painted,
    GpuPainting,
    OpenUrl,
    AutomationEmit, // only while automation is on
    NotAllowed,     // a known operation the page is not granted
    NotFound,
};

HostOperation host_operation(std::string_view name);

// "Command <name> not allowed by ACL"
std::string not_allowed_by_acl(std::string_view name);

// The window edges the page may start a resize from: "n", "s", "e", "w",
// "ne", "nw", "se", "sw".
enum class WindowEdge { North, South, East, West, NorthEast, NorthWest, SouthEast, SouthWest };
std::optional<WindowEdge> window_edge(std::string_view name);

// The envelope of an answer: "1" and the result's JSON text, or "0" and the
// error text. The page turns the second into a rejection with the plain text.
std::string resolved_envelope(std::string_view json_text);
std::string rejected_envelope(std::string_view error_text);

} // namespace lumisong::platform
