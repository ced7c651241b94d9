// The audio output on the sound server's own client library (PulseAudio,
// or PipeWire's pulse layer): one connection, stream and threaded mainloop
// per OutputStream, 32-bit float stereo at 44.1 kHz, pulled by the server's
// requests (the write callback mixes the sinks).
//
// The server holds about 100 ms of our stream, as for other music players,
// so it wakes rarely; pause and seek still act at once. A pause corks the
// stream as soon as every sink is paused: what the server holds stays there
// and plays first on resume, so nothing is lost or repeated (the server
// takes back what its sink had already mixed). A seek drops what the server
// holds, and so does a stop (which corks at once). A volume change is heard
// once that has played. A stream whose sinks are all empty writes nothing
// more and is corked once the server has run dry and a short hold has
// passed (a step between tracks costs nothing). While corked the server
// pulls nothing. Playing nothing a while (5 s: paused, stopped or played
// out), the stream lets go of the server altogether, which is then as idle
// as with no client: what it still held of a paused sink is kept here and
// written first when a sink plays again, on a new stream. A resume fills
// the server's buffer from the sinks, waiting briefly for their decoding,
// and uncorks.
//
// When the server goes away (a restart, a crash) while a sink plays, the
// stream connects again to whatever server is there now and goes on where
// its sinks stand: what the old server still held is lost, nothing is
// repeated. When no server takes it within the grace, the playing sinks are
// paused at their place and the loss shows in health(); a sink that plays
// again tries at once. With nothing playing, a loss is no failure: the
// stream lets go and connects again when a sink plays; so too when nothing
// plays any more as the grace ends (a pause or a stop meanwhile).
//
// A server that keeps the connection but stops answering (a frozen one) is
// asked once after a second without a word from it while a sink plays; at
// 5 s the playing sinks are paused at their place and it shows in health()
// as a loss. The stream stays: once the server answers again, a sink that
// plays goes on from there. A new stream set up for a sink that plays (after
// letting go) is bounded the same way.
//
// An open waits for the server only briefly: one that has not answered by
// then goes on in the background (opened() tells), and fails once its bound
// has passed. While an open the server has not answered is under way, a new
// one to the same server waits no longer than that one; once it has failed
// unanswered, new ones fail at once with its reason until the server
// answers it (or the client library gives it up).
//
// Threads: only the mainloop's thread touches the connection once the
// stream is open; sinks reach it through an eventfd, so no caller ever
// takes the mainloop's lock from inside one of its callbacks.

#include "audio_out/audio_output_backends.h"
#include "audio_out/audio_output_keeper.h"
#include "base/thread_name.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <pulse/pulseaudio.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <vector>

namespace lumisong::platform {

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto open_limit = 5s;
constexpr const char* unanswered_reason = "the output device did not answer within 5 s";
constexpr const char* silent_reason = "the sound server stopped answering";
// How long an open holds its caller for the server's answer before it goes
// on in the background.
constexpr auto answer_wait = 50ms;
// What we ask the server to hold of our stream.
constexpr auto target_buffer = 100ms;
// What a sound server's sink holds beyond that, at most, that it does not
// take back when a stream goes.
constexpr auto sink_buffer = 150ms;
// How long the first fill after a seek or an uncork waits for the sinks'
// decoding, rather than sending silence ahead of the sound.
constexpr auto prime_wait = 40ms;

constexpr pa_sample_spec sample_spec{PA_SAMPLE_FLOAT32NE, 44100, 2};
constexpr std::size_t frame_bytes = 2 * sizeof(float);
// The frames last written, for what the server still holds when the stream
// lets go of it: more than it is ever asked to hold.
constexpr std::size_t history_frames = 44100;

std::string context_reason(pa_context* context) {
    return context ? pa_strerror(pa_context_errno(context)) : "no connection";
}

// An open whose connection the server has not answered yet: its server and
// the moment it counts as unanswered.
struct OpenAttempt {
    std::string server;
    Clock::time_point deadline;
};

// A connection whose stream has gone before the server answered it: kept
// until the server does, so that it still counts as unanswered.
struct Leftover {
    pa_threaded_mainloop* loop = nullptr;
    pa_context* context = nullptr;
    std::shared_ptr<OpenAttempt> attempt;
    bool answered = false; // protected by the registry's mutex
};

// The unanswered opens of every stream.
class OpenRegistry {
public:
    static OpenRegistry& registry() {
        static auto* opens = new OpenRegistry(); // never destroyed: leftovers may run at exit
        return *opens;
    }

    // Where the client library looks for the sound server.
    static std::string server() {
        const char* named = std::getenv("PULSE_SERVER");
        return named ? named : "";
    }

    // A new attempt, bound by an earlier one to the same server that is still
    // unanswered (`earlier`); none when that one's bound has passed.
    std::shared_ptr<OpenAttempt> begin(const std::string& server, Clock::time_point now,
                                       bool& earlier) {
        std::lock_guard lock(m_mutex);
        auto attempt = std::make_shared<OpenAttempt>(OpenAttempt{server, now + open_limit});
        earlier = false;
        for (const auto& other : m_attempts) {
            if (other->server != server)
                continue;
            if (other->deadline <= now)
                return nullptr;
            earlier = true;
            attempt->deadline = std::min(attempt->deadline, other->deadline);
        }
        m_attempts.push_back(attempt);
        return attempt;
    }

    void answered(const std::shared_ptr<OpenAttempt>& attempt) {
        std::lock_guard lock(m_mutex);
        std::erase(m_attempts, attempt);
    }

    void keep(std::unique_ptr<Leftover> leftover) {
        std::lock_guard lock(m_mutex);
        m_leftovers.push_back(std::move(leftover));
    }

    static void on_leftover(pa_context* context, void* user) {
        auto* leftover = static_cast<Leftover*>(user);
        switch (pa_context_get_state(context)) {
        case PA_CONTEXT_READY:
        case PA_CONTEXT_FAILED:
        case PA_CONTEXT_TERMINATED: {
            OpenRegistry& self = registry();
            std::lock_guard lock(self.m_mutex);
            std::erase(self.m_attempts, leftover->attempt);
            leftover->answered = true;
            break;
        }
        default:
            break;
        }
    }

    // Frees the leftovers that were answered; never on their own threads.
    void sweep() {
        std::vector<std::unique_ptr<Leftover>> done;
        {
            std::lock_guard lock(m_mutex);
            for (auto it = m_leftovers.begin(); it != m_leftovers.end();) {
                if ((*it)->answered) {
                    done.push_back(std::move(*it));
                    it = m_leftovers.erase(it);
                } else {
                    ++it;
                }
            }
        }
        for (const auto& leftover : done) {
            pa_threaded_mainloop_lock(leftover->loop);
            pa_context_set_state_callback(leftover->context, nullptr, nullptr);
            pa_context_disconnect(leftover->context);
            pa_context_unref(leftover->context);
            pa_threaded_mainloop_unlock(leftover->loop);
            pa_threaded_mainloop_stop(leftover->loop);
            pa_threaded_mainloop_free(leftover->loop);
        }
    }

private:
    std::mutex m_mutex;
    std::vector<std::shared_ptr<OpenAttempt>> m_attempts; // protected by m_mutex
    std::vector<std::unique_ptr<Leftover>> m_leftovers;   // protected by m_mutex
};

// Wakes the mainloop from any thread without its lock.
struct Waker {
    int fd = -1;
    std::atomic<bool> sought{false};

    Waker() : fd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}
    ~Waker() {
        if (fd >= 0)
            ::close(fd);
    }
    Waker(const Waker&) = delete;
    Waker& operator=(const Waker&) = delete;

    void poke() const {
        const std::uint64_t one = 1;
        [[maybe_unused]] auto written = ::write(fd, &one, sizeof one);
    }
    void drain() const {
        std::uint64_t count = 0;
        [[maybe_unused]] auto got = ::read(fd, &count, sizeof count);
    }
};

class PulseStream final : public OutputStream {
public:
    explicit PulseStream(PulseOptions options)
        : m_keeper(StreamKeeper::Rules{.grace = options.grace}) {
        set_format(AudioFormat{sample_spec.rate, sample_spec.channels});
        set_sink_listener([waker = m_waker](SinkEvent event) {
            if (event == SinkEvent::Sought)
                waker->sought = true;
            waker->poke();
        });
    }

    ~PulseStream() override {
        std::unique_ptr<Leftover> leftover;
        if (m_loop) {
            pa_threaded_mainloop_lock(m_loop);
            m_phase = Phase::Closed;
            if (m_attempt && m_context) {
                // Not answered yet: the connection stays until it is.
                leftover = std::make_unique<Leftover>(
                    Leftover{m_loop, std::exchange(m_context, nullptr), m_attempt});
                pa_context_set_state_callback(leftover->context, &OpenRegistry::on_leftover,
                                              leftover.get());
            }
            drop_connection();
            if (m_timer)
                m_api->time_free(m_timer);
            if (m_wake_event)
                m_api->io_free(m_wake_event);
            pa_threaded_mainloop_unlock(m_loop);
            if (!leftover)
                pa_threaded_mainloop_stop(m_loop);
        }
        close_sinks();
        if (leftover) {
            OpenRegistry::registry().keep(std::move(leftover));
        } else {
            if (m_attempt)
                OpenRegistry::registry().answered(m_attempt);
            if (m_loop)
                pa_threaded_mainloop_free(m_loop);
        }
    }

    PulseStream(const PulseStream&) = delete;
    PulseStream& operator=(const PulseStream&) = delete;

    // Connects and waits briefly for the stream; false with the reason when
    // it failed by then (`reachable` false when no server took the
    // connection, or the client could not start here). True also while the
    // server has not answered: opened() tells later.
    bool open(std::string& error, bool& reachable) {
        reachable = false;
        OpenRegistry& opens = OpenRegistry::registry();
        opens.sweep();
        if (m_waker->fd < 0) {
            error = "no event descriptor for the output";
            return false;
        }
        bool earlier = false;
        m_attempt = opens.begin(OpenRegistry::server(), Clock::now(), earlier);
        if (!m_attempt) {
            reachable = true;
            error = unanswered_reason;
            return false;
        }
        m_loop = pa_threaded_mainloop_new();
        if (!m_loop) {
            error = "the sound server's client did not start";
            return false;
        }
        pa_threaded_mainloop_set_name(m_loop, "lumisong-pulse");
        m_api = pa_threaded_mainloop_get_api(m_loop);
        m_wake_event =
            m_api->io_new(m_api, m_waker->fd, PA_IO_EVENT_INPUT, &PulseStream::on_wake, this);
        m_timer = m_api->time_new(m_api, nullptr, &PulseStream::on_timer, this);
        if (pa_threaded_mainloop_start(m_loop) < 0) {
            error = "the sound server's client did not start";
            return false;
        }
        pa_threaded_mainloop_lock(m_loop);
        m_phase = Phase::Opening;
        m_open_deadline = m_attempt->deadline;
        // A server that leaves an earlier open unanswered is not waited for.
        m_caller_until = Clock::now() + (earlier ? Clock::duration{0} : answer_wait);
        m_caller_waits = !earlier;
        connect();
        reschedule();
        while (!m_open_done && m_caller_waits)
            pa_threaded_mainloop_wait(m_loop);
        m_caller_waits = false;
        bool opened = true;
        if (m_open_done && !m_open_error.empty()) {
            opened = false;
            m_phase = Phase::Closed;
            drop_connection();
            error = m_open_error;
            reachable = m_reachable;
        }
        pa_threaded_mainloop_unlock(m_loop);
        return opened;
    }

    StreamHealth health() const override {
        std::lock_guard lock(m_health_mutex);
        return m_health;
    }

    std::optional<Result<void>> opened() const override {
        std::lock_guard lock(m_health_mutex);
        return m_opened;
    }

    // What we ask the server to hold, and what its sink holds after it.
    AudioDuration unheard() const override { return target_buffer + sink_buffer; }

private:
    // Open: the keeper tells whether the server is there. Failed: the open
    // did not succeed (its connection may still wait for the server).
    enum class Phase { Opening, Open, Failed, Closed };

    struct Look : StreamKeeper::Look {
        std::size_t sinks = 0;
    };

    static void on_wake(pa_mainloop_api*, pa_io_event*, int, pa_io_event_flags_t, void* user) {
        auto* self = static_cast<PulseStream*>(user);
        self->m_waker->drain();
        self->evaluate();
    }

    static void on_timer(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* user) {
        static_cast<PulseStream*>(user)->tick();
    }

    static void on_context(pa_context* context, void* user) {
        auto* self = static_cast<PulseStream*>(user);
        if (context != self->m_context)
            return;
        switch (pa_context_get_state(context)) {
        case PA_CONTEXT_READY:
            self->m_keeper.answered(Clock::now());
            self->answered();
            if (self->m_phase == Phase::Opening || self->m_phase == Phase::Open)
                self->make_stream();
            break;
        case PA_CONTEXT_FAILED:
        case PA_CONTEXT_TERMINATED:
            self->answered();
            self->lost(context_reason(context), Failure::Connection);
            break;
        default:
            break;
        }
    }

    static void on_stream(pa_stream* stream, void* user) {
        auto* self = static_cast<PulseStream*>(user);
        if (stream != self->m_stream)
            return;
        switch (pa_stream_get_state(stream)) {
        case PA_STREAM_READY:
            self->m_keeper.answered(Clock::now());
            self->stream_ready();
            break;
        case PA_STREAM_FAILED:
        case PA_STREAM_TERMINATED:
            self->lost(context_reason(self->m_context), Failure::Stream);
            break;
        default:
            break;
        }
    }

    static void on_write(pa_stream* stream, std::size_t, void* user) {
        auto* self = static_cast<PulseStream*>(user);
        if (stream == self->m_stream)
            self->m_keeper.answered(Clock::now());
        self->evaluate();
    }

    static void on_timing(pa_stream* stream, int success, void* user) {
        auto* self = static_cast<PulseStream*>(user);
        if (success && stream == self->m_stream)
            self->m_keeper.answered(Clock::now());
        self->finish_park(stream, success != 0);
        self->reschedule();
    }

    static void on_underflow(pa_stream* stream, void* user) {
        auto* self = static_cast<PulseStream*>(user);
        if (stream == self->m_stream)
            self->m_keeper.answered(Clock::now());
        self->m_keeper.ran_dry();
        self->evaluate();
    }

    // The answer to a question of a silent server's.
    static void on_asked(pa_stream* stream, int success, void* user) {
        auto* self = static_cast<PulseStream*>(user);
        if (success && stream == self->m_stream)
            self->m_keeper.answered(Clock::now());
        self->reschedule();
    }

    // What failed: no connection could be had (here or to a server), the
    // server went away, or the server did not take the stream.
    enum class Failure { Local, Unreachable, Connection, Stream };

    // The server answered the open's connection, one way or the other.
    void answered() {
        if (!m_attempt)
            return;
        OpenRegistry::registry().answered(m_attempt);
        m_attempt.reset();
    }

    // The open is over; the caller, if it still waits, takes it up.
    void settle_open(std::optional<std::string> failure) {
        m_open_done = true;
        if (failure) {
            m_open_error = *failure;
            m_phase = Phase::Failed;
        } else {
            m_phase = Phase::Open;
        }
        {
            std::lock_guard lock(m_health_mutex);
            if (failure)
                m_opened = fail(*failure);
            else
                m_opened = Result<void>{};
        }
        pa_threaded_mainloop_signal(m_loop, 0);
    }

    void connect() {
        m_context = pa_context_new(m_api, "Lumisong");
        if (!m_context) {
            lost("the sound server's client did not start", Failure::Local);
            return;
        }
        pa_context_set_state_callback(m_context, &PulseStream::on_context, this);
        if (pa_context_connect(m_context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
            lost(context_reason(m_context), Failure::Unreachable);
    }

    void make_stream() {
        m_parked = false;
        m_parking = false;
        pa_channel_map map;
        pa_channel_map_init_stereo(&map);
        m_stream = pa_stream_new(m_context, "Music", &sample_spec, &map);
        if (!m_stream) {
            lost(context_reason(m_context), Failure::Stream);
            return;
        }
        pa_stream_set_state_callback(m_stream, &PulseStream::on_stream, this);
        pa_stream_set_write_callback(m_stream, &PulseStream::on_write, this);
        pa_stream_set_underflow_callback(m_stream, &PulseStream::on_underflow, this);
        pa_buffer_attr attr;
        attr.maxlength = static_cast<std::uint32_t>(-1);
        attr.tlength = static_cast<std::uint32_t>(pa_usec_to_bytes(
            static_cast<pa_usec_t>(
                std::chrono::duration_cast<std::chrono::microseconds>(target_buffer).count()),
            &sample_spec));
        attr.prebuf = static_cast<std::uint32_t>(-1);
        attr.minreq = static_cast<std::uint32_t>(-1);
        attr.fragsize = static_cast<std::uint32_t>(-1);
        m_corked = true;
        const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_START_CORKED);
        if (pa_stream_connect_playback(m_stream, nullptr, &attr, flags, nullptr, nullptr) < 0)
            lost(context_reason(m_context), Failure::Stream);
    }

    void stream_ready() {
        if (m_phase == Phase::Opening) {
            settle_open(std::nullopt);
            // Sinks made while it opened may play already.
            m_priming = true;
            evaluate();
            return;
        }
        if (m_phase != Phase::Open)
            return;
        // Found again, or taken again after letting go.
        if (m_keeper.phase() == StreamKeeper::Phase::Reconnecting)
            m_keeper.connected();
        m_priming = true;
        evaluate();
    }

    // The connection or the stream failed.
    void lost(std::string reason, Failure failure) {
        switch (m_phase) {
        case Phase::Opening:
            if (m_open_done)
                return;
            // Only a server that took the connection keeps other back-ends out.
            m_reachable = failure == Failure::Stream;
            settle_open("the default output device did not open: " + reason);
            return;
        case Phase::Open:
            if (m_keeper.phase() == StreamKeeper::Phase::Lost)
                return;
            if (m_keeper.phase() == StreamKeeper::Phase::Connected)
                m_keeper.lost(look(), Clock::now());
            else if (!m_keeper.try_failed(Clock::now()))
                return; // a second report of the same loss
            break;
        case Phase::Failed:
        case Phase::Closed:
            return;
        }
        // Dropped on the timer's try, outside the connection's own callbacks.
        m_last_reason = std::move(reason);
        m_last_failure = failure;
        reschedule();
    }

    void drop_connection() {
        if (m_stream) {
            pa_stream_set_state_callback(m_stream, nullptr, nullptr);
            pa_stream_set_write_callback(m_stream, nullptr, nullptr);
            pa_stream_set_underflow_callback(m_stream, nullptr, nullptr);
            if (PA_STREAM_IS_GOOD(pa_stream_get_state(m_stream)))
                pa_stream_disconnect(m_stream);
            pa_stream_unref(m_stream);
            m_stream = nullptr;
        }
        if (m_context) {
            pa_context_set_state_callback(m_context, nullptr, nullptr);
            pa_context_disconnect(m_context);
            pa_context_unref(m_context);
            m_context = nullptr;
        }
    }

    void tick() {
        const auto now = Clock::now();
        if (m_phase == Phase::Opening) {
            if (m_caller_waits && now >= m_caller_until) {
                // The rest of the open goes on without its caller.
                m_caller_waits = false;
                pa_threaded_mainloop_signal(m_loop, 0);
            }
            if (now >= m_open_deadline && !m_open_done) {
                // The connection stays, to learn when the server answers it.
                m_reachable = true;
                settle_open(unanswered_reason);
            }
        } else if (m_phase == Phase::Open) {
            switch (m_keeper.due(now)) {
            case StreamKeeper::Step::GiveUp:
                give_up();
                break;
            case StreamKeeper::Step::Retry:
                drop_connection();
                connect();
                break;
            case StreamKeeper::Step::Nothing:
                break;
            }
        }
        evaluate();
        reschedule();
    }

    void give_up() {
        drop_connection();
        // Nothing to be heard was lost: the stream just lets go.
        if (!look().playing)
            return;
        lost_to_listener(m_last_failure == Failure::Stream
                             ? "the sound server did not take the stream: " + m_last_reason
                             : "the sound server went away and did not come back: " +
                                   m_last_reason);
    }

    // The playing sinks stop at their place, and the loss counts.
    void lost_to_listener(std::string reason) {
        {
            std::lock_guard lock(m_health_mutex);
            ++m_health.failures;
            m_health.reason = std::move(reason);
        }
        for (const AudioSink& sink : sinks()) {
            const auto state = sink.state();
            if (!state.paused && state.queue_len > 0)
                sink.pause();
        }
    }

    // Whether the server has left a playing sink unanswered too long.
    void watch_silence(Look& seen, bool ready, Clock::time_point now) {
        switch (m_keeper.silence(seen, now)) {
        case StreamKeeper::Silence::Fine:
            break;
        case StreamKeeper::Silence::Ask:
            if (ready) {
                if (pa_operation* asked =
                        pa_stream_update_timing_info(m_stream, &PulseStream::on_asked, this))
                    pa_operation_unref(asked);
            }
            break;
        case StreamKeeper::Silence::Unanswered:
            lost_to_listener(silent_reason);
            seen = look();
            break;
        }
    }

    Look look() const {
        Look seen;
        for (const AudioSink& sink : sinks()) {
            const auto state = sink.state();
            ++seen.sinks;
            if (state.stopped)
                seen.stopped = true;
            if (state.queue_len == 0)
                continue;
            if (state.paused)
                seen.paused = true;
            else
                seen.playing = true;
        }
        return seen;
    }

    // Brings the stream in line with its sinks; the mainloop's thread.
    void evaluate() {
        if (m_phase != Phase::Open)
            return;
        const bool connected = m_keeper.phase() == StreamKeeper::Phase::Connected;
        // Not while a new stream is still being set up.
        const bool ready = m_stream && pa_stream_get_state(m_stream) == PA_STREAM_READY;
        if (m_waker->sought.exchange(false)) {
            // Only the holds of seeks applied by now: a newer one tells again.
            const auto holds = seek_holds();
            if (std::any_of(holds.begin(), holds.end(), [](auto seek) { return seek != 0; })) {
                // With one sink, what the server holds is all of the old place.
                if (holds.size() == 1) {
                    if (connected && ready)
                        flush();
                    m_replay.clear();
                    m_replayed = 0;
                }
                release_seek_holds(holds);
                m_priming = true;
            }
        }
        Look seen = look();
        const auto now = Clock::now();
        // After giving up or letting go, a sink that plays again tries at once.
        m_keeper.played_again(seen, now);
        if (connected && m_parked && seen.playing)
            make_stream();
        watch_silence(seen, connected && ready, now);
        const bool stopped = seen.stopped && !seen.playing && !seen.paused;
        if (stopped && !m_stop_dropped) {
            // What the server holds of a stopped sink is never to be heard.
            m_stop_dropped = true;
            if (connected && ready)
                flush();
            m_replay.clear();
            m_replayed = 0;
        }
        if (connected && ready) {
            // A paused stream keeps what the server holds for the resume; an
            // empty one plays its tail out first.
            const bool quiet = m_keeper.cork(seen, now);
            if (seen.playing) {
                // Filled before it uncorks: the server takes what it has at
                // that moment, and what it gets sooner it may drop.
                if (m_corked)
                    m_priming = true;
                fill();
                cork(false);
            } else if (quiet) {
                cork(true);
            }
        }
        const bool park = m_keeper.park(seen, now, connected && ready);
        if (park && m_corked && !m_parking) {
            // What the server holds is asked for first.
            m_parking = true;
            if (pa_operation* asked =
                    pa_stream_update_timing_info(m_stream, &PulseStream::on_timing, this))
                pa_operation_unref(asked);
            else
                m_parking = false;
        }
        reschedule();
    }

    void flush() {
        if (pa_operation* flushed = pa_stream_flush(m_stream, nullptr, nullptr))
            pa_operation_unref(flushed);
    }

    // Lets go of the stream once the server has said what it holds of it.
    // Whatever it finds, the caller reschedules (the timer was off meanwhile).
    void finish_park(pa_stream* stream, bool answered) {
        if (!m_parking || stream != m_stream)
            return;
        m_parking = false;
        const pa_timing_info* timing = pa_stream_get_timing_info(m_stream);
        const Look seen = look();
        if (!answered || !timing || timing->write_index_corrupt || timing->read_index_corrupt ||
            seen.playing || !m_corked)
            return;
        if (seen.paused) {
            const std::int64_t held =
                std::max<std::int64_t>(0, (timing->write_index - timing->read_index) /
                                              static_cast<std::int64_t>(frame_bytes));
            const std::size_t frames =
                std::min({static_cast<std::size_t>(held), m_history_len, history_frames});
            // The replay not yet written follows what the server holds.
            std::vector<float> replay(frames * sample_spec.channels);
            for (std::size_t f = 0; f < frames; ++f) {
                const std::size_t at =
                    (m_history_end + history_frames - frames + f) % history_frames;
                std::copy_n(m_history.data() + at * sample_spec.channels, sample_spec.channels,
                            replay.data() + f * sample_spec.channels);
            }
            replay.insert(replay.end(), m_replay.begin() + static_cast<std::ptrdiff_t>(m_replayed),
                          m_replay.end());
            m_replay = std::move(replay);
        } else {
            // Nothing queued: nothing of it is to be heard again.
            m_replay.clear();
        }
        m_replayed = 0;
        pa_stream_set_state_callback(m_stream, nullptr, nullptr);
        pa_stream_set_write_callback(m_stream, nullptr, nullptr);
        pa_stream_set_underflow_callback(m_stream, nullptr, nullptr);
        pa_stream_disconnect(m_stream);
        pa_stream_unref(m_stream);
        m_stream = nullptr;
        m_parked = true;
    }

    void cork(bool corked) {
        if (m_corked == corked)
            return;
        m_corked = corked;
        if (pa_operation* done = pa_stream_cork(m_stream, corked ? 1 : 0, nullptr, nullptr))
            pa_operation_unref(done);
    }

    void fill() {
        const std::size_t writable = pa_stream_writable_size(m_stream);
        if (writable == static_cast<std::size_t>(-1) || writable < frame_bytes)
            return;
        void* data = nullptr;
        std::size_t bytes = writable;
        if (pa_stream_begin_write(m_stream, &data, &bytes) < 0 || !data)
            return;
        const std::size_t frames = bytes / frame_bytes;
        if (frames == 0) {
            pa_stream_cancel_write(m_stream);
            return;
        }
        auto* out = static_cast<float*>(data);
        const std::size_t channels = sample_spec.channels;
        const std::size_t replayed = std::min(frames, (m_replay.size() - m_replayed) / channels);
        std::copy_n(m_replay.data() + m_replayed, replayed * channels, out);
        m_replayed += replayed * channels;
        if (m_replayed == m_replay.size()) {
            m_replay.clear();
            m_replayed = 0;
        }
        if (frames > replayed)
            mix(std::span(out + replayed * channels, (frames - replayed) * channels),
                m_priming ? std::chrono::duration_cast<std::chrono::milliseconds>(prime_wait)
                          : 0ms);
        remember(std::span<const float>(out, frames * channels));
        pa_stream_write(m_stream, data, frames * frame_bytes, nullptr, 0, PA_SEEK_RELATIVE);
        m_priming = false;
        m_keeper.wrote();
    }

    void remember(std::span<const float> written) {
        const std::size_t channels = sample_spec.channels;
        if (m_history.empty())
            m_history.resize(history_frames * channels);
        for (std::size_t f = 0; f < written.size() / channels; ++f) {
            std::copy_n(written.data() + f * channels, channels,
                        m_history.data() + m_history_end * channels);
            m_history_end = (m_history_end + 1) % history_frames;
        }
        m_history_len = std::min(history_frames, m_history_len + written.size() / channels);
    }

    void reschedule() {
        if (!m_timer)
            return;
        std::optional<Clock::time_point> next;
        if (m_phase == Phase::Opening)
            next = m_caller_waits ? std::min(m_caller_until, m_open_deadline) : m_open_deadline;
        else if (m_phase == Phase::Open)
            next = m_keeper.next(m_corked, m_parked || m_parking);
        if (!next) {
            m_api->time_restart(m_timer, nullptr);
            return;
        }
        const auto wait = std::max(Clock::duration{0}, *next - Clock::now());
        struct timeval at;
        pa_gettimeofday(&at);
        // A millisecond late rather than early, so one wake-up is enough.
        pa_timeval_add(&at,
                       static_cast<pa_usec_t>(
                           std::chrono::duration_cast<std::chrono::microseconds>(wait).count()) +
                           1000);
        m_api->time_restart(m_timer, &at);
    }

    const std::shared_ptr<Waker> m_waker = std::make_shared<Waker>();
    pa_threaded_mainloop* m_loop = nullptr;
    pa_mainloop_api* m_api = nullptr;
    // Below: the mainloop's lock, or its thread.
    pa_io_event* m_wake_event = nullptr;
    pa_time_event* m_timer = nullptr;
    pa_context* m_context = nullptr;
    pa_stream* m_stream = nullptr;
    Phase m_phase = Phase::Opening;
    bool m_open_done = false;
    std::string m_open_error;
    bool m_reachable = true;
    Clock::time_point m_open_deadline{};
    std::shared_ptr<OpenAttempt> m_attempt; // until the server answers the open's connection
    bool m_caller_waits = false;            // open() waits for the answer
    Clock::time_point m_caller_until{};     // and until then at most
    bool m_stop_dropped = false;            // what the server held of a stopped sink
    bool m_corked = true;
    bool m_priming = false;
    bool m_parking = false;        // asked the server what it holds, to let go
    bool m_parked = false;         // let go of the stream while paused
    std::vector<float> m_history;  // the frames last written, a ring
    std::size_t m_history_end = 0; // frame index
    std::size_t m_history_len = 0; // frames
    std::vector<float> m_replay;   // written first on the next stream
    std::size_t m_replayed = 0;    // samples of it written
    StreamKeeper m_keeper;
    std::string m_last_reason;
    Failure m_last_failure = Failure::Connection;
    mutable std::mutex m_health_mutex;
    StreamHealth m_health;                // protected by m_health_mutex
    std::optional<Result<void>> m_opened; // protected by m_health_mutex
};

class PulseAudioOutput final : public AudioOutput {
public:
    explicit PulseAudioOutput(PulseOptions options) : m_options(options) {}

    Result<std::unique_ptr<OutputStream>> open_default_stream() override {
        auto opened = open_pulse_stream(m_options);
        if (!opened.stream)
            return tl::unexpected(opened.stream.error());
        return std::move(*opened.stream);
    }

private:
    PulseOptions m_options;
};

} // namespace

PulseOpen open_pulse_stream(const PulseOptions& options) {
    auto stream = std::make_unique<PulseStream>(options);
    std::string error;
    bool reachable = true;
    if (!stream->open(error, reachable))
        return PulseOpen{fail(error), reachable};
    return PulseOpen{std::unique_ptr<OutputStream>(std::move(stream)), true};
}

std::shared_ptr<AudioOutput> pulse_audio_output(PulseOptions options) {
    return std::make_shared<PulseAudioOutput>(options);
}

} // namespace lumisong::platform
