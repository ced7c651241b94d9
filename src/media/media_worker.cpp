/*
 * Feeds queued messages to the OS media controls and turns the controls' events into named events
 * with JSON payloads. spawn_media_thread shares one queue between a detached thread and the
 * returned handle. media_thread_main creates the controls, attaches the event handler, installs
 * the queue's wake function, then alternates between draining the queue and waiting in the
 * controls. Each message goes through MediaWorker, which reports a failed update and lets the loop
 * carry on. The thread closes the queue itself, whether the start fails or the queue was closed
 * and drained.
 */
#include "media/media_worker.h"

#include "art/art_cache.h"
#include "base/json_read.h"
#include "base/thread_name.h"
#include "media/cover_file.h"

#include <cmath>
#include <cstdio>
#include <limits>
#include <system_error>
#include <thread>

namespace lumisong {

namespace {

// Seconds as microseconds; NaN gives 0 and values beyond the range the
// nearest limit.
std::chrono::microseconds microseconds_of(double seconds) {
    double micros = seconds * 1e6;
    if (std::isnan(micros))
        return std::chrono::microseconds(0);
    // This is 2^63, which a double holds exactly, while the largest 64-bit integer would round up
    // to it. Hence `>=`: a value that passes both checks fits the cast below, which drops the
    // fraction.
    constexpr double limit = 9223372036854775808.0;
    if (micros >= limit)
        return std::chrono::microseconds::max();
    if (micros <= -limit)
        return std::chrono::microseconds::min();
    return std::chrono::microseconds(static_cast<std::int64_t>(micros));
}

// Keeps only a reference to the controls, so it must be destroyed before them.
class MediaWorker {
public:
    MediaWorker(MediaControls& controls, std::optional<std::filesystem::path> art_folder,
                std::function<void(std::string_view)> diagnostics)
        : m_controls(controls), m_art_folder(std::move(art_folder)),
          m_diagnostics(std::move(diagnostics)) {}

    // The visit picks the apply_one overload for the message's type, so a new alternative in
    // MediaMessage needs its own overload to compile. An error ends here as a diagnostic line, and
    // the next message is still applied.
    void apply(const MediaMessage& message) {
        Result<void> applied =
            std::visit([&](const auto& body) { return apply_one(body); }, message);
        if (!applied)
            m_diagnostics("media: update failed: " + applied.error().text);
    }

private:
    // Sends only the playback state, so the metadata of the last track is left as it was.
    Result<void> apply_one(const MediaClear&) {
        return m_controls.set_playback(MediaPlayback{MediaPlayback::State::Stopped, {}});
    }

    Result<void> apply_one(const MediaUpdate& update) {
        MediaMetadata metadata;
        metadata.title = update.title;
        metadata.album = update.album;
        metadata.artist = update.artist;
        metadata.can_move = update.can_move;
        if (update.art_url && m_art_folder)
            metadata.cover_url = cached_cover_file_url(*update.art_url, *m_art_folder);
        // `> 0` is false for NaN as well.
        if (update.duration_secs > 0)
            metadata.duration = microseconds_of(update.duration_secs);
        // Metadata goes out before the state. If it is refused the state is not sent, so one
        // message gives at most one error.
        if (auto set = m_controls.set_metadata(metadata); !set)
            return set;
        double position = update.position_secs > 0 ? update.position_secs : 0;
        return m_controls.set_playback(MediaPlayback{update.playing ? MediaPlayback::State::Playing
                                                                    : MediaPlayback::State::Paused,
                                                     microseconds_of(position)});
    }

    MediaControls& m_controls;
    std::optional<std::filesystem::path> m_art_folder;
    std::function<void(std::string_view)> m_diagnostics;
};

void write_to_stderr(std::string_view line) {
    std::string text(line);
    text += '\n';
    std::fwrite(text.data(), 1, text.size(), stderr);
}

} // namespace

void on_media_control_event(const MediaEventSink& events, const MediaControlEvent& event) {
    using Kind = MediaControlEvent::Kind;
    const char* word = nullptr;
    switch (event.kind) {
    case Kind::Play:
        word = "\"play\"";
        break;
    case Kind::Pause:
        word = "\"pause\"";
        break;
    case Kind::Toggle:
        word = "\"toggle\"";
        break;
    case Kind::Next:
        word = "\"next\"";
        break;
    case Kind::Previous:
        word = "\"previous\"";
        break;
    case Kind::Stop:
        word = "\"stop\"";
        break;
    case Kind::SetPosition: {
        auto count = event.position.count();
        // Position counts nanoseconds. Whole seconds and remainder each convert to double exactly
        // before they are joined: 83'250'000'000 gives 83 + 0.25 = 83.25.
        double seconds = static_cast<double>(count / 1'000'000'000) +
                         static_cast<double>(count % 1'000'000'000) / 1e9;
        try {
            events("media-seek", json::Value(seconds).dump());
        } catch (...) {
        }
        return;
    }
    case Kind::Other:
        return;
    }
    // A failure to raise the event is not the controls' business.
    try {
        events("media-control", word);
    } catch (...) {
    }
}

void media_thread_main(std::shared_ptr<detail::MediaQueue> queue, MediaEventSink events,
                       std::optional<NativeWindowHandle> window, MediaWorkerOptions options) {
    set_current_thread_name("lumisong-media");
    std::function<void(std::string_view)> diagnostics = write_to_stderr;
    if (options.diagnostics)
        diagnostics = std::move(options.diagnostics);
    {
        auto controls = create_media_controls(
            MediaControlsConfig{"Lumisong", "lumisong", window, options.bus_address});
        if (!controls) {
            diagnostics("media: OS media controls unavailable: " + controls.error().text);
            queue->close();
            return;
        }
        auto attached =
            (*controls)->attach([events = std::move(events)](const MediaControlEvent& event) {
                on_media_control_event(events, event);
            });
        if (!attached) {
            diagnostics("media: failed to attach handler: " + attached.error().text);
            queue->close();
            return;
        }
        // If this folder is nullopt too, updates go out without a cover.
        auto art_folder = options.art_folder ? options.art_folder : art_cache_folder();
        MediaWorker worker(**controls, std::move(art_folder), diagnostics);
        // Installed before the first look at the channel, so no message
        // sent from here on waits unseen.
        queue->set_wake((*controls)->waker());
        for (;;) {
            // Read before draining: once closed, nothing more arrives.
            bool closed = queue->messages.closed();
            while (auto message = queue->messages.try_receive()) {
                worker.apply(*message);
                // Runs after failed updates too, because apply keeps the error to itself.
                if (options.after_message)
                    options.after_message();
            }
            if (closed)
                break;
            (*controls)->wait();
        }
        // Must happen while the controls still exist. poke calls the wake function under the mutex
        // that set_wake takes, so once this returns no sender is inside it or can reach it.
        queue->set_wake(nullptr);
    }
    queue->close();
}

Result<MediaHandle> spawn_media_thread(MediaEventSink events,
                                       std::optional<NativeWindowHandle> window,
                                       MediaWorkerOptions options) {
    auto queue = std::make_shared<detail::MediaQueue>();
    try {
        // The thread gets its own copy of the shared pointer, so the queue outlives the last
        // handle for as long as the thread runs.
        std::thread(media_thread_main, queue, std::move(events), window, std::move(options))
            .detach();
    } catch (const std::system_error& error) {
        return fail(std::string("failed to spawn media thread: ") + error.what());
    }
    return MediaHandle(std::move(queue));
}

} // namespace lumisong
