#pragma once

// The rules of a stream that can stop its device and find it again, apart
// from any device so that tests drive them with a clock of their own: when
// to cork (every sink paused: at once; every sink empty: once the device has
// run dry and a short hold has passed, or after a longer limit), when a
// paused one lets go of its device altogether (paused a while), and what to
// do once the device is lost (try again at once, then every retry interval;
// give up when the grace has passed; a sink that plays again after that
// tries again at once, with a new grace). Used on one thread.

#include <chrono>
#include <optional>

namespace lumisong::platform {

class StreamKeeper {
public:
    using Clock = std::chrono::steady_clock;
    using Time = Clock::time_point;

    struct Rules {
        std::chrono::milliseconds quiet_hold{300};
        std::chrono::milliseconds quiet_limit{1000};
        std::chrono::milliseconds grace{2500};
        std::chrono::milliseconds retry_every{200};
        std::chrono::milliseconds park_after{5000};
    };
    // What the sinks show.
    struct Look {
        bool playing = false; // a sink plays and has something queued
        bool paused = false;  // a paused sink has something queued
    };
    enum class Phase { Connected, Reconnecting, Lost };
    enum class Step { Nothing, Retry, GiveUp };

    explicit StreamKeeper(Rules rules) : m_rules(rules) {}

    // The device ran out of frames to play; or was given some.
    void ran_dry() { m_drained = true; }
    void wrote() { m_drained = false; }

    // Whether the device should be stopped (corked) now.
    bool cork(Look seen, Time now) {
        if (seen.playing) {
            m_quiet_since.reset();
            return false;
        }
        if (seen.paused) {
            m_quiet_since.reset();
            return true;
        }
        if (!m_quiet_since) {
            // Running dry counts from here: the tail still plays.
            m_quiet_since = now;
            m_drained = false;
        }
        const auto quiet = now - *m_quiet_since;
        return (m_drained && quiet >= m_rules.quiet_hold) || quiet >= m_rules.quiet_limit;
    }

    // Whether a stream paused this long should let go of its device (and
    // take it again when a sink plays).
    bool park(Look seen, Time now) {
        if (seen.playing || !seen.paused) {
            m_paused_since.reset();
            return false;
        }
        if (!m_paused_since)
            m_paused_since = now;
        return now - *m_paused_since >= m_rules.park_after;
    }

    Phase phase() const { return m_phase; }

    // The connected device went away: try again at once.
    void lost(Time now) {
        if (m_phase != Phase::Connected)
            return;
        m_phase = Phase::Reconnecting;
        m_lost_at = now;
        m_retry_at = now;
    }
    // A try failed: the next one after the retry interval.
    void try_failed(Time now) {
        if (m_phase == Phase::Reconnecting)
            m_retry_at = now + m_rules.retry_every;
    }
    void connected() {
        m_phase = Phase::Connected;
        m_retry_at.reset();
    }
    // What is due at `now` while reconnecting: a try (taken), giving up, or
    // nothing yet.
    Step due(Time now) {
        if (m_phase != Phase::Reconnecting)
            return Step::Nothing;
        if (now - m_lost_at >= m_rules.grace) {
            m_phase = Phase::Lost;
            m_retry_at.reset();
            return Step::GiveUp;
        }
        if (m_retry_at && now >= *m_retry_at) {
            m_retry_at.reset();
            return Step::Retry;
        }
        return Step::Nothing;
    }
    // After giving up: a sink that plays again tries at once, with a new
    // grace. True when it did.
    bool played_again(Look seen, Time now) {
        if (m_phase != Phase::Lost || !seen.playing)
            return false;
        m_phase = Phase::Reconnecting;
        m_lost_at = now;
        m_retry_at = now;
        return true;
    }

    // When something is next due (for a timer), if anything, with the
    // device corked or not, let go of or not.
    std::optional<Time> next(bool corked, bool parked) const {
        std::optional<Time> next;
        const auto sooner = [&](Time at) {
            if (!next || at < *next)
                next = at;
        };
        if (m_phase == Phase::Reconnecting) {
            sooner(m_lost_at + m_rules.grace);
            if (m_retry_at)
                sooner(*m_retry_at);
        }
        if (m_phase == Phase::Connected && !corked && m_quiet_since)
            sooner(*m_quiet_since + (m_drained ? m_rules.quiet_hold : m_rules.quiet_limit));
        if (m_phase == Phase::Connected && !parked && m_paused_since)
            sooner(*m_paused_since + m_rules.park_after);
        return next;
    }

private:
    Rules m_rules;
    Phase m_phase = Phase::Connected;
    std::optional<Time> m_quiet_since;
    bool m_drained = false;
    std::optional<Time> m_paused_since;
    Time m_lost_at{};
    std::optional<Time> m_retry_at;
};

} // namespace lumisong::platform
