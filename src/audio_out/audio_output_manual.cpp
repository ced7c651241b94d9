/*
 * An audio output without a device: nothing plays until a caller asks pull() for frames, and time
 * is the number of frames pulled so far. The output and its streams jointly own one Shared block,
 * so a stream may outlive the output that opened it. Opening a stream puts it on the shared list,
 * pull() mixes whatever is listed, and the stream's destructor takes it off again. Failures of an
 * open, a sink or the device are set up by the caller through the same block.
 */
#include "audio_out/audio_output_manual.h"

#include <algorithm>
#include <mutex>

namespace lumisong::platform {

namespace {

class ManualStream;

} // namespace

struct ManualAudioOutput::Shared {
    explicit Shared(AudioFormat format) : format(format) {}

    const AudioFormat format;
    // Held for a whole pull, so a stream is never closed in the middle of one.
    mutable std::mutex mutex;
    // Not owned: each stream removes itself in its destructor, so an entry may be used only while
    // the mutex is held.
    std::vector<ManualStream*> streams;   // protected by mutex; in opening order
    std::optional<std::string> fail_open; // protected by mutex
    std::optional<std::string> fail_sink; // protected by mutex
    std::atomic<std::uint64_t> frames_pulled{0};
    std::atomic<std::size_t> last_from_sources{0};
    // Only a source that never delivers (a stalled download) makes a pull
    // wait this long: it bounds the wait, it never decides what is pulled.
    std::chrono::milliseconds wait_limit{10'000}; // protected by mutex
};

namespace {

class ManualStream final : public OutputStream {
public:
    explicit ManualStream(std::shared_ptr<ManualAudioOutput::Shared> shared)
        : m_shared(std::move(shared)) {
        set_format(m_shared->format);
    }

    ~ManualStream() override {
        {
            // Waits out a pull in progress. Once off the list the stream can't be reached by a
            // later pull, and only then are its sinks closed.
            std::lock_guard lock(m_shared->mutex);
            auto& streams = m_shared->streams;
            streams.erase(std::remove(streams.begin(), streams.end(), this), streams.end());
        }
        close_sinks();
    }

    // The caller holds the shared mutex.
    std::size_t pull_into(std::span<float> out, std::chrono::milliseconds wait_limit) {
        return mix(out, wait_limit);
    }
    std::vector<AudioSink> sink_handles() const { return sinks(); }

    // The caller holds the shared mutex.
    void lose(const std::string& reason) {
        {
            // Recorded before any sink is paused, so whoever sees a sink paused by the loss
            // already finds the failure in health(). The shared mutex is taken first and this one
            // second; keep that order.
            std::lock_guard lock(m_health_mutex);
            ++m_health.failures;
            m_health.reason = reason;
        }
        for (const AudioSink& sink : sinks()) {
            const auto state = sink.state();
            if (!state.paused && state.queue_len > 0)
                sink.pause();
        }
    }

    StreamHealth health() const override {
        std::lock_guard lock(m_health_mutex);
        return m_health;
    }

protected:
    Result<void> admit_sink() override {
        std::lock_guard lock(m_shared->mutex);
        // Taken and cleared in one step, so one request refuses one sink, on whichever stream asks
        // first.
        if (auto reason = std::exchange(m_shared->fail_sink, std::nullopt))
            return fail(*reason);
        return {};
    }

private:
    std::shared_ptr<ManualAudioOutput::Shared> m_shared;
    mutable std::mutex m_health_mutex;
    StreamHealth m_health; // protected by m_health_mutex
};

} // namespace

ManualAudioOutput::ManualAudioOutput(AudioFormat format)
    : m_shared(std::make_shared<Shared>(
          AudioFormat{format.sample_rate, std::max<std::uint16_t>(format.channels, 1)})) {}

ManualAudioOutput::~ManualAudioOutput() = default;

Result<std::unique_ptr<OutputStream>> ManualAudioOutput::open_default_stream() {
    std::lock_guard lock(m_shared->mutex);
    if (auto reason = std::exchange(m_shared->fail_open, std::nullopt))
        return fail(*reason);
    auto stream = std::make_unique<ManualStream>(m_shared);
    // The raw pointer stays good when the unique_ptr is moved out below, since the stream itself
    // does not move.
    m_shared->streams.push_back(stream.get());
    return std::unique_ptr<OutputStream>(std::move(stream));
}

std::vector<float> ManualAudioOutput::pull(std::size_t frames) {
    const std::size_t channels = m_shared->format.channels;
    std::vector<float> mixed(frames * channels, 0.0f);
    std::vector<float> one(frames * channels);
    std::size_t from_sources = 0;
    {
        std::lock_guard lock(m_shared->mutex);
        for (ManualStream* stream : m_shared->streams) {
            // Keeps the largest count among the streams, not their sum: 300 and 480 give 480. The
            // samples do add up, with no clamp, so 0.8 and 0.7 give 1.5.
            from_sources = std::max(from_sources, stream->pull_into(one, m_shared->wait_limit));
            for (std::size_t i = 0; i < mixed.size(); ++i)
                mixed[i] += one[i];
        }
    }
    // Counts the frames asked for, even with no stream open, so clock() moves on through silence.
    m_shared->frames_pulled += frames;
    m_shared->last_from_sources = from_sources;
    return mixed;
}

AudioFormat ManualAudioOutput::format() const {
    return m_shared->format;
}

std::uint64_t ManualAudioOutput::frames_pulled() const {
    return m_shared->frames_pulled.load();
}

AudioDuration ManualAudioOutput::clock() const {
    const std::uint64_t frames = frames_pulled();
    const std::uint32_t rate = m_shared->format.sample_rate;
    // Whole seconds are split off so that the product fits 64 bits: the remainder is below the
    // 32-bit rate. At 48000, 72000 frames give 1 s plus 24000 * 1'000'000'000 / 48000 =
    // 500'000'000 ns.
    return std::chrono::seconds(frames / rate) +
           AudioDuration(static_cast<AudioDuration::rep>((frames % rate) * 1'000'000'000 / rate));
}

std::size_t ManualAudioOutput::last_pull_from_sources() const {
    return m_shared->last_from_sources.load();
}

std::size_t ManualAudioOutput::open_streams() const {
    std::lock_guard lock(m_shared->mutex);
    return m_shared->streams.size();
}

std::vector<float> ManualAudioOutput::sink_volumes() const {
    std::lock_guard lock(m_shared->mutex);
    std::vector<float> volumes;
    for (ManualStream* stream : m_shared->streams)
        for (const AudioSink& sink : stream->sink_handles())
            volumes.push_back(sink.volume());
    return volumes;
}

void ManualAudioOutput::set_pull_wait_limit(std::chrono::milliseconds limit) {
    std::lock_guard lock(m_shared->mutex);
    // Zero or a negative limit becomes 1 ms. A pull in progress holds the mutex, so a new limit
    // counts from the next one.
    m_shared->wait_limit = std::max(limit, std::chrono::milliseconds(1));
}

void ManualAudioOutput::fail_next_open(std::string reason) {
    std::lock_guard lock(m_shared->mutex);
    m_shared->fail_open = std::move(reason);
}

void ManualAudioOutput::lose_device(const std::string& reason) {
    std::lock_guard lock(m_shared->mutex);
    // The streams stay open and listed, so later pulls still reach them; one opened afterwards
    // starts without this failure.
    for (ManualStream* stream : m_shared->streams)
        stream->lose(reason);
}

void ManualAudioOutput::fail_next_sink(std::string reason) {
    std::lock_guard lock(m_shared->mutex);
    m_shared->fail_sink = std::move(reason);
}

} // namespace lumisong::platform
