#pragma once

#include "base/result.h"
#include "decode/ffmpeg_handles.h"
#include "decode/stream_io.h"
#include "decode/stream_reader.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace lumisong {

// One track's decoder: recognises the container by its content (MPEG audio,
// ADTS, FLAC, MP4, WAVE), decodes MP3, AAC, FLAC, PCM or ADPCM with FFmpeg
// and hands out interleaved signed 16-bit samples one decoded packet at a
// time, with the encoder delay and padding the container describes trimmed
// off (sample-exact gapless). Seeks are accurate to the frame.
//
// Owned by the track's EqSource. One user at a time: the audio thread while
// it opens the track, then the output's pulling thread; only canceller() may
// be used from elsewhere. Reads block in the StreamReader while the download
// catches up; cancelling the reader ends them.
//
// Edges: open() fails with "unrecognized audio format: ", "no supported audio
// track", "unsupported codec: ", "empty audio stream: " or "decode failed: "
// (each but the second followed by the reason). While playing, a read or
// decode failure ends the track silently, as its natural end does.
class TrackDecoder {
public:
    using Duration = std::chrono::nanoseconds;

    // Opens the track and decodes its first packet.
    static Result<std::unique_ptr<TrackDecoder>> open(std::unique_ptr<StreamReader> source);

    TrackDecoder(const TrackDecoder&) = delete;
    TrackDecoder& operator=(const TrackDecoder&) = delete;
    ~TrackDecoder();

    // Decodes the next packet into samples() (sample_pos() 0). False at the
    // end of the track, and after any failure that ends it.
    bool refill();

    // Moves to target (a target at or past the stated end lands 100 ms before
    // it), keeping the position within the frame (the channel phase). Fails
    // with FFmpeg's reason and then leaves the decoder as it was. A seek that
    // lands past the end succeeds and leaves the decoder at its end.
    Result<void> try_seek(Duration target);

    // The last decoded packet, interleaved frame by frame.
    [[nodiscard]] std::span<const std::int16_t> samples() const {
        return {m_samples.data(), m_written};
    }
    [[nodiscard]] std::size_t sample_pos() const { return m_sample_pos; }
    // Hands out count samples from sample_pos().
    void advance(std::size_t count) { m_sample_pos += count; }
    [[nodiscard]] std::size_t samples_left() const {
        return m_sample_pos < m_written ? m_written - m_sample_pos : 0;
    }

    // Of the last decoded packet; a packet has at least one channel.
    [[nodiscard]] std::uint32_t sample_rate() const { return m_sample_rate; }
    [[nodiscard]] std::uint64_t channel_mask() const { return m_channel_mask; }
    [[nodiscard]] std::uint16_t channel_count() const { return m_channel_count; }
    // The track's length without delay and padding, when the container states
    // it (a length FFmpeg would only estimate from the bit rate is not stated).
    [[nodiscard]] std::optional<Duration> total_duration() const { return m_total_duration; }

    // The length of a track that does not state it (a transcoded stream, an
    // MP3 without an info tag), once every byte of it is in `complete`: the
    // frames a decoder opened on it hands out, counted from its packets
    // without decoding them. A length taken from the size by a bit rate
    // would only be an estimate, far off for a variable one. Nothing when the
    // track cannot be read or is not complete. Any thread; reads only.
    static std::optional<Duration> measure_length(std::shared_ptr<StreamBuffer> complete);

    [[nodiscard]] ReadCanceller canceller() const { return m_io->reader().canceller(); }

private:
    TrackDecoder() = default;

    enum class Step { Frame, End, Malformed, Failed };
    struct Failure {
        int code = 0;
    };

    Result<void> open_stream();
    // Opens the container over m_io and picks the track.
    Result<void> open_container();
    Result<void> open_codec();
    // Reads the track again from its first byte: for a seek that FFmpeg's
    // reader cannot make (ADTS has no seeking at all).
    Result<void> restart();
    // Gets the next frame of the chosen track from FFmpeg.
    Step next_frame(Failure& failure);
    // Converts m_frame into m_samples; false when the trim leaves no sample
    // in it (or the stated end was passed: then m_ended).
    bool take_frame();
    bool configure_resampler();
    void set_duration_and_trim();

    std::unique_ptr<StreamIo> m_io; // outlives m_format, which reads through it
    ffmpeg::FormatContext m_format;
    const AVInputFormat* m_input_format = nullptr;
    ffmpeg::CodecContext m_codec;
    ffmpeg::Packet m_packet;
    ffmpeg::Frame m_frame;
    ffmpeg::Resampler m_resampler;
    int m_stream_index = -1;
    AVRational m_time_base{1, 1};
    // Input format the resampler was set up for.
    int m_resampler_format = -1;
    int m_resampler_rate = 0;
    AVChannelLayout m_resampler_layout{};

    std::vector<std::int16_t> m_samples;
    std::size_t m_written = 0;
    std::size_t m_sample_pos = 0;
    std::uint32_t m_sample_rate = 0;
    std::uint64_t m_channel_mask = 0;
    std::uint16_t m_channel_count = 0;
    std::optional<Duration> m_total_duration;

    // Track position of the next frame to deliver, in frames from the first
    // sample after the encoder delay.
    std::int64_t m_next_frame = 0;
    std::int64_t m_buffer_first_frame = 0; // track position of samples()[0]
    // Timestamp (stream time base) of position 0: the first frame delivered.
    std::optional<std::int64_t> m_origin;
    // After a seek the next frame's position comes from its timestamp.
    bool m_position_from_timestamp = false;
    // Frames of the track when the container states its end and FFmpeg does
    // not trim there itself (AAC in MP4): output stops there.
    std::optional<std::int64_t> m_end_frame;
    // Frames decoded before a seek target so the lossy decoders' state has
    // settled when the target frame comes out.
    std::int64_t m_preroll = 0;
    bool m_packet_pending = false; // m_packet holds one that the decoder did not take yet
    bool m_input_ended = false;    // the decoder was told to drain
    int m_read_end = AVERROR_EOF;  // why reading stopped: the end, or the reader's failure
    bool m_ended = false;
};

} // namespace lumisong
