#pragma once

// The upcoming-track feeder: a task on the runtime that ticks every 300 ms,
// follows the engine's counters, drops from the front of the page's upcoming
// list the ids the engine has already moved on to, prepares the first
// remaining id through the track source and hands it to the audio thread as
// its next track. The engine can then cross-fade or append gaplessly without
// waiting for the page. Once a tick leaves nothing that time alone can
// change, it sleeps until the engine's counters or the list change.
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
    using Clock = std::chrono::steady_clock;

    // How long after the queued song could not be fetched it is asked for
    // again; each further failure of the same song doubles the wait, up to
    // `refetch_most`. The server may be back in time for the join.
    static constexpr std::chrono::milliseconds refetch_first{2000};
    static constexpr std::chrono::milliseconds refetch_most{10000};

    // Follows the counters, trims `upcoming` by the advances counted since
    // its list was stored (under its lock, held for the trim and a copy) and
    // says what the tick is to do at `now`. A queued song the engine could
    // not decode is stepped past: it leaves the front of the list, and the
    // one after it is queued. One that could not be fetched is asked for
    // again, never stepped past.
    FeederStep plan(const PlayerStatus& status, Guarded<Upcoming>& upcoming,
                    Clock::time_point now = Clock::now());

    // Whether a Prepare's song is still the one to queue once it has been
    // sourced: the counters have not moved and the list still begins with it
    // (the page may have changed it meanwhile).
    bool still_next(const PlayerStatus& status, Guarded<Upcoming>& upcoming,
                    const FeederStep& step) const;

    // The song just queued in the engine with SetNext, and its fade flag.
    void queued(std::string song_id, std::shared_ptr<StreamBuffer> buffer, bool fade);

    // Whether, until the engine's status or the list changes, later ticks
    // can only do what this one did: no song is to be fetched again later,
    // and the queued song's download is over.
    bool settled() const;

    // One whole tick after the sleep: plan, then prepare and queue (a
    // track_source error is dropped: the same id is tried at the next tick).
    // True when it did nothing and settled() holds.
    asio::awaitable<bool> tick(AppState& state, DownloadOptions download);

private:
    // Takes up the engine's report of a song that could not be played, when
    // it is the one queued.
    void follow_failures(const PlayerStatus& status);

    std::uint32_t m_seen_advanced = 0;
    std::uint32_t m_seen_plays = 0;
    // The engine's play_failures already looked at; none before the first
    // status.
    std::optional<std::uint32_t> m_seen_failures;
    std::optional<std::string> m_last_queued;
    // A new fade flag for the same song queues it again, so that the next
    // transition takes the new mode.
    bool m_last_fade = false;
    // Its buffer: one whose download failed is fetched again, since the
    // engine could only drop it when it is due.
    std::shared_ptr<StreamBuffer> m_last_buffer;
    // The engine could not have the queued song's bytes.
    bool m_fetch_failed = false;
    // When the queued song is to be fetched again, and the wait after its
    // next failure.
    std::optional<Clock::time_point> m_refetch_at;
    std::chrono::milliseconds m_refetch_wait = refetch_first;
    std::string m_refetch_song;
    // A song the engine could not decode, stepped past until the counters
    // move: a list the page stores meanwhile may still begin with it.
    std::optional<std::string> m_stepped_past;
};

struct FeederOptions {
    std::chrono::milliseconds interval = feeder_interval;
    // For the downloads the feeder starts (a test may watch them end).
    DownloadOptions download;
};

// Ticks for ever, each after a sleep counted from the end of the previous
// tick's work; after a settled tick, from the next notify of
// AppState::feeder_wake. Ends only when the runtime shuts down.
asio::awaitable<void> feed_upcoming(AppState& state, FeederOptions options);

// Starts feed_upcoming on the app's runtime and returns at once. Once per
// process; `state` lives as long as the process.
void spawn_upcoming_feeder(AppHandle& app, AppState& state, FeederOptions options = {});

} // namespace lumisong
