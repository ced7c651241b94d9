// The media controls as an MPRIS 2 player on the session bus, through GDBus.
// The bus name is org.mpris.MediaPlayer2.<identifier>, or, when another
// instance holds it, the same name with ".instance<pid>" as MPRIS allows.
// The bridge owns a private connection and a GMainContext of its own, which
// the media worker iterates in wait(): method calls and property reads are
// served on the worker thread, so the player's state needs no lock.

#include "base/saturating.h"
#include "glib/glib_handles.h"
#include "media/media_controls.h"

#include <algorithm>
#include <initializer_list>
#include <limits>
#include <unistd.h>

#include <gio/gio.h>

namespace lumisong {

namespace {

// Lets NodeInfoPtr drop its reference to the parsed interface description.
struct NodeInfoUnref {
    void operator()(GDBusNodeInfo* info) const { g_dbus_node_info_unref(info); }
};

using ConnectionPtr = platform::GObjectPtr<GDBusConnection>;
using ContextPtr = platform::GMainContextPtr;
using NodeInfoPtr = std::unique_ptr<GDBusNodeInfo, NodeInfoUnref>;
using ErrorPtr = platform::GErrorPtr;
using TextPtr = platform::GCharPtr;
using VariantPtr = platform::GVariantPtr;

// Both interfaces are registered at this one path, and the signals are sent from it.
constexpr const char* object_path = "/org/mpris/MediaPlayer2";
constexpr const char* root_interface = "org.mpris.MediaPlayer2";
constexpr const char* player_interface = "org.mpris.MediaPlayer2.Player";
// The path MPRIS reserves for "no track"; it is the track id until the first set_metadata.
constexpr const char* no_track = "/org/mpris/MediaPlayer2/TrackList/NoTrack";
// A decimal counter is appended, which keeps the result a valid D-Bus object path: its elements
// may hold only letters, digits and underscores.
constexpr const char* track_prefix = "/dev/ferncroft/lumisong/track/";
// A published position this far from where the old one has run to is a jump
// that clients hear about through Seeked (microseconds).
constexpr std::int64_t seek_tolerance = 500'000;

// GDBus checks incoming calls against this description, so method() can unpack its arguments
// without testing their types. attach() registers the first two interfaces by index; a third would
// need a longer loop and a larger m_registrations. Position is marked as sending no change signal:
// clients read it when they need it and hear of jumps through Seeked.
constexpr const char* introspection_xml = R"(<node>
  <interface name="org.mpris.MediaPlayer2">
    <method name="Raise"/>
    <method name="Quit"/>
    <property name="CanQuit" type="b" access="read"/>
    <property name="CanRaise" type="b" access="read"/>
    <property name="HasTrackList" type="b" access="read"/>
    <property name="Identity" type="s" access="read"/>
    <property name="SupportedUriSchemes" type="as" access="read"/>
    <property name="SupportedMimeTypes" type="as" access="read"/>
  </interface>
  <interface name="org.mpris.MediaPlayer2.Player">
    <method name="Next"/>
    <method name="Previous"/>
    <method name="Pause"/>
    <method name="PlayPause"/>
    <method name="Stop"/>
    <method name="Play"/>
    <method name="Seek"><arg direction="in" name="Offset" type="x"/></method>
    <method name="SetPosition">
      <arg direction="in" name="TrackId" type="o"/>
      <arg direction="in" name="Position" type="x"/>
    </method>
    <method name="OpenUri"><arg direction="in" name="Uri" type="s"/></method>
    <signal name="Seeked"><arg name="Position" type="x"/></signal>
    <property name="PlaybackStatus" type="s" access="read"/>
    <property name="Rate" type="d" access="read"/>
    <property name="Metadata" type="a{sv}" access="read"/>
    <property name="Volume" type="d" access="read"/>
    <property name="Position" type="x" access="read">
      <annotation name="org.freedesktop.DBus.Property.EmitsChangedSignal" value="false"/>
    </property>
    <property name="MinimumRate" type="d" access="read"/>
    <property name="MaximumRate" type="d" access="read"/>
    <property name="CanGoNext" type="b" access="read"/>
    <property name="CanGoPrevious" type="b" access="read"/>
    <property name="CanPlay" type="b" access="read"/>
    <property name="CanPause" type="b" access="read"/>
    <property name="CanSeek" type="b" access="read"/>
    <property name="CanControl" type="b" access="read"/>
  </interface>
</node>)";

// Takes ownership of the error and frees it on return; the message is copied into the result
// before that. A null error is allowed and reads as "unknown error".
Error glib_error(std::string_view what, GError* error) {
    ErrorPtr owned(error);
    return Error{std::string(what) + ": " +
                 (error && error->message ? error->message : "unknown error")};
}

// Caps the value before multiplying, since the product must fit 64 bits: above
// 9,223,372,036,854,775 microseconds the result stays at that limit times 1000. Negative values
// are not capped; raise() passes none.
std::chrono::nanoseconds nanoseconds_of(std::int64_t microseconds) {
    constexpr std::int64_t limit = std::numeric_limits<std::int64_t>::max() / 1000;
    return std::chrono::nanoseconds(std::min(microseconds, limit) * 1000);
}

// GVariant strings must be UTF-8; a broken text shows with replacements.
GVariant* string_variant(const std::string& text) {
    // The variant copies the text, so the repaired string may be freed on return. The result is a
    // floating reference, which the container or GDBus reply it is put into takes over.
    TextPtr valid(g_utf8_make_valid(text.data(), static_cast<gssize>(text.size())));
    return g_variant_new_string(valid.get());
}

// The player object clients see on the bus. create() connects, attach() registers the object and
// claims the name, and from then on set_metadata() and set_playback() store the new state before
// they announce it. Calls and property reads arrive while wait() iterates the context; they answer
// from the same stored state and pass requests on through raise().
class MprisControls final : public MediaControls {
public:
    static Result<std::unique_ptr<MediaControls>> create(const MediaControlsConfig& config);
    ~MprisControls() override;

    Result<void> attach(MediaControlHandler handler) override;
    Result<void> set_metadata(const MediaMetadata& metadata) override;
    Result<void> set_playback(const MediaPlayback& playback) override;
    // TRUE makes the iteration block until something is ready or the context is woken. A property
    // read also ends it, so a return does not mean that the handler was called.
    void wait() override { g_main_context_iteration(m_context.get(), TRUE); }
    std::function<void()> waker() override;

private:
    MprisControls() = default;

    static void on_method_call(GDBusConnection*, const gchar* sender, const gchar* path,
                               const gchar* interface, const gchar* method, GVariant* parameters,
                               GDBusMethodInvocation* invocation, gpointer self);
    static GVariant* on_get_property(GDBusConnection*, const gchar* sender, const gchar* path,
                                     const gchar* interface, const gchar* property, GError** error,
                                     gpointer self);

    void method(std::string_view interface, std::string_view name, GVariant* parameters,
                GDBusMethodInvocation* invocation);
    GVariant* property(std::string_view interface, std::string_view name) const;
    GVariant* metadata_variant() const;
    Result<void> own_name();
    Result<void> signal_changed(std::initializer_list<const char*> names);
    std::int64_t position_now() const;
    std::optional<std::int64_t> length() const;
    void raise(MediaControlEvent::Kind kind, std::int64_t position = 0);

    // Declared before the connection, so it is also released after it.
    ContextPtr m_context;
    // Set once the context is the thread's default, so that the destructor pops it only if it was
    // pushed.
    bool m_pushed = false;
    ConnectionPtr m_connection;
    NodeInfoPtr m_node;
    std::string m_identity;
    std::string m_identifier;
    // One id for each interface; 0 means not registered.
    guint m_registrations[2] = {0, 0};
    MediaControlHandler m_handler;

    // What the player shows; touched on the worker thread only.
    bool m_has_track = false;
    MediaMetadata m_metadata;
    std::string m_track_id = no_track;
    // Only ever counts up, so a track id is not used again for a later track of this player.
    std::uint64_t m_tracks = 0;
    MediaPlayback::State m_state = MediaPlayback::State::Stopped;
    // A fixed point rather than a running value: position_now() adds the time since m_stamp while
    // playing.
    std::int64_t m_position = 0; // microseconds, at m_stamp
    std::int64_t m_stamp = 0;    // g_get_monotonic_time() of the last playback state
};

// A failed step returns at once and leaves the undoing to the destructor, which copes with a
// half-built object. The caller's thread becomes the one that must use and destroy the controls,
// because the context is pushed on that thread.
Result<std::unique_ptr<MediaControls>> MprisControls::create(const MediaControlsConfig& config) {
    std::unique_ptr<MprisControls> controls(new MprisControls());
    controls->m_identity = config.display_name;
    controls->m_identifier = config.identifier;
    controls->m_context.reset(g_main_context_new());
    // The connection delivers its calls to the context that is the thread's
    // default while it is made and while the objects are registered.
    g_main_context_push_thread_default(controls->m_context.get());
    // Recorded before the first step that can fail, so that each early return below still pops the
    // context.
    controls->m_pushed = true;

    GError* error = nullptr;
    TextPtr address;
    // Only the address of the session bus is looked up here. Connecting to it by address gives a
    // connection of our own instead of the one GLib shares within the process, so the destructor
    // may close it.
    if (config.bus_address.empty()) {
        address.reset(g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error));
        if (!address)
            return tl::unexpected(glib_error("no session bus", error));
    } else {
        address.reset(g_strdup(config.bus_address.c_str()));
    }
    // The second flag makes GDBus say Hello to the bus daemon, without which the daemon would not
    // route messages or grant names.
    controls->m_connection.reset(g_dbus_connection_new_for_address_sync(
        address.get(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error));
    if (!controls->m_connection)
        return tl::unexpected(glib_error("cannot connect to the session bus", error));
    // With TRUE, losing the bus would end the whole process; without media controls the player can
    // still run.
    g_dbus_connection_set_exit_on_close(controls->m_connection.get(), FALSE);

    controls->m_node.reset(g_dbus_node_info_new_for_xml(introspection_xml, &error));
    if (!controls->m_node)
        return tl::unexpected(glib_error("bad interface description", error));
    return std::unique_ptr<MediaControls>(std::move(controls));
}

// The order matters: unregister and close first so that no new calls come in, then run what is
// already queued while this object still exists, and pop the context last. Must run on the thread
// that called create(), since a thread default can only be popped there.
MprisControls::~MprisControls() {
    if (m_connection) {
        for (guint id : m_registrations) {
            // An id is 0 when attach() was not called or failed before reaching it.
            if (id)
                g_dbus_connection_unregister_object(m_connection.get(), id);
        }
        (void)g_dbus_connection_close_sync(m_connection.get(), nullptr, nullptr);
        m_connection.reset();
    }
    if (m_context) {
        // Calls already queued for this object must not outlive it.
        while (g_main_context_iteration(m_context.get(), FALSE)) {
        }
    }
    if (m_pushed)
        g_main_context_pop_thread_default(m_context.get());
}

std::function<void()> MprisControls::waker() {
    // The function holds a reference of its own to the context, which is why it may be called
    // after the controls are destroyed. g_main_context_wakeup may be called from any thread.
    std::shared_ptr<GMainContext> context(g_main_context_ref(m_context.get()),
                                          g_main_context_unref);
    return [context] { g_main_context_wakeup(context.get()); };
}

// Registers both interfaces before claiming the name, so that a client that sees the name appear
// finds the object behind it. The vtable has no setter because the description declares its
// properties read-only.
Result<void> MprisControls::attach(MediaControlHandler handler) {
    static const GDBusInterfaceVTable vtable = {
        &MprisControls::on_method_call, &MprisControls::on_get_property, nullptr, {}};
    m_handler = std::move(handler);
    for (int i = 0; i < 2; ++i) {
        GError* error = nullptr;
        // GDBus keeps this as a plain pointer, without ownership; the destructor has to unregister
        // before the object goes. If the second registration fails, the first stays until then.
        m_registrations[i] = g_dbus_connection_register_object(
            m_connection.get(), object_path, m_node->interfaces[i], &vtable, this, nullptr, &error);
        if (!m_registrations[i])
            return tl::unexpected(glib_error("cannot register the player object", error));
    }
    return own_name();
}

// Tries the plain name, then the one with the process id, for example
// org.mpris.MediaPlayer2.lumisong and then org.mpris.MediaPlayer2.lumisong.instance4242. A failed
// call ends the attempt at once; only a refusal by the bus leads to the second name.
Result<void> MprisControls::own_name() {
    std::string base = std::string("org.mpris.MediaPlayer2.") + m_identifier;
    for (const std::string& name : {base, base + ".instance" + std::to_string(::getpid())}) {
        GError* error = nullptr;
        // Without this flag the bus would put us in a queue for a taken name, and we could become
        // its owner later, after having settled for the other one.
        constexpr guint32 do_not_queue = 4;
        // The expected reply type is checked by GDBus, so a reply that gets past the null test
        // holds the one number read below.
        VariantPtr reply(g_dbus_connection_call_sync(
            m_connection.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
            "org.freedesktop.DBus", "RequestName",
            g_variant_new("(su)", name.c_str(), do_not_queue), G_VARIANT_TYPE("(u)"),
            G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error));
        if (!reply)
            return tl::unexpected(glib_error("cannot own the bus name", error));
        guint32 answer = 0;
        g_variant_get(reply.get(), "(u)", &answer);
        constexpr guint32 primary_owner = 1;
        if (answer == primary_owner)
            return {};
    }
    return fail("cannot own the bus name: another player holds it");
}

// Absent means that no end is known, and callers then apply no upper bound.
std::optional<std::int64_t> MprisControls::length() const {
    if (!m_has_track || !m_metadata.duration)
        return std::nullopt;
    return m_metadata.duration->count();
}

// Where playback is now, worked out from the last reported position. Reported 10,000,000 while
// playing and asked 2.5 seconds later, it gives 12,500,000; paused or stopped, it gives the stored
// value unchanged.
std::int64_t MprisControls::position_now() const {
    if (m_state != MediaPlayback::State::Playing)
        return m_position;
    std::int64_t position =
        saturating_add(m_position, std::max<std::int64_t>(0, g_get_monotonic_time() - m_stamp));
    // Stops at the track's end, but does not step back behind a reported position that already
    // lies past it: with a length of 180 s and a report of 181 s the answer stays 181 s.
    if (auto end = length())
        position = std::min(position, std::max(*end, m_position));
    return position;
}

// Builds the Metadata dictionary. Before the first track it is empty; afterwards the track id is
// there in any case, and the other entries only when their member is set.
GVariant* MprisControls::metadata_variant() const {
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
    if (m_has_track) {
        g_variant_builder_add(&builder, "{sv}", "mpris:trackid",
                              g_variant_new_object_path(m_track_id.c_str()));
        if (m_metadata.title)
            g_variant_builder_add(&builder, "{sv}", "xesam:title",
                                  string_variant(*m_metadata.title));
        if (m_metadata.artist) {
            // MPRIS defines xesam:artist as a list of strings, so the single text goes into an
            // array of one.
            GVariant* artist = string_variant(*m_metadata.artist);
            g_variant_builder_add(&builder, "{sv}", "xesam:artist",
                                  g_variant_new_array(G_VARIANT_TYPE_STRING, &artist, 1));
        }
        if (m_metadata.album)
            g_variant_builder_add(&builder, "{sv}", "xesam:album",
                                  string_variant(*m_metadata.album));
        if (m_metadata.cover_url)
            g_variant_builder_add(&builder, "{sv}", "mpris:artUrl",
                                  string_variant(*m_metadata.cover_url));
        if (m_metadata.duration)
            g_variant_builder_add(&builder, "{sv}", "mpris:length",
                                  g_variant_new_int64(m_metadata.duration->count()));
    }
    return g_variant_builder_end(&builder);
}

// Serves both property reads and signal_changed(), so a client gets the same value either way. A
// null result means the name is unknown, which on_get_property turns into a D-Bus error.
GVariant* MprisControls::property(std::string_view interface, std::string_view name) const {
    if (interface == root_interface) {
        if (name == "CanQuit" || name == "CanRaise" || name == "HasTrackList")
            return g_variant_new_boolean(FALSE);
        if (name == "Identity")
            return string_variant(m_identity);
        if (name == "SupportedUriSchemes" || name == "SupportedMimeTypes")
            return g_variant_new_strv(nullptr, 0);
        return nullptr;
    }
    if (name == "PlaybackStatus") {
        switch (m_state) {
        case MediaPlayback::State::Stopped:
            return g_variant_new_string("Stopped");
        case MediaPlayback::State::Paused:
            return g_variant_new_string("Paused");
        case MediaPlayback::State::Playing:
            return g_variant_new_string("Playing");
        }
        return nullptr;
    }
    // Equal minimum and maximum rates tell clients that the speed cannot be changed.
    if (name == "Rate" || name == "MinimumRate" || name == "MaximumRate" || name == "Volume")
        return g_variant_new_double(1.0);
    if (name == "Metadata")
        return metadata_variant();
    if (name == "Position")
        return g_variant_new_int64(position_now());
    if (name == "CanControl")
        return g_variant_new_boolean(TRUE);
    // Pause and play depend on a track alone, while the three below also need can_move, so a
    // client greys out skipping and seeking but keeps its play button.
    if (name == "CanPlay" || name == "CanPause")
        return g_variant_new_boolean(m_has_track);
    if (name == "CanGoNext" || name == "CanGoPrevious" || name == "CanSeek")
        return g_variant_new_boolean(m_has_track && m_metadata.can_move);
    return nullptr;
}

// Does nothing without a handler. A negative position becomes 0, which keeps the promise made in
// MediaControlEvent. The handler runs here, inside wait(), and in method() the caller's reply is
// sent only after it returns.
void MprisControls::raise(MediaControlEvent::Kind kind, std::int64_t position) {
    if (m_handler)
        m_handler(MediaControlEvent{kind, nanoseconds_of(std::max<std::int64_t>(0, position))});
}

// Each path must answer the invocation exactly once: answering uses it up, and a call left without
// an answer would keep the client waiting until its timeout. Requests that are ignored therefore
// still get an empty reply.
void MprisControls::method(std::string_view interface, std::string_view name, GVariant* parameters,
                           GDBusMethodInvocation* invocation) {
    using Kind = MediaControlEvent::Kind;
    if (interface == root_interface) {
        // Raise and Quit: CanRaise and CanQuit say they do nothing.
        g_dbus_method_invocation_return_value(invocation, nullptr);
        return;
    }
    struct Button {
        std::string_view method;
        Kind kind;
    };
    // The methods without arguments that map straight to an event; Seek and SetPosition need their
    // arguments and the track's state, so they are handled below.
    static constexpr Button buttons[] = {{"Play", Kind::Play},         {"Pause", Kind::Pause},
                                         {"PlayPause", Kind::Toggle},  {"Next", Kind::Next},
                                         {"Previous", Kind::Previous}, {"Stop", Kind::Stop}};
    for (const auto& button : buttons) {
        if (name == button.method) {
            // A button the controls do not offer does nothing.
            bool offered =
                m_metadata.can_move || (button.kind != Kind::Next && button.kind != Kind::Previous);
            if (offered)
                raise(button.kind);
            g_dbus_method_invocation_return_value(invocation, nullptr);
            return;
        }
    }
    if (name == "Seek") {
        // A relative request becomes the absolute position it asks for,
        // kept within the track.
        gint64 offset = 0;
        g_variant_get(parameters, "(x)", &offset);
        if (m_has_track && m_metadata.can_move) {
            // At 170 s of a 180 s track, an offset of +30 s asks for 200 s and becomes 180 s; an
            // offset of -200 s becomes 0. The saturating sum keeps an extreme offset from
            // overflowing.
            std::int64_t target = std::max<std::int64_t>(0, saturating_add(position_now(), offset));
            if (auto end = length())
                target = std::min(target, *end);
            raise(Kind::SetPosition, target);
        }
        g_dbus_method_invocation_return_value(invocation, nullptr);
        return;
    }
    if (name == "SetPosition") {
        const gchar* track = nullptr;
        gint64 position = 0;
        // "&o" borrows the path from parameters, so it is not freed here and is valid only as long
        // as they are.
        g_variant_get(parameters, "(&ox)", &track, &position);
        // Requests for another track or outside this one are ignored.
        auto end = length();
        // Comparing ids drops a request a client sent for a track that has changed since. Unlike
        // Seek, a position past the end is refused instead of being shortened; the end itself is
        // allowed.
        if (m_has_track && m_metadata.can_move && m_track_id == track && position >= 0 &&
            (!end || position <= *end))
            raise(Kind::SetPosition, position);
        g_dbus_method_invocation_return_value(invocation, nullptr);
        return;
    }
    // Of the described methods only OpenUri gets here. The handler still hears of it as Other, and
    // the client gets an error.
    raise(Kind::Other);
    g_dbus_method_invocation_return_dbus_error(
        invocation, "org.freedesktop.DBus.Error.NotSupported", "not supported by this player");
}

void MprisControls::on_method_call(GDBusConnection*, const gchar*, const gchar*,
                                   const gchar* interface, const gchar* method,
                                   GVariant* parameters, GDBusMethodInvocation* invocation,
                                   gpointer self) {
    // self is the pointer that attach() gave to GDBus.
    static_cast<MprisControls*>(self)->method(interface, method, parameters, invocation);
}

GVariant* MprisControls::on_get_property(GDBusConnection*, const gchar*, const gchar*,
                                         const gchar* interface, const gchar* property,
                                         GError** error, gpointer self) {
    GVariant* value = static_cast<const MprisControls*>(self)->property(interface, property);
    // GDBus expects the error to be set whenever a getter returns null.
    if (!value)
        g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", property);
    return value;
}

// Announces the current values of the named player properties, so the members must be updated
// before this is called. The names must be ones property() knows for the player interface, since
// its result goes into the dictionary untested.
Result<void> MprisControls::signal_changed(std::initializer_list<const char*> names) {
    GVariantBuilder changed;
    g_variant_builder_init(&changed, G_VARIANT_TYPE_VARDICT);
    for (const char* name : names)
        g_variant_builder_add(&changed, "{sv}", name, property(player_interface, name));
    GError* error = nullptr;
    // No destination means that every listener gets the signal. g_variant_new uses up the builder,
    // and the null for "as" gives an empty list of invalidated properties, as the values are sent
    // along.
    if (!g_dbus_connection_emit_signal(
            m_connection.get(), nullptr, object_path, "org.freedesktop.DBus.Properties",
            "PropertiesChanged", g_variant_new("(sa{sv}as)", player_interface, &changed, nullptr),
            &error))
        return tl::unexpected(glib_error("cannot announce the change", error));
    return {};
}

Result<void> MprisControls::set_metadata(const MediaMetadata& metadata) {
    // Compared before the stored metadata is replaced. The cover and can_move are left out, so a
    // cover that arrives later updates the same track, and a SetPosition with the id a client
    // already holds still works.
    bool same_track = m_has_track && m_metadata.title == metadata.title &&
                      m_metadata.artist == metadata.artist && m_metadata.album == metadata.album &&
                      m_metadata.duration == metadata.duration;
    m_metadata = metadata;
    m_has_track = true;
    if (!same_track)
        m_track_id = track_prefix + std::to_string(++m_tracks);
    // The Can... properties are sent along because they follow from the same data: the first track
    // switches on play and pause, and can_move may change with any update.
    return signal_changed(
        {"Metadata", "CanPlay", "CanPause", "CanSeek", "CanGoNext", "CanGoPrevious"});
}

Result<void> MprisControls::set_playback(const MediaPlayback& playback) {
    // Taken first, because the lines below overwrite the state it is worked out from.
    std::int64_t before = position_now();
    m_state = playback.state;
    m_position = playback.state == MediaPlayback::State::Stopped
                     ? 0
                     : std::max<std::int64_t>(0, playback.position.count());
    m_stamp = g_get_monotonic_time();
    if (auto announced = signal_changed({"PlaybackStatus"}); !announced)
        return announced;
    // If playback has run to 12.0 s and 12.3 s is reported, the 0.3 s difference is ordinary drift
    // and nothing more is sent; a report of 40 s sends Seeked with 40,000,000. Taking the smaller
    // from the larger avoids a signed difference, and a stop has no position to announce.
    if (m_state == MediaPlayback::State::Stopped ||
        std::max(m_position, before) - std::min(m_position, before) <= seek_tolerance)
        return {};
    GError* error = nullptr;
    if (!g_dbus_connection_emit_signal(
            m_connection.get(), nullptr, object_path, player_interface, "Seeked",
            g_variant_new("(x)", static_cast<gint64>(m_position)), &error))
        return tl::unexpected(glib_error("cannot announce the new position", error));
    return {};
}

} // namespace

Result<std::unique_ptr<MediaControls>> create_media_controls(const MediaControlsConfig& config) {
    return MprisControls::create(config);
}

} // namespace lumisong
