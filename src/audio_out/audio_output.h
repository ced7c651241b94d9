#pragma once

// The audio output: the default output device opened as a stream, sinks on
// a stream, and sample sources queued in a sink that plays them back to back
// without a gap. Per sink: a volume (linear gain) and a fade that moves it
// frame by frame, pause, resume, stop, the number of sources not yet ended,
// the position of the source at the head of the queue, and a seek that the
// sink's pulling thread applies while the caller waits (bounded).
//
// Each sink decodes ahead on a small thread of its own into a short ring of
// frames in the stream's format (sources of another rate or channel count
// are converted); the device's callback only copies out of the rings, mixes
// and applies volume and pause, so a source that waits for its download never
// holds up the device or the other sinks. Positions and ends count frames the
// device has taken, so they run ahead of what is heard by what the device
// still buffers (about 100 ms on the sound server's client, as much on SDL2):
// a track "ends" as its last 100 ms are still to be heard, and a gapless
// successor follows it sample for sample all the same. Pause and seek act in
// the sink (a seek is applied while paused too); a back-end may in addition
// stop its device while every sink is paused or empty.
//
// Back-ends: the sound server's client (PulseAudio, or PipeWire's pulse
// layer), SDL2 where no sound server answers, and a manual device that a
// test or benchmark pulls itself, whose clock is the number of frames pulled.

#include "base/result.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace lumisong::platform {

using AudioDuration = std::chrono::nanoseconds;

// One queued sample source: interleaved signed 16-bit samples. Used by one
// thread at a time (the sink's pulling thread once appended); cancel() may be
// called from any thread.
class AudioSource {
public:
    virtual ~AudioSource() = default;

    // The format of the next sample; asked before every read.
    [[nodiscard]] virtual std::uint16_t channels() const = 0;
    [[nodiscard]] virtual std::uint32_t sample_rate() const = 0;
    [[nodiscard]] virtual std::optional<AudioDuration> total_duration() const = 0;
    // Fills out with whole frames of one format and gives the number of
    // samples written: fewer than asked only where the format changes or at
    // the end, 0 once ended. May block while the source's bytes arrive.
    virtual std::size_t read(std::span<std::int16_t> out) = 0;
    virtual Result<void> try_seek(AudioDuration target) = 0;
    // Called once on the sink's pulling thread before anything else is
    // asked of the source: a source that opens its track late does it here,
    // where waiting for bytes holds up nobody else. A failure ends the
    // source without a frame. May block until cancel().
    virtual Result<void> prepare() { return {}; }
    // Whether prepare() would not wait: a source queued behind another is
    // then prepared early, while the one before it still plays. Any thread.
    [[nodiscard]] virtual bool prepares_at_once() const { return true; }
    // Makes a read that waits (and every later one) end at once, so that a
    // source stuck on a stalled download can be released. Any thread.
    virtual void cancel() = 0;
};

// A stream's mixing format: interleaved 32-bit float samples.
struct AudioFormat {
    std::uint32_t sample_rate = 44100;
    std::uint16_t channels = 2;
};

// What a sink shows at one instant, read under one lock.
struct SinkState {
    AudioDuration position{0};
    bool paused = false;
    std::size_t queue_len = 0;
    // Seeks applied so far (also those whose caller stopped waiting).
    std::uint64_t seeks_applied = 0;
    bool stopped = false;
};

// What a sink tells its stream's back-end (from any thread, never with the
// sink's lock held): its controls or its queue changed, or a seek was
// applied (the sink then holds its frames back until the back-end releases
// that seek's hold, so that it can first drop what the device still
// buffers).
enum class SinkEvent { Changed, Sought };
using SinkListener = std::function<void(SinkEvent)>;

// How an open stream has fared on its device since it opened.
struct StreamHealth {
    // Times a playing sink lost its device: none could be opened again
    // within the stream's grace, or the device stopped answering (its playing
    // sinks were then paused at their place).
    std::uint32_t failures = 0;
    // The back-end's reason of the latest; empty while there was none.
    std::string reason;
};

namespace detail {
class SinkCore;
struct SeekRequest;
} // namespace detail

// A seek handed to a sink's pulling thread, whose result the asker picks up
// later. Copies share the request; any thread may use it.
class PendingSeek {
public:
    PendingSeek() = default;
    // The result once the seek is over (applied, failed, or given up because
    // a later seek replaced it or the sink stopped); nothing before.
    [[nodiscard]] std::optional<Result<void>> result() const;
    // Waits up to `limit` for the result.
    std::optional<Result<void>> wait(std::chrono::milliseconds limit) const;

    explicit operator bool() const { return m_request != nullptr; }

private:
    friend class AudioSink;
    PendingSeek(std::shared_ptr<detail::SinkCore> core,
                std::shared_ptr<detail::SeekRequest> request)
        : m_core(std::move(core)), m_request(std::move(request)) {}
    std::shared_ptr<detail::SinkCore> m_core;
    std::shared_ptr<detail::SeekRequest> m_request;
};

// A handle on one sink of a stream. Copies share the sink; any thread may
// use it. Once its stream is closed every operation is a no-op and the sink
// reads as stopped and empty.
class AudioSink {
public:
    AudioSink() = default;

    // Queues the source behind the others; it starts without a gap when the
    // one before it ends. A stopped sink drops it.
    void append(std::unique_ptr<AudioSource> source) const;
    // A linear gain (not clamped here), applied from the next frames on.
    void set_volume(float gain) const;
    // Moves a second factor of the gain, 1 when a sink is made, in a
    // straight line from where it stands to `to`, frame by frame over
    // `over` of the frames the device takes from this sink (at once when
    // zero): a fade without steps, whatever the pulls' size. A later call
    // starts from where the last one had got.
    void fade_to(float to, AudioDuration over) const;
    // The gain of the next frame: the volume times where the fade stands.
    [[nodiscard]] float volume() const;
    // Pausing keeps the queue and the position; the device gets silence.
    void pause() const;
    void resume() const;
    [[nodiscard]] bool is_paused() const;
    // Ends every queued source; the sink stays only as a silent, empty one.
    void stop() const;
    // Sources queued and not yet ended (a source ends when the device has
    // taken its last frame, or when it is stopped).
    [[nodiscard]] std::size_t queue_len() const;
    // Of the source at the head of the queue: 0 when it starts, the target
    // after a seek, then advanced by the frames the device takes. With the
    // queue empty, where the last source stopped.
    [[nodiscard]] AudioDuration position() const;
    [[nodiscard]] SinkState state() const;
    // Seeks the head source on the sink's pulling thread and waits for the
    // result, at most `limit` ("timed out waiting for the output"; the seek
    // may still be applied later, which state().seeks_applied shows).
    // Succeeds at once with an empty queue.
    Result<void> seek(AudioDuration target, std::chrono::milliseconds limit) const;
    // The same seek without waiting. With an empty queue the result is
    // there at once (success).
    PendingSeek request_seek(AudioDuration target) const;

    explicit operator bool() const { return m_core != nullptr; }

private:
    friend class OutputStream;
    explicit AudioSink(std::shared_ptr<detail::SinkCore> core) : m_core(std::move(core)) {}
    std::shared_ptr<detail::SinkCore> m_core;
};

// One open stream on an output device, the owner of its sinks. Created and
// destroyed by one thread (the audio thread); create_sink() from that thread.
// Destroying it stops the device's pulling first, then ends every sink (their
// sources are cancelled and the sinks' threads end within a bounded wait).
class OutputStream {
public:
    OutputStream(const OutputStream&) = delete;
    OutputStream& operator=(const OutputStream&) = delete;
    virtual ~OutputStream();

    [[nodiscard]] AudioFormat format() const { return m_format; }
    // A new sink, playing (not paused), volume 1, empty.
    [[nodiscard]] Result<AudioSink> create_sink();
    // Whether it has lost its device for good, and why. Any thread.
    [[nodiscard]] virtual StreamHealth health() const { return {}; }
    // Whether the device has answered the open: nothing while it has not
    // (sinks may be made and fed meanwhile; nothing is heard), then success
    // or the reason it did not open. Any thread.
    [[nodiscard]] virtual std::optional<Result<void>> opened() const { return Result<void>{}; }
    // How long, at most, the frames a sink has given the device take to be
    // heard: closed sooner after a sink's last sound, the stream cuts off
    // what was still to come. Any thread.
    [[nodiscard]] virtual AudioDuration unheard() const { return AudioDuration{0}; }

protected:
    OutputStream() = default;
    // Set by a back-end before its device first pulls.
    void set_format(AudioFormat format) { m_format = format; }
    // Fills out (whole frames) with the mix of every sink; gives the number
    // of frames that came from sources (the rest is silence). A device gives
    // no wait: a sink whose ring is empty is silent. A manual device waits,
    // up to the limit, for each playing sink's decoding. The device's
    // pulling thread only.
    std::size_t mix(std::span<float> out, std::chrono::milliseconds wait_limit = {});
    // Ends every sink; a back-end calls it once its device has stopped
    // pulling. Later calls do nothing.
    void close_sinks();
    // A back-end's chance to refuse a sink.
    virtual Result<void> admit_sink() { return {}; }
    // Set before the first sink: every sink made afterwards reports to it.
    void set_sink_listener(SinkListener listener) { m_listener = std::move(listener); }
    // The seek each sink holds its frames back for (see SinkEvent), in the
    // order of sinks(): the count of its seeks applied, 0 for none.
    [[nodiscard]] std::vector<std::uint64_t> seek_holds() const;
    // Lets the frames out again of the holds taken from seek_holds(); a sink
    // that has applied a newer seek since keeps holding for that one.
    void release_seek_holds(const std::vector<std::uint64_t>& holds);
    // Handles on the sinks, in the order they were made.
    [[nodiscard]] std::vector<AudioSink> sinks() const;

private:
    AudioFormat m_format;
    SinkListener m_listener;
    mutable std::mutex m_mutex; // held by mix() and by sink creation and closing
    std::vector<std::shared_ptr<detail::SinkCore>> m_sinks; // protected by m_mutex
    bool m_closed = false;                                  // protected by m_mutex
};

// Opens streams on an output. Safe from any thread.
class AudioOutput {
public:
    virtual ~AudioOutput() = default;
    // Opens the default output device. Fails with the back-end's reason; a
    // device that does not answer fails within a few seconds, or gives a
    // stream whose opened() tells later.
    [[nodiscard]] virtual Result<std::unique_ptr<OutputStream>> open_default_stream() = 0;
};

// The system's default output: the sound server's client (PulseAudio, or
// PipeWire's pulse layer) when a server takes the connection, else SDL2 on
// its default driver. Chosen again at every open.
std::shared_ptr<AudioOutput> system_audio_output();

struct PulseOptions {
    // How long a stream that lost its server tries to connect again before
    // its playing sinks are paused and the loss counts.
    std::chrono::milliseconds grace{2500};
};

// The sound server's client alone (the system output's first choice).
std::shared_ptr<AudioOutput> pulse_audio_output(PulseOptions options = {});

// SDL2 with a named driver ("disk", "dummy", "pulseaudio"): for tests that
// capture the real output. SDL's audio is process-wide, so opening a stream
// on it switches the driver; only one driver's streams may be open at once.
std::shared_ptr<AudioOutput> sdl_audio_output(std::string driver);

} // namespace lumisong::platform
