#pragma once

// The rules of a stream that can stop its device and find it again, apart
// from any device so that tests drive them with a clock of their own: when
// to cork (every sink paused: at once; every sink empty: once the device has
// run dry and a short hold has passed, or after a longer limit; every sink
// stopped: at once), when one that plays nothing lets go of its device
// altogether (nothing played a while), and what to do once the device is
// lost (while a sink plays: try again at once, then every retry interval,
// give up when the grace has passed; with nothing playing: let go of it
// silently; either way a sink that plays later tries again at once, with a
// new grace), and when a server that still holds the connection has left a
// playing stream unanswered too long (ask it once after a short silence;
// count it as lost to the listener at the limit). Used on one thread.

#include <algorithm>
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
        std::chrono::milliseconds ask_after{1000};
        std::chrono::milliseconds answer_within{5000};
    };
    // What the sinks show.
    struct Look {
        bool playing = false; // a sink plays and has something queued
        bool paused = false;  // a paused sink has something queued
        bool stopped = false; // a sink was stopped
    };
    enum class Phase { Connected, Reconnecting, Lost };
    enum class Step { Nothing, Retry, GiveUp };
    // What a playing stream's silent server calls for: nothing, a question
    // (anything it answers counts), or the failure.
    enum class Silence { Fine, Ask, Unanswered };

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
        if (seen.paused || seen.stopped) {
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

    // Whether a stream that has played nothing this long should let go of
    // its device (and take it again when a sink plays). The clock follows
    // the sinks also while the device is not ready (a new stream being set
    // up), but only a ready one lets go, and only a ready one is given the
    // moment for a timer: one that gets ready looks again then.
    bool park(Look seen, Time now, bool ready = true) {
        m_park_ready = ready;
        if (seen.playing) {
            m_paused_since.reset();
            return false;
        }
        if (!m_paused_since)
            m_paused_since = now;
        return ready && now - *m_paused_since >= m_rules.park_after;
    }

    Phase phase() const { return m_phase; }

    // The server told us something: asked for frames, answered a request.
    void answered(Time now) {
        m_answered_at = now;
        m_asked = false;
    }
    // While a sink plays on the connected device, the server owes an answer
    // (requests for frames, or the stream being set up): the silence counts
    // from the later of its last answer and the moment one was first owed.
    // Unanswered once per silence; a new one counts from there.
    Silence silence(Look seen, Time now) {
        if (!seen.playing || m_phase != Phase::Connected) {
            m_owed_since.reset();
            m_asked = false;
            return Silence::Fine;
        }
        if (!m_owed_since)
            m_owed_since = now;
        const auto quiet = now - std::max(*m_owed_since, m_answered_at);
        if (quiet >= m_rules.answer_within) {
            m_owed_since = now;
            m_asked = false;
            return Silence::Unanswered;
        }
        if (quiet >= m_rules.ask_after && !m_asked) {
            m_asked = true;
            return Silence::Ask;
        }
        return Silence::Fine;
    }

    // The connected device went away: while a sink plays, try again at
    // once; with nothing playing, let go of it without counting a loss. A
    // second report of the same loss changes nothing.
    void lost(Look seen, Time now) {
        if (m_phase != Phase::Connected)
            return;
        m_trying = false;
        m_retry_at.reset();
        m_owed_since.reset();
        if (!seen.playing) {
            m_phase = Phase::Lost;
            return;
        }
        m_phase = Phase::Reconnecting;
        m_lost_at = now;
        m_retry_at = now;
    }
    // The try under way failed: the next one after the retry interval. Any
    // other failure report (of the loss itself) changes nothing: false.
    bool try_failed(Time now) {
        if (m_phase != Phase::Reconnecting || !m_trying)
            return false;
        m_trying = false;
        m_retry_at = now + m_rules.retry_every;
        return true;
    }
    void connected() {
        m_phase = Phase::Connected;
        m_trying = false;
        m_retry_at.reset();
    }
    // What is due at `now` while reconnecting: a try (taken), giving up, or
    // nothing yet.
    Step due(Time now) {
        if (m_phase != Phase::Reconnecting)
            return Step::Nothing;
        if (now - m_lost_at >= m_rules.grace) {
            m_phase = Phase::Lost;
            m_trying = false;
            m_retry_at.reset();
            return Step::GiveUp;
        }
        if (m_retry_at && now >= *m_retry_at) {
            m_retry_at.reset();
            m_trying = true;
            return Step::Retry;
        }
        return Step::Nothing;
    }
    // After giving up or letting go: a sink that plays again tries at once,
    // with a new grace. True when it did.
    bool played_again(Look seen, Time now) {
        if (m_phase != Phase::Lost || !seen.playing)
            return false;
        m_phase = Phase::Reconnecting;
        m_trying = false;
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
        if (m_phase == Phase::Connected && !parked && m_paused_since && m_park_ready)
            sooner(*m_paused_since + m_rules.park_after);
        if (m_phase == Phase::Connected && m_owed_since)
            sooner(std::max(*m_owed_since, m_answered_at) +
                   (m_asked ? m_rules.answer_within : m_rules.ask_after));
        return next;
    }

private:
    Rules m_rules;
    Phase m_phase = Phase::Connected;
    std::optional<Time> m_quiet_since;
    bool m_drained = false;
    std::optional<Time> m_paused_since;
    bool m_park_ready = true; // the last look was at a ready stream
    std::optional<Time> m_owed_since;
    Time m_answered_at{};
    bool m_asked = false; // since the last answer
    Time m_lost_at{};
    std::optional<Time> m_retry_at;
    bool m_trying = false; // a try was taken and has not failed yet
};

} // namespace lumisong::platform
