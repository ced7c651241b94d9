/*
 * Appends 16-bit samples to a float buffer, by plain scaling or through a libswresample context.
 * convert() compares each block's format with the last configured one; on a change it drains the
 * old context into the same buffer, so the old tail comes before the new samples, and configure()
 * then picks the path. After a successful configure(), a null m_swr means plain scaling.
 */
#include "audio_out/audio_output_convert.h"

#include <algorithm>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

namespace lumisong::platform::detail {

namespace {

// A power of two, so every product is exact in a float: -32768 gives -1.0 and 16384 gives 0.5.
constexpr float sample_scale = 1.0f / 32768.0f;

} // namespace

void SampleConverter::SwrDeleter::operator()(SwrContext* context) const {
    swr_free(&context);
}

SampleConverter::SampleConverter(AudioFormat out) : m_out(out) {}

SampleConverter::~SampleConverter() = default;

void SampleConverter::reset() {
    m_swr.reset();
    m_rate = 0;
    m_channels = 0;
    m_failed = false;
}

bool SampleConverter::configure(std::uint32_t rate, std::uint16_t channels) {
    // A refused format is remembered too, so later blocks in it fail here without another attempt
    // to build a context.
    if (rate == m_rate && channels == m_channels)
        return !m_failed;
    reset();
    m_rate = rate;
    m_channels = channels;
    const bool direct = rate == m_out.sample_rate &&
                        (channels == m_out.channels || (channels == 1 && m_out.channels == 2));
    if (direct)
        return true;
    AVChannelLayout in_layout{};
    AVChannelLayout out_layout{};
    av_channel_layout_default(&in_layout, channels);
    av_channel_layout_default(&out_layout, m_out.channels);
    SwrContext* context = nullptr;
    // A rate of 0 never reaches libswresample: the context stays null and the failure branch below
    // takes it.
    int status = rate == 0
                     ? -1
                     : swr_alloc_set_opts2(&context, &out_layout, AV_SAMPLE_FMT_FLT,
                                           static_cast<int>(m_out.sample_rate), &in_layout,
                                           AV_SAMPLE_FMT_S16, static_cast<int>(rate), 0, nullptr);
    av_channel_layout_uninit(&in_layout);
    av_channel_layout_uninit(&out_layout);
    m_swr.reset(context);
    if (status < 0 || !m_swr || swr_init(m_swr.get()) < 0) {
        m_swr.reset();
        m_failed = true;
        return false;
    }
    return true;
}

void SampleConverter::convert(std::span<const std::int16_t> in, std::uint32_t rate,
                              std::uint16_t channels, std::vector<float>& out) {
    if (channels == 0)
        return;
    // Must come before configure(), whose reset() would free the old context along with the
    // samples it holds.
    if (rate != m_rate || channels != m_channels)
        drain(out);
    if (!configure(rate, channels))
        return;
    const std::size_t frames = in.size() / channels;
    if (!m_swr) {
        const std::size_t first = out.size();
        out.resize(first + frames * m_out.channels);
        float* to = out.data() + first;
        if (channels == m_out.channels) {
            for (std::size_t i = 0; i < frames * channels; ++i)
                to[i] = static_cast<float>(in[i]) * sample_scale;
        } else { // mono onto both channels
            for (std::size_t i = 0; i < frames; ++i)
                to[2 * i] = to[2 * i + 1] = static_cast<float>(in[i]) * sample_scale;
        }
        return;
    }
    // An upper bound that counts samples already held; the buffer grows to it and is then cut to
    // what was made. Room for 500 stereo frames with 470 made keeps 940 floats, and an error keeps
    // none.
    int room = swr_get_out_samples(m_swr.get(), static_cast<int>(frames));
    if (room <= 0)
        room = 0;
    const std::size_t first = out.size();
    out.resize(first + static_cast<std::size_t>(room) * m_out.channels);
    auto* to = reinterpret_cast<std::uint8_t*>(out.data() + first);
    const auto* from = reinterpret_cast<const std::uint8_t*>(in.data());
    int made = swr_convert(m_swr.get(), &to, room, &from, static_cast<int>(frames));
    out.resize(first + static_cast<std::size_t>(std::max(made, 0)) * m_out.channels);
}

void SampleConverter::drain(std::vector<float>& out) {
    if (!m_swr)
        return;
    int room = swr_get_out_samples(m_swr.get(), 0);
    if (room > 0) {
        const std::size_t first = out.size();
        out.resize(first + static_cast<std::size_t>(room) * m_out.channels);
        auto* to = reinterpret_cast<std::uint8_t*>(out.data() + first);
        int made = swr_convert(m_swr.get(), &to, room, nullptr, 0);
        out.resize(first + static_cast<std::size_t>(std::max(made, 0)) * m_out.channels);
    }
    // A drained context starts afresh for what comes next.
    m_swr.reset();
    // With m_swr null, a format left in place would match the next block and send it down the
    // plain scaling path without resampling; zeroing it forces configure() to run again.
    m_rate = 0;
    m_channels = 0;
}

} // namespace lumisong::platform::detail
