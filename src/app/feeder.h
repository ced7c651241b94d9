#pragma once

// The upcoming-track feeder: a task on the runtime that wakes every 300 ms,
// follows the engine's counters, drops from the front of the page's upcoming
// list the ids the engine has already moved on to, prepares the first
// remaining id through the track source and hands it to the audio thread as
// its next track. The engine can then cross-fade or append gaplessly without
// waiting for the page.
//
//   spawn_upcoming_feeder(app, state);   // once, at setup; runs until exit

#include "app/upcoming.h"
#include "decode/stream_buffer.h"
#include "player/player_status.h"
#include "tracks/track_download.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <asio/awaitable.hpp>

namespace lumisong {

struct AppState;
class AppHandle;
template <class T> class Guarded;

inline constexpr std::chrono::milliseconds feeder_interval{300};

// What one tick decided to do with the engine.
struct FeederStep {
    enum class Kind {
        Nothing,
        // The list emptied while a track was queued: forget it in the engine.
        ClearNext,
        // Prepare `song_id` and queue it with `fade`.
        Prepare,
    };
    Kind kind = Kind::Nothing;
    std::string song_id;
    bool fade = false;

    bool operator==(const FeederStep&) const = default;
};

// The feeder's own memory between ticks: the counters it last saw and the
// song it last queued in the engine. Owned by the feeder task; one thread at
// a time.
class UpcomingFeeder {
public:
    // Ticks between two tries of a queued song whose download failed.
    static constexpr unsigned failed_retry_ticks = 10;

    // Follows the counters, trims `upcoming` by the advances counted since
    // its list was stored (under its lock, held for the trim and a copy) and
    // says what the tick is to do.
    FeederStep plan(const PlayerStatus& status, Guarded<Upcoming>& upcoming);

    // Whether a Prepare's song is still the one to queue once it has been
    // sourced: the counters have not moved and the list still begins with it
    // (the page may have changed it meanwhile).
    bool still_next(const PlayerStatus& status, Guarded<Upcoming>& upcoming,
                    const FeederStep& step) const;

    // The song just queued in the engine with SetNext, and its fade flag.
    void queued(std::string song_id, std::shared_ptr<StreamBuffer> buffer, bool fade);

    // One whole tick after the sleep: plan, then prepare and queue (a
    // track_source error is dropped: the same id is tried at the next tick).
    asio::awaitable<void> tick(AppState& state, DownloadOptions download);

private:
    std::uint32_t m_seen_advanced = 0;
    std::uint32_t m_seen_plays = 0;
    std::optional<std::string> m_last_queued;
    // A new fade flag for the same song queues it again, so that the next
    // transition takes the new mode.
    bool m_last_fade = false;
    // Its buffer: one whose download failed is prepared again, since the
    // engine could only drop it when it is due; but only every
    // `failed_retry_ticks`, so a song the server keeps refusing costs one
    // request (and one diagnostic line) per 3 s, not per tick.
    std::shared_ptr<StreamBuffer> m_last_buffer;
    unsigned m_failed_ticks = 0;
};

struct FeederOptions {
    std::chrono::milliseconds interval = feeder_interval;
    // For the downloads the feeder starts (a test may watch them end).
    DownloadOptions download;
};

// Ticks for ever, each after a sleep counted from the end of the previous
// tick's work. Ends only when the runtime shuts down.
asio::awaitable<void> feed_upcoming(AppState& state, FeederOptions options);

// Starts feed_upcoming on the app's runtime and returns at once. Once per
// process; `state` lives as long as the process.
void spawn_upcoming_feeder(AppHandle& app, AppState& state, FeederOptions options = {});

} // namespace lumisong
