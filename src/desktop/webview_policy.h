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
// behalf: "http://…", "https://…", "mailto:…" and "tel:…".
bool may_open_externally(std::string_view uri);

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
