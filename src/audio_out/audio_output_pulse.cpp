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
// holds. A volume change is heard once that has played. A stream whose
// sinks are all empty writes nothing more and is corked once the server has
// run dry and a short hold has passed (a step between tracks costs nothing).
// While corked the server pulls nothing. Paused a while (5 s), the stream
// lets go of the server altogether, which is then as idle as with no client:
// what it still held of ours is kept here and written first when a sink
// plays again, on a new stream. A resume fills the server's buffer from the
// sinks, waiting briefly for their decoding, and uncorks.
//
// When the server goes away (a restart, a crash) the stream connects again
// to whatever server is there now and goes on where its sinks stand: what
// the old server still held is lost, nothing is repeated. When no server
// takes it within the grace, the playing sinks are paused at their place
// and the loss shows in health(); a sink that plays again tries at once.
//
// Threads: only the mainloop's thread touches the connection once the
// stream is open; sinks reach it through an eventfd, so no caller ever
// takes the mainloop's lock from inside one of its callbacks.

#include "audio_out/audio_output_backends.h"
#include "audio_out/audio_output_keeper.h"
#include "base/thread_name.h"

#include <algorithm>
#include <atomic>
#include <optional>
#include <pulse/pulseaudio.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace lumisong::platform {

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto open_limit = 5s;
// What we ask the server to hold of our stream.
constexpr auto target_buffer = 100ms;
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
        if (m_loop) {
            pa_threaded_mainloop_lock(m_loop);
            m_phase = Phase::Closed;
            drop_connection();
            if (m_timer)
                m_api->time_free(m_timer);
            if (m_wake_event)
                m_api->io_free(m_wake_event);
            pa_threaded_mainloop_unlock(m_loop);
            pa_threaded_mainloop_stop(m_loop);
        }
        close_sinks();
        if (m_loop)
            pa_threaded_mainloop_free(m_loop);
    }

    PulseStream(const PulseStream&) = delete;
    PulseStream& operator=(const PulseStream&) = delete;

    // Connects and waits for the stream; false with the reason when not.
    bool open(std::string& error, bool& reachable) {
        reachable = true;
        if (m_waker->fd < 0) {
            error = "no event descriptor for the output";
            return false;
        }
        m_loop = pa_threaded_mainloop_new();
        if (!m_loop) {
            error = "the sound server's client did not start";
            return false;
        }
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
        m_open_deadline = Clock::now() + open_limit;
        connect();
        reschedule();
        while (!m_open_done)
            pa_threaded_mainloop_wait(m_loop);
        const bool opened = m_open_error.empty();
        if (!opened) {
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

private:
    // Open: the keeper tells whether the server is there.
    enum class Phase { Opening, Open, Closed };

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
            self->make_stream();
            break;
        case PA_CONTEXT_FAILED:
        case PA_CONTEXT_TERMINATED:
            self->lost(context_reason(context), true);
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
            self->stream_ready();
            break;
        case PA_STREAM_FAILED:
        case PA_STREAM_TERMINATED:
            self->lost(context_reason(self->m_context), false);
            break;
        default:
            break;
        }
    }

    static void on_write(pa_stream*, std::size_t, void* user) {
        static_cast<PulseStream*>(user)->evaluate();
    }

    static void on_timing(pa_stream* stream, int success, void* user) {
        static_cast<PulseStream*>(user)->finish_park(stream, success != 0);
    }

    static void on_underflow(pa_stream*, void* user) {
        auto* self = static_cast<PulseStream*>(user);
        self->m_keeper.ran_dry();
        self->evaluate();
    }

    void connect() {
        m_context = pa_context_new(m_api, "Lumisong");
        if (!m_context) {
            lost("the sound server's client did not start", true);
            return;
        }
        pa_context_set_state_callback(m_context, &PulseStream::on_context, this);
        if (pa_context_connect(m_context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
            lost(context_reason(m_context), true);
    }

    void make_stream() {
        m_parked = false;
        m_parking = false;
        pa_channel_map map;
        pa_channel_map_init_stereo(&map);
        m_stream = pa_stream_new(m_context, "Music", &sample_spec, &map);
        if (!m_stream) {
            lost(context_reason(m_context), false);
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
            lost(context_reason(m_context), false);
    }

    void stream_ready() {
        if (m_phase == Phase::Opening) {
            m_phase = Phase::Open;
            m_open_done = true;
            pa_threaded_mainloop_signal(m_loop, 0);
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

    // The connection or the stream failed: `unreachable` when no server
    // took the connection.
    void lost(std::string reason, bool unreachable) {
        switch (m_phase) {
        case Phase::Opening:
            if (m_open_done)
                return;
            m_open_error = "the default output device did not open: " + reason;
            m_reachable = !unreachable;
            m_open_done = true;
            pa_threaded_mainloop_signal(m_loop, 0);
            return;
        case Phase::Open:
            if (m_keeper.phase() == StreamKeeper::Phase::Lost)
                return;
            if (m_keeper.phase() == StreamKeeper::Phase::Connected)
                m_keeper.lost(Clock::now());
            else
                m_keeper.try_failed(Clock::now());
            break;
        case Phase::Closed:
            return;
        }
        // Dropped on the timer's try, outside the connection's own callbacks.
        m_last_reason = std::move(reason);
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
            if (now >= m_open_deadline && !m_open_done) {
                m_open_error = "the output device did not answer within 5 s";
                m_open_done = true;
                pa_threaded_mainloop_signal(m_loop, 0);
                return;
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
    }

    void give_up() {
        drop_connection();
        {
            std::lock_guard lock(m_health_mutex);
            ++m_health.failures;
            m_health.reason = "the sound server went away and did not come back: " + m_last_reason;
        }
        for (const AudioSink& sink : sinks()) {
            const auto state = sink.state();
            if (!state.paused && state.queue_len > 0)
                sink.pause();
        }
    }

    Look look() const {
        Look seen;
        for (const AudioSink& sink : sinks()) {
            const auto state = sink.state();
            ++seen.sinks;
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
            // With one sink, what the server holds is all of the old place.
            if (look().sinks == 1) {
                if (connected && ready)
                    if (pa_operation* flushed = pa_stream_flush(m_stream, nullptr, nullptr))
                        pa_operation_unref(flushed);
                m_replay.clear();
                m_replayed = 0;
            }
            release_seek_holds();
            m_priming = true;
        }
        const Look seen = look();
        const auto now = Clock::now();
        // After giving up, a sink that plays again tries at once.
        m_keeper.played_again(seen, now);
        if (connected && m_parked && seen.playing)
            make_stream();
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
        const bool park = connected && ready && m_keeper.park(seen, now);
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

    // Lets go of the stream once the server has said what it holds of it.
    void finish_park(pa_stream* stream, bool answered) {
        if (!m_parking || stream != m_stream)
            return;
        m_parking = false;
        const pa_timing_info* timing = pa_stream_get_timing_info(m_stream);
        if (!answered || !timing || timing->write_index_corrupt || timing->read_index_corrupt ||
            look().playing || !m_corked)
            return;
        const std::int64_t held = std::max<std::int64_t>(
            0, (timing->write_index - timing->read_index) / static_cast<std::int64_t>(frame_bytes));
        const std::size_t frames =
            std::min({static_cast<std::size_t>(held), m_history_len, history_frames});
        // The replay not yet written follows what the server holds.
        std::vector<float> replay(frames * sample_spec.channels);
        for (std::size_t f = 0; f < frames; ++f) {
            const std::size_t at = (m_history_end + history_frames - frames + f) % history_frames;
            std::copy_n(m_history.data() + at * sample_spec.channels, sample_spec.channels,
                        replay.data() + f * sample_spec.channels);
        }
        replay.insert(replay.end(), m_replay.begin() + static_cast<std::ptrdiff_t>(m_replayed),
                      m_replay.end());
        m_replay = std::move(replay);
        m_replayed = 0;
        pa_stream_set_state_callback(m_stream, nullptr, nullptr);
        pa_stream_set_write_callback(m_stream, nullptr, nullptr);
        pa_stream_set_underflow_callback(m_stream, nullptr, nullptr);
        pa_stream_disconnect(m_stream);
        pa_stream_unref(m_stream);
        m_stream = nullptr;
        m_parked = true;
        reschedule();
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
            next = m_open_deadline;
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
    mutable std::mutex m_health_mutex;
    StreamHealth m_health; // protected by m_health_mutex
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
