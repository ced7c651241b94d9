#include "decode/track_decoder.h"

#include <algorithm>
#include <string_view>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/mathematics.h>
}

#include "decode/gapless_info.h"

namespace lumisong {

namespace {

using namespace std::chrono_literals;

// The containers the player reads, by FFmpeg's demuxer names. Everything
// else (Ogg, Matroska, ...) counts as not recognised.
bool allowed_format(std::string_view name) {
    return name == "mp3" || name == "aac" || name == "flac" || name == "wav" ||
           name == "mov,mp4,m4a,3gp,3g2,mj2";
}

// The codecs the player decodes. MPEG audio layers 1 and 2 are recognised by
// the MP3 reader but are not among them.
bool allowed_codec(AVCodecID id) {
    switch (id) {
    case AV_CODEC_ID_MP3:
    case AV_CODEC_ID_AAC:
    case AV_CODEC_ID_FLAC:
    case AV_CODEC_ID_ADPCM_MS:
    case AV_CODEC_ID_ADPCM_IMA_WAV:
    case AV_CODEC_ID_PCM_S8:
    case AV_CODEC_ID_PCM_U8:
    case AV_CODEC_ID_PCM_S16LE:
    case AV_CODEC_ID_PCM_S16BE:
    case AV_CODEC_ID_PCM_U16LE:
    case AV_CODEC_ID_PCM_U16BE:
    case AV_CODEC_ID_PCM_S24LE:
    case AV_CODEC_ID_PCM_S24BE:
    case AV_CODEC_ID_PCM_U24LE:
    case AV_CODEC_ID_PCM_U24BE:
    case AV_CODEC_ID_PCM_S32LE:
    case AV_CODEC_ID_PCM_S32BE:
    case AV_CODEC_ID_PCM_U32LE:
    case AV_CODEC_ID_PCM_U32BE:
    case AV_CODEC_ID_PCM_F32LE:
    case AV_CODEC_ID_PCM_F32BE:
    case AV_CODEC_ID_PCM_F64LE:
    case AV_CODEC_ID_PCM_F64BE:
    case AV_CODEC_ID_PCM_ALAW:
    case AV_CODEC_ID_PCM_MULAW:
        return true;
    default:
        return false;
    }
}

// Frames decoded before a seek target. The MP3 bit reservoir reaches back a
// few frames and AAC overlaps one frame into the next; with this much run-in
// the target frame comes out as it does when playing through.
std::int64_t preroll_frames(AVCodecID id) {
    switch (id) {
    case AV_CODEC_ID_MP3:
        return 4 * 1152;
    case AV_CODEC_ID_AAC:
        return 2 * 2048;
    default:
        return 0;
    }
}

std::string_view short_name(const AVInputFormat* format) {
    std::string_view name = format->name;
    return name.substr(0, name.find(','));
}

} // namespace

TrackDecoder::~TrackDecoder() {
    av_channel_layout_uninit(&m_resampler_layout);
    // The format context reads through m_io: close it first.
    m_format.reset();
}

Result<std::unique_ptr<TrackDecoder>> TrackDecoder::open(std::unique_ptr<StreamReader> source) {
    ffmpeg::silence_logging();
    std::unique_ptr<TrackDecoder> decoder(new TrackDecoder());
    decoder->m_io = std::make_unique<StreamIo>(std::move(source));
    if (!decoder->m_io->context())
        return fail("unrecognized audio format: " + ffmpeg::error_text(AVERROR(ENOMEM)));
    if (auto opened = decoder->open_stream(); !opened)
        return tl::unexpected(opened.error());
    return decoder;
}

Result<void> TrackDecoder::open_stream() {
    AVIOContext* io = m_io->context();
    // The content alone decides: no file name, no format hint.
    const AVInputFormat* format = nullptr;
    int code = av_probe_input_buffer2(io, &format, "", nullptr, 0, 0);
    if (code < 0) {
        if (m_io->ended_empty())
            return fail("empty audio stream: " + ffmpeg::error_text(AVERROR_EOF));
        return fail("unrecognized audio format: " + m_io->describe(code));
    }
    if (!allowed_format(format->name))
        return fail("unrecognized audio format: " + ffmpeg::error_text(AVERROR_INVALIDDATA) + " (" +
                    std::string(short_name(format)) + ")");

    m_input_format = format;
    if (auto opened = open_container(); !opened)
        return opened;
    if (auto opened = open_codec(); !opened)
        return opened;
    AVStream* stream = m_format->streams[m_stream_index];
    AVCodecID id = stream->codecpar->codec_id;
    m_preroll = preroll_frames(id);

    int malformed = 0;
    for (;;) {
        Failure failure;
        switch (next_frame(failure)) {
        case Step::Frame:
            // The MP3 reader names layers 1 and 2 only once it has parsed a packet.
            if (!allowed_codec(stream->codecpar->codec_id))
                return fail("unsupported codec: " + ffmpeg::error_text(AVERROR_DECODER_NOT_FOUND) +
                            " (" + avcodec_get_name(stream->codecpar->codec_id) + ")");
            if (!m_origin)
                set_duration_and_trim();
            if (take_frame())
                return {};
            if (m_ended)
                return fail("empty audio stream: " + m_io->describe(m_read_end));
            break;
        case Step::Malformed:
            // Up to three malformed packets are dropped; the fourth fails.
            if (++malformed > 3)
                return fail("decode failed: " + ffmpeg::error_text(failure.code));
            break;
        case Step::Failed:
            return fail("decode failed: " + ffmpeg::error_text(failure.code));
        case Step::End:
            return fail("empty audio stream: " + m_io->describe(m_read_end));
        }
    }
}

Result<void> TrackDecoder::open_container() {
    AVIOContext* io = m_io->context();
    AVFormatContext* context = avformat_alloc_context();
    if (!context)
        return fail("unrecognized audio format: " + ffmpeg::error_text(AVERROR(ENOMEM)));
    context->pb = io;
    context->flags |= AVFMT_FLAG_CUSTOM_IO;
    // The WAVE and MP4 readers look for more after the sample data when they
    // can seek and do not know the size, which would wait for the whole
    // download: while it runs, let them read the header as from a pipe.
    std::string_view name = m_input_format->name;
    bool hide_seeking =
        (name == "wav" || name.starts_with("mov")) && !m_io->reader().buffer()->complete_len();
    if (hide_seeking)
        io->seekable = 0;
    int code =
        avformat_open_input(&context, "", m_input_format, nullptr); // frees context on failure
    io->seekable = AVIO_SEEKABLE_NORMAL;
    if (code < 0)
        return fail("unrecognized audio format: " + m_io->describe(code));
    m_format.reset(context);

    m_stream_index = -1;
    for (unsigned i = 0; i < m_format->nb_streams; ++i) {
        AVStream* stream = m_format->streams[i];
        if (m_stream_index < 0 && stream->codecpar->codec_type == AVMEDIA_TYPE_AUDIO &&
            stream->codecpar->codec_id != AV_CODEC_ID_NONE)
            m_stream_index = static_cast<int>(i);
        else
            stream->discard = AVDISCARD_ALL;
    }
    if (m_stream_index < 0)
        return fail("no supported audio track");
    m_time_base = m_format->streams[m_stream_index]->time_base;
    return {};
}

Result<void> TrackDecoder::open_codec() {
    AVStream* stream = m_format->streams[m_stream_index];
    AVCodecID id = stream->codecpar->codec_id;
    const AVCodec* codec = allowed_codec(id) ? avcodec_find_decoder(id) : nullptr;
    if (!codec)
        return fail("unsupported codec: " + ffmpeg::error_text(AVERROR_DECODER_NOT_FOUND) + " (" +
                    avcodec_get_name(id) + ")");
    m_codec.reset(avcodec_alloc_context3(codec));
    if (!m_codec)
        return fail("unsupported codec: " + ffmpeg::error_text(AVERROR(ENOMEM)));
    int code = avcodec_parameters_to_context(m_codec.get(), stream->codecpar);
    if (code < 0)
        return fail("unsupported codec: " + ffmpeg::error_text(code));
    m_codec->pkt_timebase = stream->time_base;
    m_codec->thread_count = 1;
    if ((code = avcodec_open2(m_codec.get(), codec, nullptr)) < 0)
        return fail("unsupported codec: " + ffmpeg::error_text(code));
    if (!m_packet)
        m_packet.reset(av_packet_alloc());
    if (!m_frame)
        m_frame.reset(av_frame_alloc());
    if (!m_packet || !m_frame)
        return fail("decode failed: " + ffmpeg::error_text(AVERROR(ENOMEM)));
    return {};
}

Result<void> TrackDecoder::restart() {
    av_packet_unref(m_packet.get());
    m_codec.reset();
    m_format.reset(); // lets go of the I/O context
    if (!m_io->rewind())
        return fail(ffmpeg::error_text(AVERROR(ENOMEM)));
    if (auto opened = open_container(); !opened)
        return opened;
    return open_codec();
}

void TrackDecoder::set_duration_and_trim() {
    // Called with the first decoded frame: some readers know the rate only
    // from it, and its timestamp is position 0.
    const AVFrame* frame = m_frame.get();
    std::int64_t timestamp =
        frame->pts != AV_NOPTS_VALUE ? frame->pts : frame->best_effort_timestamp;
    m_origin = timestamp != AV_NOPTS_VALUE ? timestamp : 0;
    AVStream* stream = m_format->streams[m_stream_index];
    int rate = frame->sample_rate;
    if (rate <= 0)
        return;
    AVRational per_sample{1, rate};
    std::int64_t origin_frames = av_rescale_q(*m_origin, m_time_base, per_sample);
    std::string_view format = m_format->iformat->name;
    std::optional<std::int64_t> frames;
    auto stated = [&]() -> std::optional<std::int64_t> {
        if (stream->duration == AV_NOPTS_VALUE || stream->duration <= 0)
            return std::nullopt;
        return av_rescale_q(stream->duration, m_time_base, per_sample);
    };

    if (format == "mp3") {
        // FFmpeg trims the delay of a LAME tag but states the untrimmed
        // length, and trims the padding only when it knows the file's size:
        // take the music's length from the tag and end there, when FFmpeg read
        // the same tag (it then starts after the delay).
        auto lame = parse_lame_gapless(*m_io->reader().buffer());
        if (lame && static_cast<int>(lame->sample_rate) == rate &&
            origin_frames == lame->delay + 529) {
            frames = static_cast<std::int64_t>(lame->valid_samples());
            m_end_frame = frames;
        } else if (auto whole = stated())
            frames = *whole - origin_frames;
    } else if (format.starts_with("mov")) {
        // FFmpeg trims only the start of AAC in MP4. The end is the iTunes
        // sample count, else the edit list's length (which FFmpeg states).
        if (auto* entry = av_dict_get(m_format->metadata, "iTunSMPB", nullptr, 0))
            if (auto itunes = parse_itunes_smpb(entry->value))
                frames = static_cast<std::int64_t>(itunes->valid_samples);
        if (!frames)
            frames = stated();
        m_end_frame = frames;
    } else {
        // A WAVE fact chunk states the samples of ADPCM, whose last block is padded.
        frames = stated();
        if (format == "wav")
            m_end_frame = frames;
    }
    if (frames && *frames >= 0)
        m_total_duration = Duration(av_rescale(*frames, 1'000'000'000, rate));
}

std::optional<TrackDecoder::Duration>
TrackDecoder::measure_length(std::shared_ptr<StreamBuffer> complete) {
    if (!complete || !complete->complete_len())
        return std::nullopt;
    auto opened = open(std::make_unique<StreamReader>(std::move(complete)));
    if (!opened)
        return std::nullopt;
    TrackDecoder& decoder = **opened;
    if (decoder.m_total_duration)
        return decoder.m_total_duration;
    const int rate = static_cast<int>(decoder.m_sample_rate);
    if (rate <= 0 || !decoder.m_origin)
        return std::nullopt;
    // The first frame is out; each later packet of the track ends where its
    // timestamp and duration say. Packets read without timing (ADTS) hold
    // as many frames as the first.
    const AVRational per_sample{1, rate};
    const std::int64_t per_packet = decoder.m_next_frame;
    std::int64_t end = decoder.m_next_frame;
    AVPacket* packet = decoder.m_packet.get();
    bool have = decoder.m_packet_pending;
    while (have || av_read_frame(decoder.m_format.get(), packet) >= 0) {
        have = false;
        if (packet->stream_index == decoder.m_stream_index) {
            if (packet->pts != AV_NOPTS_VALUE && packet->duration > 0)
                end = std::max(end, av_rescale_q(packet->pts + packet->duration - *decoder.m_origin,
                                                 decoder.m_time_base, per_sample));
            else
                end += per_packet;
        }
        av_packet_unref(packet);
    }
    if (decoder.m_end_frame)
        end = std::min(end, *decoder.m_end_frame);
    return Duration(av_rescale(end, 1'000'000'000, rate));
}

TrackDecoder::Step TrackDecoder::next_frame(Failure& failure) {
    for (;;) {
        int code = avcodec_receive_frame(m_codec.get(), m_frame.get());
        if (code >= 0)
            return Step::Frame;
        if (code == AVERROR_EOF)
            return Step::End;
        if (code == AVERROR_INVALIDDATA) {
            failure.code = code;
            return Step::Malformed;
        }
        if (code != AVERROR(EAGAIN)) {
            failure.code = code;
            return Step::Failed;
        }
        if (m_input_ended)
            return Step::End;
        if (!m_packet_pending) {
            code = av_read_frame(m_format.get(), m_packet.get());
            if (code < 0) {
                // The end, a failed download or a broken container: what the
                // decoder holds still comes out, then the track ends.
                m_read_end = code;
                m_input_ended = true;
                avcodec_send_packet(m_codec.get(), nullptr);
                continue;
            }
            if (m_packet->stream_index != m_stream_index) {
                av_packet_unref(m_packet.get());
                continue;
            }
            m_packet_pending = true;
        }
        code = avcodec_send_packet(m_codec.get(), m_packet.get());
        if (code == AVERROR(EAGAIN))
            continue; // a frame is waiting first; the packet is kept
        av_packet_unref(m_packet.get());
        m_packet_pending = false;
        if (code == AVERROR_INVALIDDATA) {
            failure.code = code;
            return Step::Malformed;
        }
        if (code < 0) {
            failure.code = code;
            return Step::Failed;
        }
    }
}

bool TrackDecoder::configure_resampler() {
    const AVFrame* frame = m_frame.get();
    if (m_resampler && frame->format == m_resampler_format &&
        frame->sample_rate == m_resampler_rate &&
        av_channel_layout_compare(&frame->ch_layout, &m_resampler_layout) == 0)
        return true;
    AVChannelLayout layout{};
    if (frame->ch_layout.order == AV_CHANNEL_ORDER_NATIVE)
        av_channel_layout_copy(&layout, &frame->ch_layout);
    else
        av_channel_layout_default(&layout, frame->ch_layout.nb_channels);
    SwrContext* resampler = nullptr;
    int code = swr_alloc_set_opts2(&resampler, &layout, AV_SAMPLE_FMT_S16, frame->sample_rate,
                                   &layout, static_cast<AVSampleFormat>(frame->format),
                                   frame->sample_rate, 0, nullptr);
    m_resampler.reset(resampler);
    if (code < 0 || swr_init(resampler) < 0) {
        av_channel_layout_uninit(&layout);
        m_resampler.reset();
        return false;
    }
    m_resampler_format = frame->format;
    m_resampler_rate = frame->sample_rate;
    av_channel_layout_uninit(&m_resampler_layout);
    av_channel_layout_copy(&m_resampler_layout, &frame->ch_layout);
    m_channel_mask = layout.order == AV_CHANNEL_ORDER_NATIVE ? layout.u.mask : 0;
    av_channel_layout_uninit(&layout);
    return true;
}

bool TrackDecoder::take_frame() {
    AVFrame* frame = m_frame.get();
    struct Unref {
        AVFrame* frame;
        ~Unref() { av_frame_unref(frame); }
    } unref{frame};
    int channels = frame->ch_layout.nb_channels;
    if (channels < 1 || frame->nb_samples <= 0 || frame->sample_rate <= 0)
        return false;
    if (!configure_resampler()) {
        m_ended = true;
        return false;
    }
    std::int64_t timestamp =
        frame->pts != AV_NOPTS_VALUE ? frame->pts : frame->best_effort_timestamp;
    if (!m_origin)
        m_origin = timestamp != AV_NOPTS_VALUE ? timestamp : 0;
    if (m_position_from_timestamp) {
        if (timestamp != AV_NOPTS_VALUE)
            m_next_frame =
                av_rescale_q(timestamp - *m_origin, m_time_base, AVRational{1, frame->sample_rate});
        m_position_from_timestamp = false;
    }
    std::int64_t first = m_next_frame;
    std::int64_t count = frame->nb_samples;
    m_next_frame += count;
    if (m_end_frame) {
        if (first >= *m_end_frame) {
            m_ended = true;
            return false;
        }
        count = std::min(count, *m_end_frame - first);
    }
    // The whole frame is converted (no rate change, so nothing stays behind
    // in the resampler), and only the part before the end is handed out.
    std::size_t needed =
        static_cast<std::size_t>(frame->nb_samples) * static_cast<std::size_t>(channels);
    if (m_samples.size() < needed)
        m_samples.resize(needed);
    auto* out = reinterpret_cast<std::uint8_t*>(m_samples.data());
    int converted =
        swr_convert(m_resampler.get(), &out, frame->nb_samples,
                    const_cast<const std::uint8_t**>(frame->extended_data), frame->nb_samples);
    if (converted < 0) {
        m_ended = true;
        return false;
    }
    count = std::min<std::int64_t>(count, converted);
    if (count <= 0)
        return false;
    m_buffer_first_frame = first;
    m_written = static_cast<std::size_t>(count) * static_cast<std::size_t>(channels);
    m_sample_pos = 0;
    m_sample_rate = static_cast<std::uint32_t>(frame->sample_rate);
    m_channel_count = static_cast<std::uint16_t>(channels);
    return true;
}

bool TrackDecoder::refill() {
    if (m_ended)
        return false;
    int malformed = 0;
    for (;;) {
        Failure failure;
        switch (next_frame(failure)) {
        case Step::Frame:
            if (take_frame())
                return true;
            if (m_ended)
                return false;
            break;
        case Step::Malformed:
            if (++malformed > 3) {
                m_ended = true;
                return false;
            }
            break;
        case Step::Failed:
        case Step::End:
            m_ended = true;
            return false;
        }
    }
}

Result<void> TrackDecoder::try_seek(Duration target) {
    if (target < Duration::zero())
        target = Duration::zero();
    if (m_total_duration && target >= *m_total_duration)
        target = *m_total_duration > 100ms ? *m_total_duration - 100ms : Duration::zero();
    std::size_t channels = std::max<std::size_t>(m_channel_count, 1);
    std::size_t phase = m_sample_pos % channels;
    int rate = static_cast<int>(m_sample_rate);
    if (rate <= 0)
        return fail(ffmpeg::error_text(AVERROR(EINVAL)));

    // The nearest frame, so that a time made from a frame index maps back to it.
    std::int64_t target_frame =
        av_rescale_rnd(target.count(), rate, 1'000'000'000, AV_ROUND_NEAR_INF);
    AVRational per_sample{1, rate};
    std::int64_t origin = m_origin.value_or(0);
    std::int64_t run_in = origin + av_rescale_q(target_frame - m_preroll, per_sample, m_time_base);
    // Some readers refuse a time before their first packet, and FFmpeg's FLAC
    // search one inside the last packet: land earlier and decode up to it.
    // ADTS cannot seek at all; there, and when every try fails, the track is
    // read again from its start.
    std::int64_t second = av_rescale_q(1, AVRational{1, 1}, m_time_base);
    int code = AVERROR(ENOSYS);
    if (std::string_view(m_input_format->name) != "aac") {
        for (std::int64_t at : {run_in, std::max(run_in - second, origin), origin}) {
            code = av_seek_frame(m_format.get(), m_stream_index, at, AVSEEK_FLAG_BACKWARD);
            if (code >= 0)
                break;
        }
    }
    if (code >= 0) {
        avcodec_flush_buffers(m_codec.get());
        m_position_from_timestamp = true;
    } else if (auto restarted = restart(); restarted) {
        // Positions count from the first frame again, as after the open.
        m_next_frame = 0;
        m_position_from_timestamp = false;
    } else {
        // The old reader is gone too: nothing is left to play.
        m_ended = true;
        m_written = 0;
        m_sample_pos = 0;
        return fail(restarted.error().text);
    }
    av_packet_unref(m_packet.get());
    m_packet_pending = false;
    m_input_ended = false;
    m_ended = false;
    m_written = 0;
    m_sample_pos = 0;
    for (;;) {
        if (!refill()) {
            m_sample_pos = m_written; // landed at the end: nothing is left
            return {};
        }
        std::size_t now_channels = std::max<std::size_t>(m_channel_count, 1);
        std::int64_t frames = static_cast<std::int64_t>(m_written / now_channels);
        std::int64_t skip = std::max<std::int64_t>(target_frame - m_buffer_first_frame, 0);
        if (skip < frames) {
            m_sample_pos =
                static_cast<std::size_t>(skip) * now_channels + std::min(phase, now_channels - 1);
            return {};
        }
    }
}

} // namespace lumisong
