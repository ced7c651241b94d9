#pragma once

// The upcoming-track feeder: a task on the runtime that ticks every 300 ms,
// follows the engine's journal, drops from the front of the page's upcoming
// list the ids the engine has already moved on to (or could not play),
// prepares the first remaining id through the track source and hands it to
// the audio thread as its next track. The engine can then cross-fade or
// append gaplessly without waiting for the page. Once a tick leaves nothing
// that time alone can change, it sleeps until the engine's status or the
// list change.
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
#include <vector>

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

// The feeder's own memory between ticks: how far it has read the engine's
// journal and the song it last queued in the engine. Owned by the feeder
// task; one thread at a time.
class UpcomingFeeder {
public:
    using Clock = std::chrono::steady_clock;

    // How long after the queued song could not be fetched it is asked for
    // again; each further failure of the same song doubles the wait, up to
    // `refetch_most`. The server may be back in time for the join.
    static constexpr std::chrono::milliseconds refetch_first{2000};
    static constexpr std::chrono::milliseconds refetch_most{10000};
    // Refusals of this many songs in a row within `refusal_run` may be a
    // server that is away behind something that refuses for it: the next
    // song then waits as one that could not be fetched, and each further
    // refusal doubles the wait.
    static constexpr std::size_t refusals_before_wait = 3;
    static constexpr std::chrono::seconds refusal_run{30};

    // Follows the journal, trims `upcoming` by the events it does not know
    // of (under its lock, held for the trim and a copy) and says what the
    // tick is to do at `now`. An advance consumes the list up to the song
    // it moved to; a song the engine could not decode, or that the server
    // refused, is stepped past. One that could not be fetched is asked for
    // again; one the server would not let us have for want of a sign-in
    // waits for the list or the engine's song to change. After a run of
    // refusals the next song waits before it is prepared.
    FeederStep plan(const PlayerStatus& status, Guarded<Upcoming>& upcoming,
                    Clock::time_point now = Clock::now());

    // Whether a Prepare's song is still the one to queue once it has been
    // sourced: the engine has not moved on and the list still begins with
    // it (the page may have changed it meanwhile).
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
    // Takes up the events after those already read, seen at `now`.
    void follow_journal(const PlayerStatus& status, Clock::time_point now);
    // Whether a song not yet queued waits, after a run of refusals.
    bool held_after_refusals(Clock::time_point now);
    // The queued song is no longer the engine's next (it moved on, or let
    // the song go): the first id is queued anew.
    void forget_queued();
    // Whether a song that could not be played is stepped past (else it is
    // fetched again, or waits for a sign-in).
    bool steps_past(const PlayerEvent& failure) const;

    std::uint64_t m_seen_seq = 0;
    std::optional<std::string> m_last_queued;
    // A new fade flag for the same song queues it again, so that the next
    // transition takes the new mode.
    bool m_last_fade = false;
    // Its buffer: one whose download failed is fetched again, since the
    // engine could only drop it when it is due.
    std::shared_ptr<StreamBuffer> m_last_buffer;
    // The engine could not have the queued song's bytes: they could not be
    // fetched, or the server would not let us in.
    bool m_fetch_failed = false;
    bool m_sign_in_failed = false;
    // When the queued song is to be fetched again, and the wait after its
    // next failure.
    std::optional<Clock::time_point> m_refetch_at;
    std::chrono::milliseconds m_refetch_wait = refetch_first;
    std::string m_refetch_song;
    // Songs that cannot be played, stepped past until the engine moves on:
    // a list the page stores meanwhile may still begin with one.
    std::vector<std::string> m_stepped_past;
    // The server would not let us in for the queued song: nothing is fetched
    // again while the list and the engine's song stay these.
    struct SignInFault {
        std::vector<std::string> ids;
        std::string song_id;
    };
    std::optional<SignInFault> m_sign_in_fault;
    // When each refusal since a song last began or downloaded whole was seen,
    // and until when the next song waits because of them.
    std::vector<Clock::time_point> m_refusals;
    std::optional<Clock::time_point> m_refusal_wait_until;
    bool m_held_after_refusals = false; // by the latest plan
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
