#include "app/feeder.h"

#include "app/app_handle.h"
#include "app/app_state.h"
#include "base/change_signal.h"
#include "base/guarded.h"
#include "base/runtime.h"
#include "tracks/track_source.h"

#include <algorithm>
#include <cstddef>
#include <tuple>

#include <asio/experimental/as_tuple.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

namespace lumisong {

namespace {

bool contains(const std::vector<std::string>& ids, const std::string& id) {
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// A song that cannot be played, whoever tries: the page and the feeder go
// on past it.
bool unplayable(PlayFailureKind kind) {
    switch (kind) {
    case PlayFailureKind::decode:
    case PlayFailureKind::refused:
        return true;
    case PlayFailureKind::auth:
    case PlayFailureKind::fetch:
        return false;
    }
    return false;
}

// Whether the journal still holds every event after `seq`.
bool reaches_back(const PlayerStatus& status, std::uint64_t seq) {
    return seq >= status.newest_seq() || status.events.front().seq <= seq + 1;
}

// Where the events that concern a list stored at `seq` begin: after the
// newest Play since then. The page stores the list for a Play before the
// Play is told, so what the song before it did meanwhile (an advance into
// the very song the list begins with) is not the list's.
std::uint64_t list_point(const PlayerStatus& status, std::uint64_t seq) {
    for (auto event = status.events.rbegin(); event != status.events.rend(); ++event) {
        if (event->seq <= seq)
            break;
        if (event->kind == PlayerEvent::Kind::play)
            return event->seq;
    }
    return seq;
}

// Brings `list` up to the engine's journal: each advance after the list's
// own point consumes its ids up to and including the song moved to, and a
// failure that `steps_past` takes leaves the front. Should the journal no
// longer reach back that far, the advances counted since stand in, one id
// each.
template <class StepsPast>
void trim(Upcoming& list, const PlayerStatus& status, const std::vector<std::string>& stepped_past,
          StepsPast steps_past) {
    auto& ids = list.ids;
    if (reaches_back(status, list.journal_seq)) {
        const std::uint64_t point = list_point(status, list.journal_seq);
        for (const auto& event : status.events) {
            if (event.seq <= point)
                continue;
            if (event.kind == PlayerEvent::Kind::advance) {
                const auto to = std::find(ids.begin(), ids.end(), event.id);
                if (to != ids.end())
                    ids.erase(ids.begin(), to + 1);
            } else if (event.kind == PlayerEvent::Kind::failed && steps_past(event) &&
                       !ids.empty() && ids.front() == event.id) {
                ids.erase(ids.begin());
            }
        }
    } else if (status.advanced > list.advanced_at) {
        const auto consumed = std::min<std::size_t>(status.advanced - list.advanced_at, ids.size());
        ids.erase(ids.begin(), ids.begin() + static_cast<std::ptrdiff_t>(consumed));
    }
    // A list stored after the failure may still begin with the song.
    while (!ids.empty() && contains(stepped_past, ids.front()))
        ids.erase(ids.begin());
    list.journal_seq = std::max(list.journal_seq, status.newest_seq());
    list.advanced_at = status.advanced;
}

} // namespace

void UpcomingFeeder::forget_queued() {
    m_last_queued.reset();
    m_last_buffer.reset();
    m_fetch_failed = false;
    m_sign_in_failed = false;
    m_refetch_at.reset();
}

bool UpcomingFeeder::steps_past(const PlayerEvent& failure) const {
    if (!unplayable(failure.failure))
        return false;
    // A download that failed leaves nothing to decode, whatever the decoder
    // then said: the song is fine, the server was away.
    const bool cut_short = m_last_buffer && m_last_buffer->failed() &&
                           !m_last_buffer->complete_len() &&
                           m_last_buffer->failure_kind() == FetchFailure::fetch;
    return !(failure.id == m_last_queued && cut_short);
}

void UpcomingFeeder::follow_journal(const PlayerStatus& status, Clock::time_point now) {
    if (!reaches_back(status, m_seen_seq)) {
        // Too much happened since the last look to tell what: start afresh.
        forget_queued();
        m_stepped_past.clear();
        m_sign_in_fault.reset();
    }
    for (const auto& event : status.events) {
        if (event.seq <= m_seen_seq)
            continue;
        switch (event.kind) {
        case PlayerEvent::Kind::play:
        case PlayerEvent::Kind::advance:
            // After every advance and every Play the first id is queued
            // again, even when it is the song queued before.
            forget_queued();
            m_stepped_past.clear();
            m_sign_in_fault.reset();
            m_refusals.clear();
            break;
        case PlayerEvent::Kind::failed:
            if (event.failure == PlayFailureKind::refused)
                m_refusals.push_back(now);
            if (steps_past(event)) {
                if (!contains(m_stepped_past, event.id))
                    m_stepped_past.push_back(event.id);
                if (event.id == m_last_queued)
                    forget_queued();
            } else if (event.id == m_last_queued) {
                // Not had, through no fault of the song's: a fetch is tried
                // again later; a sign-in fault waits (see plan).
                if (event.failure == PlayFailureKind::auth)
                    m_sign_in_failed = true;
                else
                    m_fetch_failed = true;
            }
            break;
        case PlayerEvent::Kind::end:
        case PlayerEvent::Kind::output_failed:
        case PlayerEvent::Kind::output_back:
            break;
        }
    }
    m_seen_seq = std::max(m_seen_seq, status.newest_seq());
}

bool UpcomingFeeder::held_after_refusals(Clock::time_point now) {
    std::erase_if(m_refusals, [&](Clock::time_point at) { return now - at > refusal_run; });
    if (m_refusals.size() < refusals_before_wait) {
        m_refusal_wait_until.reset();
        return false;
    }
    if (!m_refusal_wait_until) {
        const auto doublings = std::min<std::size_t>(m_refusals.size() - refusals_before_wait, 8);
        m_refusal_wait_until = now + std::min(refetch_first * (1 << doublings), refetch_most);
    }
    if (now < *m_refusal_wait_until)
        return true;
    m_refusal_wait_until.reset();
    return false;
}

FeederStep UpcomingFeeder::plan(const PlayerStatus& status, Guarded<Upcoming>& upcoming,
                                Clock::time_point now) {
    follow_journal(status, now);
    m_held_after_refusals = false;
    // A song that came whole ends a run of refusals.
    if (m_last_buffer && !m_last_buffer->failed() && m_last_buffer->complete_len())
        m_refusals.clear();

    struct Front {
        std::optional<std::string> id;
        bool fade = false;
        std::vector<std::string> ids;
    };
    Front front = upcoming.with([&](Upcoming& list) {
        trim(list, status, m_stepped_past,
             [this](const PlayerEvent& failure) { return steps_past(failure); });
        Front copied;
        if (status.active) {
            if (!list.ids.empty())
                copied.id = list.ids.front();
            copied.fade = list.fade;
            copied.ids = list.ids;
        }
        return copied;
    });

    // Nothing loaded, ended or stopped: nothing to queue behind, nor to
    // fetch again until the engine plays.
    if (!status.active) {
        m_refetch_at.reset();
        return {};
    }
    if (!front.id) {
        if (!m_last_queued)
            return {};
        forget_queued();
        return {FeederStep::Kind::ClearNext, {}, false};
    }
    if (m_sign_in_fault) {
        // Every song would fail the same way until something changes.
        if (front.ids == m_sign_in_fault->ids && status.song_id == m_sign_in_fault->song_id)
            return {};
        m_sign_in_fault.reset();
        forget_queued();
    }
    if (front.id == m_last_queued && front.fade == m_last_fade) {
        const bool buffer_failed = m_last_buffer && m_last_buffer->failed();
        if (m_sign_in_failed ||
            (buffer_failed && m_last_buffer->failure_kind() == FetchFailure::auth)) {
            m_sign_in_fault = SignInFault{std::move(front.ids), status.song_id};
            m_refetch_at.reset();
            return {};
        }
        // A refusal is the engine's to tell: it drops the song, and the
        // list goes on past it.
        if (buffer_failed && m_last_buffer->failure_kind() == FetchFailure::refused)
            return {};
        if (!m_fetch_failed && !buffer_failed)
            return {};
        if (!m_refetch_at) {
            m_refetch_at = now + m_refetch_wait;
            m_refetch_wait = std::min(m_refetch_wait * 2, refetch_most);
        }
        if (now < *m_refetch_at)
            return {};
    }
    if (front.id != m_last_queued && held_after_refusals(now)) {
        m_held_after_refusals = true;
        return {};
    }
    return {FeederStep::Kind::Prepare, std::move(*front.id), front.fade};
}

bool UpcomingFeeder::still_next(const PlayerStatus& status, Guarded<Upcoming>& upcoming,
                                const FeederStep& step) const {
    if (!status.active)
        return false;
    for (const auto& event : status.events)
        if (event.seq > m_seen_seq &&
            (event.kind == PlayerEvent::Kind::play || event.kind == PlayerEvent::Kind::advance))
            return false;
    Upcoming list = upcoming.copy();
    trim(list, status, m_stepped_past,
         [this](const PlayerEvent& failure) { return steps_past(failure); });
    return !list.ids.empty() && list.ids.front() == step.song_id && list.fade == step.fade;
}

void UpcomingFeeder::queued(std::string song_id, std::shared_ptr<StreamBuffer> buffer, bool fade) {
    // The wait grows only while the same song keeps failing.
    if (song_id != m_refetch_song) {
        m_refetch_song = song_id;
        m_refetch_wait = refetch_first;
    }
    m_last_queued = std::move(song_id);
    m_last_fade = fade;
    m_last_buffer = std::move(buffer);
    m_fetch_failed = false;
    m_sign_in_failed = false;
    m_refetch_at.reset();
}

bool UpcomingFeeder::settled() const {
    if (m_refetch_at || m_held_after_refusals)
        return false;
    // A download still arriving may yet fail, and its song is then fetched
    // again.
    return !m_last_buffer || m_last_buffer->failed() || m_last_buffer->complete_len();
}

asio::awaitable<bool> UpcomingFeeder::tick(AppState& state, DownloadOptions download) {
    FeederStep step = plan(state.player.status(), state.upcoming);
    switch (step.kind) {
    case FeederStep::Kind::Nothing:
        co_return settled();
    case FeederStep::Kind::ClearNext:
        state.player.clear_next();
        co_return false;
    case FeederStep::Kind::Prepare:
        break;
    }
    auto sourced = co_await track_source(state.client, step.song_id, std::move(download));
    if (!sourced)
        co_return false;
    state.prepared_next.replace(PreparedTrack{step.song_id, *sourced});
    // An edit or an advance while it was fetched: the next tick decides anew.
    if (!still_next(state.player.status(), state.upcoming, step))
        co_return false;
    state.player.set_next(*sourced, step.fade, step.song_id);
    queued(std::move(step.song_id), std::move(*sourced), step.fade);
    co_return false;
}

asio::awaitable<void> feed_upcoming(AppState& state, FeederOptions options) {
    UpcomingFeeder feeder;
    const std::shared_ptr<ChangeSignal> wake = state.feeder_wake;
    asio::steady_timer timer(co_await asio::this_coro::executor);
    while (true) {
        timer.expires_after(options.interval);
        auto [error] = co_await timer.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
        if (error)
            co_return; // the runtime is shutting down
        // A change from here on, even one this tick reads, ends a wait after it.
        wake->reset();
        bool settled = false;
        // A tick that throws loses only itself.
        try {
            DownloadOptions download = options.download;
            settled = co_await feeder.tick(state, std::move(download));
        } catch (...) {
        }
        // A quiet hour costs no wake-ups: the next tick comes an interval
        // after the next change.
        if (settled)
            co_await wake->wait();
    }
}

void spawn_upcoming_feeder(AppHandle& app, AppState& state, FeederOptions options) {
    spawn_detached(app.runtime(), feed_upcoming(state, std::move(options)));
}

} // namespace lumisong
