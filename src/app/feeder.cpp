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

void UpcomingFeeder::follow_failures(const PlayerStatus& status) {
    const bool new_failure = m_seen_failures && status.play_failures != *m_seen_failures;
    m_seen_failures = status.play_failures;
    if (!new_failure || !m_last_queued || status.play_failed_id != *m_last_queued)
        return;
    // A download that failed leaves nothing to decode, whatever the decoder
    // then said: the song is fine, the server was away.
    const bool fetch = status.play_failure_kind == PlayFailureKind::fetch ||
                       (m_last_buffer && m_last_buffer->failed());
    if (fetch) {
        m_fetch_failed = true;
        return;
    }
    // One per advance, as the page follows: after a second one in a row the
    // current song ends, and the page goes on from there.
    if (m_stepped_past)
        return;
    m_stepped_past = m_last_queued;
    m_last_queued.reset();
    m_last_buffer.reset();
}

FeederStep UpcomingFeeder::plan(const PlayerStatus& status, Guarded<Upcoming>& upcoming,
                                Clock::time_point now) {
    // After every advance and every successful Play the first id is queued
    // again, even when it is the song queued before.
    if (status.advanced != m_seen_advanced || status.plays != m_seen_plays) {
        m_seen_advanced = status.advanced;
        m_seen_plays = status.plays;
        m_last_queued.reset();
        m_last_buffer.reset();
        m_fetch_failed = false;
        m_refetch_at.reset();
        m_stepped_past.reset();
    }
    follow_failures(status);

    struct Front {
        std::optional<std::string> id;
        bool fade = false;
    };
    Front front = upcoming.with([&](Upcoming& list) {
        // Only advances counted after the list was stored consume its ids.
        if (status.advanced > list.advanced_at) {
            auto consumed =
                std::min<std::size_t>(status.advanced - list.advanced_at, list.ids.size());
            list.ids.erase(list.ids.begin(),
                           list.ids.begin() + static_cast<std::ptrdiff_t>(consumed));
            list.advanced_at = status.advanced;
        }
        // The engine moves from the current song straight to the one after
        // the song it could not decode; that advance consumes both.
        if (m_stepped_past && !list.ids.empty() && list.ids.front() == *m_stepped_past)
            list.ids.erase(list.ids.begin());
        Front copied;
        if (status.active) {
            if (!list.ids.empty())
                copied.id = list.ids.front();
            copied.fade = list.fade;
        }
        return copied;
    });

    // Nothing loaded, ended or stopped: nothing to queue behind.
    if (!status.active)
        return {};
    if (!front.id) {
        if (!m_last_queued)
            return {};
        m_last_queued.reset();
        m_last_buffer.reset();
        return {FeederStep::Kind::ClearNext, {}, false};
    }
    if (front.id == m_last_queued && front.fade == m_last_fade) {
        if (!m_fetch_failed && (!m_last_buffer || !m_last_buffer->failed()))
            return {};
        if (!m_refetch_at) {
            m_refetch_at = now + m_refetch_wait;
            m_refetch_wait = std::min(m_refetch_wait * 2, refetch_most);
        }
        if (now < *m_refetch_at)
            return {};
    }
    return {FeederStep::Kind::Prepare, std::move(*front.id), front.fade};
}

bool UpcomingFeeder::still_next(const PlayerStatus& status, Guarded<Upcoming>& upcoming,
                                const FeederStep& step) const {
    if (!status.active || status.advanced != m_seen_advanced || status.plays != m_seen_plays)
        return false;
    const Upcoming list = upcoming.copy();
    const std::size_t consumed =
        status.advanced > list.advanced_at ? status.advanced - list.advanced_at : 0;
    return consumed < list.ids.size() && list.ids[consumed] == step.song_id &&
           list.fade == step.fade;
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
    m_refetch_at.reset();
}

bool UpcomingFeeder::settled() const {
    if (m_refetch_at)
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
