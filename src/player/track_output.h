#pragma once

#include "audio_out/audio_output.h"
#include "decode/stream_reader.h"
#include "player/eq_source.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace lumisong {

// What the audio thread learns of a track opened on its sink's thread.
// Shared by the two; every member is read and written under the mutex.
struct TrackOpening {
    using Duration = std::chrono::nanoseconds;
    enum class State { Opening, Opened, Failed };

    mutable std::mutex mutex;
    State state = State::Opening;
    std::optional<Duration> duration; // Opened: the track's stated length
    bool restored = false;            // Opened: the start seek succeeded
    std::string error;                // Failed: the decoder's text
    std::string seek_error;           // Opened: why the start seek failed, if it did
    // Called (on the sink's thread) once the state has left Opening.
    std::function<void()> on_done;
    // Raised by the track's reader once it meets the failure of the track's
    // bytes: from then on its sound stops short of the track's end.
    const ReadFailureMark read_failed = std::make_shared<std::atomic<bool>>(false);

    State current() const {
        std::lock_guard lock(mutex);
        return state;
    }

    // A queued track can be let go of until its first samples are read:
    // nothing of it has reached the output then. True when it will never
    // sound.
    bool withdraw() {
        auto seen = Use::Waiting;
        return use.compare_exchange_strong(seen, Use::Withdrawn) || seen == Use::Withdrawn;
    }
    // The first read: false when the track was withdrawn before it.
    bool start_reading() {
        auto seen = Use::Waiting;
        return use.compare_exchange_strong(seen, Use::Reading) || seen == Use::Reading;
    }
    bool withdrawn() const { return use.load() == Use::Withdrawn; }

private:
    enum class Use { Waiting, Reading, Withdrawn };
    std::atomic<Use> use{Use::Waiting};
};

// A track as the audio output plays it: opened (and moved to its start)
// by prepare() on the sink's pulling thread, then its EqSource. cancel()
// reaches the track's stream reader from the first byte on, so a sink can
// let go of a track whose download has stalled, even mid-open.
class TrackAudioSource final : public platform::AudioSource {
public:
    using Duration = std::chrono::nanoseconds;
    using Opener =
        std::function<Result<std::unique_ptr<TrackDecoder>>(std::unique_ptr<StreamReader> reader)>;

    struct Parts {
        std::shared_ptr<StreamBuffer> track;
        Opener open;
        std::optional<Duration> start;
        std::shared_ptr<VizRing> viz_ring;
        VizTap viz_tap;
        std::shared_ptr<const EqSettings> eq;
        std::shared_ptr<TrackOpening> opening;
    };

    explicit TrackAudioSource(Parts parts)
        : m_parts(std::move(parts)), m_unopened_track(m_parts.track) {}

    Result<void> prepare() override {
        // A withdrawn track ends at once, without a frame.
        if (m_parts.opening->withdrawn())
            return fail("withdrawn");
        auto reader =
            std::make_unique<StreamReader>(std::move(m_parts.track), m_parts.opening->read_failed);
        {
            std::lock_guard lock(m_cancel_mutex);
            m_unopened_track.reset();
            m_canceller = reader->canceller();
            if (m_cancelled)
                m_canceller.cancel();
        }
        auto decoder = m_parts.open(std::move(reader));
        if (!decoder) {
            resolve([&](TrackOpening& opening) {
                opening.state = TrackOpening::State::Failed;
                opening.error = decoder.error().text;
            });
            return tl::unexpected(decoder.error());
        }
        const auto duration = (*decoder)->total_duration();
        std::string seek_error;
        bool restored = false;
        if (m_parts.start) {
            if (auto sought = (*decoder)->try_seek(*m_parts.start); !sought)
                seek_error = sought.error().text;
            else
                restored = true;
        }
        m_source = std::make_unique<EqSource>(std::move(*decoder), std::move(m_parts.viz_ring),
                                              std::move(m_parts.viz_tap), std::move(m_parts.eq));
        resolve([&](TrackOpening& opening) {
            opening.state = TrackOpening::State::Opened;
            opening.duration = duration;
            opening.restored = restored;
            opening.seek_error = std::move(seek_error);
        });
        return {};
    }

    // A complete (or failed) download opens without waiting.
    bool prepares_at_once() const override {
        std::lock_guard lock(m_cancel_mutex);
        return !m_unopened_track || m_unopened_track->complete_len() ||
               m_unopened_track->failed() || m_parts.opening->withdrawn();
    }

    std::uint16_t channels() const override { return m_source ? m_source->channels() : 1; }
    std::uint32_t sample_rate() const override {
        return m_source ? m_source->sample_rate() : 44100;
    }
    std::optional<platform::AudioDuration> total_duration() const override {
        return m_source ? m_source->total_duration() : std::nullopt;
    }
    std::size_t read(std::span<std::int16_t> out) override {
        if (!m_reading && !m_parts.opening->start_reading())
            return 0;
        m_reading = true;
        return m_source ? m_source->read(out) : 0;
    }
    Result<void> try_seek(platform::AudioDuration target) override {
        if (!m_source) {
            // Not open yet: the open goes there instead.
            m_parts.start = target;
            return {};
        }
        return m_source->try_seek(target);
    }
    void cancel() override {
        std::lock_guard lock(m_cancel_mutex);
        m_cancelled = true;
        m_canceller.cancel();
    }

private:
    template <class Change> void resolve(Change change) {
        std::function<void()> done;
        {
            std::lock_guard lock(m_parts.opening->mutex);
            change(*m_parts.opening);
            done = m_parts.opening->on_done;
        }
        if (done)
            done();
    }

    Parts m_parts;
    std::unique_ptr<EqSource> m_source; // once prepared
    bool m_reading = false;             // the sink's thread only
    mutable std::mutex m_cancel_mutex;
    // Until prepared: the track, for prepares_at_once().
    std::shared_ptr<StreamBuffer> m_unopened_track; // protected by m_cancel_mutex
    ReadCanceller m_canceller;                      // protected by m_cancel_mutex
    bool m_cancelled = false;                       // protected by m_cancel_mutex
};

// One played track's output: a stream of its own on the default output
// device and one sink whose queue holds the track's source (two after a
// gapless append). Owned by the audio thread.
struct TrackOutput {
    std::unique_ptr<platform::OutputStream> stream;
    platform::AudioSink sink;
    // The sink's seeks_applied that the position offset already reflects.
    std::uint64_t seeks_seen = 0;
    // The stream's health().failures already counted in the status.
    std::uint32_t failures_seen = 0;

    // Stops the sink and closes the stream (the sink's thread ends within a
    // bounded wait; the device closes on its own thread).
    void release() {
        sink.stop();
        stream.reset();
    }
};

} // namespace lumisong
