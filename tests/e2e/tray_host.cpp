// lumisong-e2e-tray-host: a stand-in tray host for the window tests. It owns
// org.kde.StatusNotifierWatcher on the session bus, so the app's tray item
// registers with it, and then reads and clicks that item over D-Bus as a
// desktop panel would.
//
// Writes one line when the item registers:
//   item
//   {"path":"/org/...","id":"main","title":"Lumisong","icon":"...","menu":[{"id":1,"label":"Show
//   Lumisong","enabled":true},...]}
// then reads commands on standard input, one per line:
//   click <label>   sends the menu item's "clicked" event; answers "clicked <label>" or "error ..."
//   secondary       a middle click on the icon; answers "secondary"
//   layout          reads the menu again; answers "layout [...]"
//   registrations   answers "registrations N": the registrations it took
// It exits when standard input ends.
//
// With --drop-first it loses the first registration it is sent, as a busy
// or restarting panel may: never answered, never shown ("dropped <path>").

#include <cstdio>
#include <iostream>
#include <string>
#include <thread>

#include <gio/gio.h>
#include <nlohmann/json.hpp>

namespace {

// main parses this and registers the object with it. GDBus checks incoming calls against the
// declared signatures, so on_watcher_call can unpack its string argument without testing the type.
// Method and property names here must match the strings the two handlers compare.
constexpr const char* kWatcherXml = R"(
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>)";

// Where a tray item lives on the bus. An empty `bus` means that no item has registered yet.
struct Item {
    std::string bus;
    std::string path;
};

// Shared by the D-Bus handlers and the command handler without a lock: once the main loop runs, it
// dispatches both on one thread, one at a time.
GDBusConnection* g_bus = nullptr;
Item g_item;
GMainLoop* g_loop = nullptr;
bool g_drop_next = false;
int g_registrations = 0;
GDBusMethodInvocation* g_dropped = nullptr; // kept, so no error reply goes out either

// Blocks for up to five seconds. Returns the value unwrapped from its variant, with a reference
// the caller must release, or null when the call fails or the reply has another type.
GVariant* get_property(const Item& item, const char* interface, const char* name) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        g_bus, item.bus.c_str(), item.path.c_str(), "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", interface, name), G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, 5000,
        nullptr, &error);
    if (!reply) {
        g_error_free(error);
        return nullptr;
    }
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    g_variant_unref(reply);
    return value;
}

std::string string_property(const Item& item, const char* name) {
    GVariant* value = get_property(item, "org.kde.StatusNotifierItem", name);
    if (!value)
        return "";
    // The text is copied into a std::string because g_variant_get_string points into `value`,
    // which is released next. Object paths are accepted as well as strings, since the Menu
    // property may arrive as one. A value of another type gives "", just like a failed read.
    std::string text = g_variant_is_of_type(value, G_VARIANT_TYPE_STRING) ||
                               g_variant_is_of_type(value, G_VARIANT_TYPE_OBJECT_PATH)
                           ? g_variant_get_string(value, nullptr)
                           : "";
    g_variant_unref(value);
    return text;
}

// The menu's top-level items: id, label, enabled, type.
nlohmann::json menu_items(const Item& item, const std::string& menu_path) {
    nlohmann::json items = nlohmann::json::array();
    GError* error = nullptr;
    // Asks for the tree below the root item 0, at unlimited depth (-1), with an empty name list
    // meaning all properties. The reply holds a revision and then the layout, so child 1 is the
    // layout and its child 2 the list of entries.
    GVariant* reply = g_dbus_connection_call_sync(
        g_bus, item.bus.c_str(), menu_path.c_str(), "com.canonical.dbusmenu", "GetLayout",
        g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)),
        G_VARIANT_TYPE("(u(ia{sv}av))"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    // A failed read gives an empty list, so a click after it reports that no item has the label.
    if (!reply) {
        std::fprintf(stderr, "tray host: GetLayout failed: %s\n", error->message);
        g_error_free(error);
        return items;
    }
    GVariant* layout = g_variant_get_child_value(reply, 1);
    GVariant* children = g_variant_get_child_value(layout, 2);
    for (gsize i = 0; i < g_variant_n_children(children); ++i) {
        // Each entry is wrapped in a variant of its own, so it takes two steps to reach and leaves
        // two references to release.
        GVariant* boxed = g_variant_get_child_value(children, i);
        GVariant* child = g_variant_get_variant(boxed);
        gint32 id = 0;
        GVariant* properties = nullptr;
        GVariant* grandchildren = nullptr;
        g_variant_get(child, "(i@a{sv}@av)", &id, &properties, &grandchildren);
        // Starts from the values that hold when a menu leaves a property out; a lookup that finds
        // nothing changes nothing. An entry that sends only its type keeps an empty label and
        // counts as enabled.
        nlohmann::json entry = {{"id", id}, {"label", ""}, {"enabled", true}, {"type", "standard"}};
        const char* label = nullptr;
        // "&s" borrows the string from `properties`, so it must be copied into the entry before
        // `properties` is released below.
        if (g_variant_lookup(properties, "label", "&s", &label))
            entry["label"] = label;
        gboolean enabled = TRUE;
        if (g_variant_lookup(properties, "enabled", "b", &enabled))
            entry["enabled"] = static_cast<bool>(enabled);
        const char* type = nullptr;
        if (g_variant_lookup(properties, "type", "&s", &type))
            entry["type"] = type;
        bool visible = true;
        gboolean shown = TRUE;
        if (g_variant_lookup(properties, "visible", "b", &shown))
            visible = shown;
        // Hidden entries are left out, so a click command cannot find them either.
        if (visible)
            items.push_back(entry);
        g_variant_unref(properties);
        g_variant_unref(grandchildren);
        g_variant_unref(child);
        g_variant_unref(boxed);
    }
    g_variant_unref(children);
    g_variant_unref(layout);
    g_variant_unref(reply);
    return items;
}

void announce(const Item& item) {
    // Menu is read first because its value is the object path that menu_items needs. An empty one,
    // from a missing property or a failed read, gives an empty menu array.
    std::string menu = string_property(item, "Menu");
    nlohmann::json line = {
        {"path", item.path},
        {"id", string_property(item, "Id")},
        {"title", string_property(item, "Title")},
        {"icon", string_property(item, "IconName")},
        {"iconThemePath", string_property(item, "IconThemePath")},
        {"menu", menu.empty() ? nlohmann::json::array() : menu_items(item, menu)}};
    std::printf("item %s\n", line.dump().c_str());
    // Output to a pipe is buffered, so without the flush a waiting reader would not see the line
    // yet.
    std::fflush(stdout);
}

void handle_command(const std::string& command) {
    // Comes before the check for an item, so the count can be asked for at any time. With no item
    // registered, every other command, even an unknown one, gets that error.
    if (command == "registrations") {
        std::printf("registrations %d\n", g_registrations);
    } else if (g_item.bus.empty()) {
        std::printf("error no item registered\n");
    } else if (command.rfind("click ", 0) == 0) {
        // Drops the six characters of "click " and keeps the rest whole, so labels may contain
        // spaces: "click Show Lumisong" looks for "Show Lumisong".
        std::string label = command.substr(6);
        std::string menu = string_property(g_item, "Menu");
        int id = -1;
        // The menu is read again for each click, so the id is current. The loop does not stop at a
        // match: of two entries with the same label, the later one is clicked.
        for (const auto& entry : menu_items(g_item, menu)) {
            if (entry["label"] == label)
                id = entry["id"];
        }
        if (id < 0) {
            std::printf("error no item labelled %s\n", label.c_str());
        } else {
            // Sent without a callback, so "clicked" means that the event was sent, not that the
            // app has handled it.
            g_dbus_connection_call(
                g_bus, g_item.bus.c_str(), menu.c_str(), "com.canonical.dbusmenu", "Event",
                g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u), nullptr,
                G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr, nullptr);
            std::printf("clicked %s\n", label.c_str());
        }
    } else if (command == "layout") {
        std::printf("layout %s\n",
                    menu_items(g_item, string_property(g_item, "Menu")).dump().c_str());
    } else if (command == "secondary") {
        g_dbus_connection_call(g_bus, g_item.bus.c_str(), g_item.path.c_str(),
                               "org.kde.StatusNotifierItem", "SecondaryActivate",
                               g_variant_new("(ii)", 0, 0), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000,
                               nullptr, nullptr, nullptr);
        std::printf("secondary\n");
    } else {
        std::printf("error unknown command\n");
    }
    std::fflush(stdout);
}

void on_watcher_call(GDBusConnection*, const gchar* sender, const gchar*, const gchar*,
                     const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation,
                     gpointer) {
    if (g_strcmp0(method, "RegisterStatusNotifierItem") == 0) {
        const char* service = nullptr;
        g_variant_get(parameters, "(&s)", &service);
        // Only the first registration is dropped, as the flag is cleared at once. It returns
        // before the counter, so "registrations" leaves it out.
        if (g_drop_next) {
            g_drop_next = false;
            g_dropped = invocation;
            std::printf("dropped %s\n", service);
            std::fflush(stdout);
            return;
        }
        // A later registration replaces the earlier item. For a path such as "/a/b", the bus name
        // is the caller's own, taken from `sender`.
        ++g_registrations;
        // Items pass either their bus name or their object path.
        g_item = service[0] == '/' ? Item{sender, service} : Item{service, "/StatusNotifierItem"};
        // The reply must go out before announce, which makes blocking calls back to the item. An
        // app still waiting for this reply might not answer them, and each would run into its
        // timeout.
        g_dbus_method_invocation_return_value(invocation, nullptr);
        announce(g_item);
        return;
    }
    // A host registration ends up here and is simply acknowledged.
    g_dbus_method_invocation_return_value(invocation, nullptr);
}

GVariant* on_watcher_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                              const gchar* name, GError**, gpointer) {
    if (g_strcmp0(name, "IsStatusNotifierHostRegistered") == 0)
        return g_variant_new_boolean(TRUE);
    if (g_strcmp0(name, "ProtocolVersion") == 0)
        return g_variant_new_int32(0);
    // RegisteredStatusNotifierItems reads as an empty list, even after an item has registered. The
    // -1 tells GLib that the array ends with a null.
    const char* none[] = {nullptr};
    return g_variant_new_strv(none, -1);
}

} // namespace

int main(int argc, char** argv) {
    g_drop_next = argc > 1 && g_strcmp0(argv[1], "--drop-first") == 0;
    GError* error = nullptr;
    g_bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!g_bus) {
        std::fprintf(stderr, "tray host: no session bus: %s\n", error->message);
        return 1;
    }
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kWatcherXml, nullptr);
    static const GDBusInterfaceVTable vtable = {on_watcher_call, on_watcher_property, nullptr, {}};
    // The object is registered before the name is requested, so an app that reacts to the name
    // appearing finds the watcher already in place.
    g_dbus_connection_register_object(g_bus, "/StatusNotifierWatcher", info->interfaces[0], &vtable,
                                      nullptr, nullptr, nullptr);
    GVariant* owned = g_dbus_connection_call_sync(
        g_bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "RequestName",
        g_variant_new("(su)", "org.kde.StatusNotifierWatcher", 4u /* do not queue */),
        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    if (!owned) {
        std::fprintf(stderr, "tray host: cannot own the watcher name: %s\n", error->message);
        return 1;
    }
    g_variant_unref(owned);
    // Printed once the name request has been answered, so a parent process can wait for this line
    // before it starts the app.
    std::printf("ready\n");
    std::fflush(stdout);

    g_loop = g_main_loop_new(nullptr, FALSE);
    // getline blocks, so it runs on its own thread and hands each line to the main loop. Every
    // line gets a heap copy, because `line` is overwritten by the next read; the callback deletes
    // the copy.
    std::thread([] {
        std::string line;
        while (std::getline(std::cin, line)) {
            auto* copy = new std::string(line);
            g_main_context_invoke(
                nullptr,
                [](gpointer data) -> gboolean {
                    auto* command = static_cast<std::string*>(data);
                    handle_command(*command);
                    delete command;
                    return G_SOURCE_REMOVE;
                },
                copy);
        }
        // Queued behind the commands already handed over, at the same priority, so those are
        // answered before the loop stops.
        g_main_context_invoke(
            nullptr,
            [](gpointer) -> gboolean {
                g_main_loop_quit(g_loop);
                return G_SOURCE_REMOVE;
            },
            nullptr);
    }).detach();
    g_main_loop_run(g_loop);
    // _Exit skips static destructors and exit handlers and need not flush stdio, so pending output
    // has to be written first.
    std::fflush(stdout);
    std::_Exit(0);
}
