#pragma once

// The media-controls worker: the thread "lumisong-media" that owns the OS
// media controls, applies each message to them in order, and turns the
// user's presses and position requests into the page's events
// "media-control" and "media-seek". It writes the three "media: " lines of
// its failures to the diagnostics, and nothing else.

#include "base/result.h"
#include "media/media_controls.h"
#include "media/media_handle.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace lumisong {

// Raises one event on the page; the payload is JSON text. Called from the
// worker thread.
using MediaEventSink =
    std::function<void(const std::string& event, const std::string& payload_json)>;

struct MediaWorkerOptions {
    // The bus to publish on; empty for the user's session bus.
    std::string bus_address;
    // Where the cached covers are; nullopt for the art cache folder.
    std::optional<std::filesystem::path> art_folder;
    // Receives each diagnostic line without its line break; standard error
    // when empty.
    std::function<void(std::string_view line)> diagnostics;
    // Called on the worker thread once a message has been applied (tests).
    std::function<void()> after_message;
};

// Turns one event of the controls into one event to the page: the words
// "play", "pause", "toggle", "next", "previous", "stop" as "media-control",
// a position as "media-seek" in seconds; anything else raises nothing.
void on_media_control_event(const MediaEventSink& events, const MediaControlEvent& event);

// The worker's body. Ends when the controls cannot be had (one line) or
// when every sending end is gone; either way it closes the channel, so later
// messages are dropped.
void media_thread_main(std::shared_ptr<detail::MediaQueue> queue, MediaEventSink events,
                       std::optional<NativeWindowHandle> window, MediaWorkerOptions options);

// Starts the worker as a detached thread and gives its sending end. Fails
// with "failed to spawn media thread: <reason>".
[[nodiscard]] Result<MediaHandle> spawn_media_thread(MediaEventSink events,
                                                     std::optional<NativeWindowHandle> window,
                                                     MediaWorkerOptions options = {});

} // namespace lumisong
