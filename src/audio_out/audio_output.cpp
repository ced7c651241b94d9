#include "audio_out/audio_output.h"

#include "audio_out/audio_output_backends.h"
#include "audio_out/audio_output_sink.h"

#include <algorithm>

namespace lumisong::platform {

void AudioSink::append(std::unique_ptr<AudioSource> source) const {
    if (m_core)
        m_core->append(std::move(source));
}

void AudioSink::set_volume(float gain) const {
    if (m_core)
        m_core->set_volume(gain);
}

void AudioSink::fade_to(float to, AudioDuration over) const {
    if (m_core)
        m_core->fade_to(to, over);
}

float AudioSink::volume() const {
    return m_core ? m_core->volume() : 0.0f;
}

void AudioSink::pause() const {
    if (m_core)
        m_core->pause();
}

void AudioSink::resume() const {
    if (m_core)
        m_core->resume();
}

bool AudioSink::is_paused() const {
    return m_core ? m_core->paused() : false;
}

void AudioSink::stop() const {
    if (m_core)
        m_core->stop();
}

std::size_t AudioSink::queue_len() const {
    return state().queue_len;
}

AudioDuration AudioSink::position() const {
    return state().position;
}

SinkState AudioSink::state() const {
    return m_core ? m_core->state() : SinkState{};
}

Result<void> AudioSink::seek(AudioDuration target, std::chrono::milliseconds limit) const {
    if (!m_core)
        return {};
    auto result = request_seek(target).wait(limit);
    if (!result)
        return fail("timed out waiting for the output");
    return *result;
}

PendingSeek AudioSink::request_seek(AudioDuration target) const {
    if (!m_core)
        return PendingSeek(nullptr, detail::SinkCore::finished_seek());
    return PendingSeek(m_core, m_core->request_seek(target));
}

std::optional<Result<void>> PendingSeek::result() const {
    return wait(std::chrono::milliseconds(0));
}

std::optional<Result<void>> PendingSeek::wait(std::chrono::milliseconds limit) const {
    if (!m_request)
        return std::nullopt;
    return detail::SinkCore::wait_seek(m_core.get(), *m_request, limit);
}

OutputStream::~OutputStream() {
    close_sinks();
}

Result<AudioSink> OutputStream::create_sink() {
    if (auto admitted = admit_sink(); !admitted)
        return tl::unexpected(admitted.error());
    auto core = std::make_shared<detail::SinkCore>(m_format, m_listener);
    {
        std::lock_guard lock(m_mutex);
        if (m_closed)
            return fail("the stream is closed");
    }
    if (auto started = core->start(); !started)
        return tl::unexpected(started.error());
    {
        std::lock_guard lock(m_mutex);
        m_sinks.push_back(core);
    }
    return AudioSink(std::move(core));
}

std::vector<AudioSink> OutputStream::sinks() const {
    std::lock_guard lock(m_mutex);
    std::vector<AudioSink> handles;
    for (const auto& core : m_sinks)
        handles.push_back(AudioSink(core));
    return handles;
}

std::size_t OutputStream::mix(std::span<float> out, std::chrono::milliseconds wait_limit) {
    std::fill(out.begin(), out.end(), 0.0f);
    std::lock_guard lock(m_mutex);
    std::size_t from_sources = 0;
    for (const auto& core : m_sinks)
        from_sources = std::max(from_sources, core->mix_into(out, wait_limit));
    return from_sources;
}

namespace {

class SystemAudioOutput final : public AudioOutput {
public:
    Result<std::unique_ptr<OutputStream>> open_default_stream() override {
        auto pulse = open_pulse_stream(PulseOptions{});
        if (pulse.stream || pulse.reachable)
            return std::move(pulse.stream);
        if (auto other = default_sdl_audio_output()->open_default_stream())
            return other;
        // The sound server's reason says more than the fallback's.
        return std::move(pulse.stream);
    }
};

} // namespace

std::shared_ptr<AudioOutput> system_audio_output() {
    static const auto output = std::make_shared<SystemAudioOutput>();
    return output;
}

std::vector<std::uint64_t> OutputStream::seek_holds() const {
    std::lock_guard lock(m_mutex);
    std::vector<std::uint64_t> holds;
    for (const auto& core : m_sinks)
        holds.push_back(core->seek_hold());
    return holds;
}

void OutputStream::release_seek_holds(const std::vector<std::uint64_t>& holds) {
    std::lock_guard lock(m_mutex);
    for (std::size_t i = 0; i < holds.size() && i < m_sinks.size(); ++i)
        if (holds[i] != 0)
            m_sinks[i]->release_seek_hold(holds[i]);
}

void OutputStream::close_sinks() {
    std::vector<std::shared_ptr<detail::SinkCore>> sinks;
    {
        std::lock_guard lock(m_mutex);
        m_closed = true;
        sinks.swap(m_sinks);
    }
    for (const auto& core : sinks)
        core->shutdown();
}

} // namespace lumisong::platform
