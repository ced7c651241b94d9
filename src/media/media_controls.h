#pragma once

// The bridge to the operating system's media transport controls: it shows
// what is playing and reports the user's presses and position requests. On
// Linux it is an MPRIS 2 player on the session bus.
//
// Created, used and destroyed on one thread (the media worker), which also
// runs the bridge's event loop through wait(); the handler is called from
// inside wait(). Error texts name the operation and the system's cause,
// never the metadata.

#include "base/result.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace lumisong {

// The platform's name of the main window, as the window host gives it
// (opaque here; a window handle's text on Windows).
using NativeWindowHandle = std::string;

struct MediaControlsConfig {
    std::string display_name; // "Lumisong"
    std::string identifier;   // "lumisong"
    // The main window. MPRIS controls belong to the session, not to a
    // window, so the Linux bridge does without one.
    std::optional<NativeWindowHandle> window;
    // The bus to publish on; empty for the user's session bus.
    std::string bus_address;
};

struct MediaControlEvent {
    enum class Kind { Play, Pause, Toggle, Next, Previous, Stop, SetPosition, Other };
    Kind kind = Kind::Other;
    std::chrono::nanoseconds position{0}; // SetPosition only; never negative
};

using MediaControlHandler = std::function<void(const MediaControlEvent&)>;

// Each member absent is left out of what the system shows.
struct MediaMetadata {
    std::optional<std::string> title;
    std::optional<std::string> album;
    std::optional<std::string> artist;
    std::optional<std::string> cover_url; // a local file:// address
    std::optional<std::chrono::microseconds> duration;
    // Next, Previous and a seek are offered; false while only pause and play work.
    bool can_move = true;
};

struct MediaPlayback {
    enum class State { Stopped, Paused, Playing };
    State state = State::Stopped;
    std::chrono::microseconds position{0}; // never negative; unused when stopped
};

class MediaControls {
public:
    virtual ~MediaControls() = default;

    // From now on the handler hears every press and position request.
    [[nodiscard]] virtual Result<void> attach(MediaControlHandler handler) = 0;
    [[nodiscard]] virtual Result<void> set_metadata(const MediaMetadata& metadata) = 0;
    [[nodiscard]] virtual Result<void> set_playback(const MediaPlayback& playback) = 0;

    // Runs the bridge's event loop until at least one event was handled or
    // the waker was called (also when it was called before this wait).
    virtual void wait() = 0;
    // Wakes wait(). Any thread; stays valid after the controls are gone.
    virtual std::function<void()> waker() = 0;
};

[[nodiscard]] Result<std::unique_ptr<MediaControls>>
create_media_controls(const MediaControlsConfig& config);

} // namespace lumisong
