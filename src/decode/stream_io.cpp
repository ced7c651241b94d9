/*
 * Lets FFmpeg pull a track's bytes through callbacks that forward to a StreamReader. Each callback
 * gets the StreamIo back as its opaque pointer, works on the reader's position and keeps the text
 * of a reader's error, which describe() later gives in place of the bare I/O code. The context and
 * the reader each hold a position, so rewind() starts both over together.
 */
#include "decode/stream_io.h"

#include <cstdio>
#include <limits>

namespace lumisong {

StreamIo::StreamIo(std::unique_ptr<StreamReader> reader) : m_reader(std::move(reader)) {
    make_context();
}

bool StreamIo::rewind() {
    m_context.reset();
    m_reader->rewind();
    make_context();
    return m_context != nullptr;
}

void StreamIo::make_context() {
    auto* buffer = static_cast<std::uint8_t*>(av_malloc(read_ahead));
    if (!buffer)
        return;
    m_context.reset(avio_alloc_context(buffer, read_ahead, 0, this, &StreamIo::read_packet, nullptr,
                                       &StreamIo::seek));
    // Until the context exists the buffer belongs to this function, so it is freed here; context()
    // then stays null.
    if (!m_context) {
        av_free(buffer);
        return;
    }
    m_context->seekable = AVIO_SEEKABLE_NORMAL;
}

std::string StreamIo::describe(int code) const {
    if (code == AVERROR(EIO) && m_last_error)
        return *m_last_error;
    return ffmpeg::error_text(code);
}

int StreamIo::read_packet(void* opaque, std::uint8_t* destination, int size) {
    auto& self = *static_cast<StreamIo*>(opaque);
    auto count = self.m_reader->read(std::span(destination, static_cast<std::size_t>(size)));
    if (!count) {
        self.m_last_error = count.error().text;
        return AVERROR(EIO);
    }
    // FFmpeg's callback contract asks for AVERROR_EOF, not 0, at the end.
    if (*count == 0) {
        self.m_saw_end = true;
        return AVERROR_EOF;
    }
    self.m_bytes_read += *count;
    return static_cast<int>(*count);
}

std::int64_t StreamIo::seek(void* opaque, std::int64_t offset, int whence) {
    auto& self = *static_cast<StreamIo*>(opaque);
    StreamReader& reader = *self.m_reader;
    auto complete = reader.buffer()->complete_len();
    // AVSEEK_FORCE is a flag combined with whence; left in, it would keep the comparisons below
    // from matching.
    whence &= ~AVSEEK_FORCE;
    if (whence == AVSEEK_SIZE) {
        if (!complete)
            return AVERROR(ENOSYS);
        return static_cast<std::int64_t>(
            std::min<std::uint64_t>(*complete, std::numeric_limits<std::int64_t>::max()));
    }
    ReadResult<std::uint64_t> position = tl::unexpected(ReadError{});
    switch (whence) {
    case SEEK_SET:
        position = reader.seek(SeekFrom::start(static_cast<std::uint64_t>(offset)));
        break;
    case SEEK_CUR:
        position = reader.seek(SeekFrom::current(offset));
        break;
    case SEEK_END:
        // Waiting here would hold the start of playback until the download ends.
        if (!complete)
            return AVERROR(ENOSYS);
        position = reader.seek(SeekFrom::end(offset));
        break;
    default:
        return AVERROR(EINVAL);
    }
    if (!position) {
        // A bad target says nothing about the track's bytes, so m_last_error keeps what it had.
        if (position.error().kind == ReadErrorKind::InvalidInput)
            return AVERROR(EINVAL);
        self.m_last_error = position.error().text;
        return AVERROR(EIO);
    }
    return static_cast<std::int64_t>(*position);
}

} // namespace lumisong
