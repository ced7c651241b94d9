/*
 * Decides by plain text comparison what the view may load, what goes to the system browser and
 * which operations a page's call names, and wraps the answers sent back. The functions keep no
 * state between calls, so they need no order. decide_navigation builds on the two address checks;
 * the two name lookups each walk a constant table of their own. Every comparison is case-sensitive
 * and takes the text as given, with no decoding or normalising beforehand.
 */
#include "desktop/webview_policy.h"

namespace lumisong::platform {

namespace {

// substr cuts the count to what the text holds, so a text shorter than the prefix compares unequal
// instead of being read past its end.
bool starts_with(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

} // namespace

bool is_app_uri(std::string_view uri, std::string_view app_scheme) {
    if (!starts_with(uri, app_scheme))
        return false;
    uri.remove_prefix(app_scheme.size());
    // The host part must be exactly "localhost": not "localhost.x", not with a
    // port or user information.
    return starts_with(uri, "://localhost/") || uri == "://localhost";
}

bool may_open_externally(std::string_view uri) {
    for (std::string_view prefix : {"http://", "https://"}) {
        if (starts_with(uri, prefix) && uri.size() > prefix.size())
            return true;
    }
    return false;
}

NavigationDecision decide_navigation(const Navigation& navigation, std::string_view app_scheme) {
    // A new window never gets Load, not even for an app address; it can only go outside or be
    // ignored. While unloading the rule turns round: app pages are refused and only "about:blank",
    // which unload_page asks for, is let through.
    if (!navigation.new_window) {
        if (is_app_uri(navigation.uri, app_scheme) && !navigation.unloading)
            return NavigationDecision::Load;
        if (navigation.unloading && navigation.uri == "about:blank")
            return NavigationDecision::Load;
    }
    // Only the user takes a link out of the app: a script's click() is a
    // link click too, but no gesture.
    if (navigation.user_gesture && !navigation.unloading && navigation.showing_app_page &&
        may_open_externally(navigation.uri))
        return NavigationDecision::OpenExternally;
    return NavigationDecision::Ignore;
}

// Once a name begins with "plugin:" it can no longer become NotHost, so a misspelt one ends as
// NotFound and is not taken for a program command.
HostOperation host_operation(std::string_view name) {
    if (!starts_with(name, "plugin:"))
        return HostOperation::NotHost;
    struct Entry {
        std::string_view name;
        HostOperation operation;
    };
    // Names match whole, group included. An operation without a row here gives NotFound, so a new
    // enum value also needs its row. Two names may share one operation, as both spellings of
    // ToggleMaximize do.
    static constexpr Entry table[] = {
        {"plugin:window|minimize", HostOperation::Minimize},
        {"plugin:window|toggle_maximize", HostOperation::ToggleMaximize},
        {"plugin:window|internal_toggle_maximize", HostOperation::ToggleMaximize},
        {"plugin:window|close", HostOperation::Close},
        {"plugin:window|start_dragging", HostOperation::StartDragging},
        {"plugin:window|start_resize_dragging", HostOperation::StartResizeDragging},
        {"plugin:window|set_title", HostOperation::SetTitle},
        {"plugin:app|version", HostOperation::Version},
        {"plugin:app|sign_in_hint", HostOperation::SignInHint},
        {"plugin:app|painted", HostOperation::Painted},
        {"plugin:app|gpu_painting", HostOperation::GpuPainting},
        {"plugin:opener|open_url", HostOperation::OpenUrl},
        {"plugin:automation|emit", HostOperation::AutomationEmit},
        // Known to the host, never granted to the page.
        {"plugin:window|set_size", HostOperation::NotAllowed},
        {"plugin:window|set_position", HostOperation::NotAllowed},
        {"plugin:window|set_fullscreen", HostOperation::NotAllowed},
        {"plugin:window|set_always_on_top", HostOperation::NotAllowed},
        {"plugin:window|set_decorations", HostOperation::NotAllowed},
        {"plugin:process|exit", HostOperation::NotAllowed},
        {"plugin:process|restart", HostOperation::NotAllowed},
        {"plugin:opener|reveal_item_in_dir", HostOperation::NotAllowed},
        {"plugin:opener|open_path", HostOperation::NotAllowed},
        {"plugin:updater|check", HostOperation::NotAllowed},
        {"plugin:updater|download", HostOperation::NotAllowed},
        {"plugin:updater|install", HostOperation::NotAllowed},
        {"plugin:updater|download_and_install", HostOperation::NotAllowed},
        {"plugin:webview|internal_toggle_devtools", HostOperation::NotAllowed},
    };
    for (const auto& entry : table) {
        if (entry.name == name)
            return entry.operation;
    }
    return HostOperation::NotFound;
}

std::string not_allowed_by_acl(std::string_view name) {
    return "Command " + std::string(name) + " not allowed by ACL";
}

std::optional<WindowEdge> window_edge(std::string_view name) {
    struct Entry {
        std::string_view name;
        WindowEdge edge;
    };
    static constexpr Entry table[] = {
        {"n", WindowEdge::North},      {"s", WindowEdge::South},      {"e", WindowEdge::East},
        {"w", WindowEdge::West},       {"ne", WindowEdge::NorthEast}, {"nw", WindowEdge::NorthWest},
        {"se", WindowEdge::SouthEast}, {"sw", WindowEdge::SouthWest},
    };
    for (const auto& entry : table) {
        if (entry.name == name)
            return entry.edge;
    }
    return std::nullopt;
}

namespace {

// Built by appending: "0" + std::string makes GCC 12 at -O3 warn of a
// memcpy of 2^63 bytes in the insert at the front it compiles to.
std::string envelope(char kind, std::string_view body) {
    // Room for the body and its one leading character is reserved first, so the appends need not
    // reallocate. The body is copied unescaped: '1' and "null" give "1null", and an empty body
    // gives the kind alone.
    std::string out;
    out.reserve(body.size() + 1);
    out.push_back(kind);
    out.append(body);
    return out;
}

} // namespace

std::string resolved_envelope(std::string_view json_text) {
    return envelope('1', json_text);
}

std::string rejected_envelope(std::string_view error_text) {
    return envelope('0', error_text);
}

} // namespace lumisong::platform
