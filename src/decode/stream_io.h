#pragma once

#include "decode/ffmpeg_handles.h"
#include "decode/stream_reader.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace lumisong {

// FFmpeg's view of a StreamReader: a custom AVIOContext with a 64 KiB
// read-ahead buffer. Reads block in the reader while the download catches up.
//
// While the buffer is incomplete it reports no size and refuses a seek from
// the end at once, so that a demuxer looking for a trailing tag (ID3v1 or APE
// after MPEG audio or ADTS) does not wait for the whole download; once the
// buffer is complete the size is reported.
//
// Owned by the TrackDecoder; used only by the thread that drives the decoder.
class StreamIo {
public:
    static constexpr int read_ahead = 64 * 1024;

    explicit StreamIo(std::unique_ptr<StreamReader> reader);
    StreamIo(const StreamIo&) = delete;
    StreamIo& operator=(const StreamIo&) = delete;

    // Starts over at byte 0 with a fresh context (FFmpeg must have let go of
    // the old one). False when FFmpeg could not allocate it.
    bool rewind();

    // Null when FFmpeg could not allocate the context.
    [[nodiscard]] AVIOContext* context() const { return m_context.get(); }
    [[nodiscard]] StreamReader& reader() const { return *m_reader; }

    // The text of the reader's last error ("track download failed"), kept so
    // that messages name it rather than FFmpeg's generic I/O error.
    [[nodiscard]] const std::optional<std::string>& last_error() const { return m_last_error; }
    // Whether a read met the end of the stream without one byte before it.
    [[nodiscard]] bool ended_empty() const { return m_saw_end && m_bytes_read == 0; }
    // Describes an FFmpeg error code, preferring the reader's own error.
    [[nodiscard]] std::string describe(int code) const;

private:
    void make_context();
    static int read_packet(void* opaque, std::uint8_t* destination, int size);
    static std::int64_t seek(void* opaque, std::int64_t offset, int whence);

    std::unique_ptr<StreamReader> m_reader;
    ffmpeg::IoContext m_context;
    std::optional<std::string> m_last_error;
    std::uint64_t m_bytes_read = 0;
    bool m_saw_end = false;
};

} // namespace lumisong
