/*
 * Moves one position over a StreamBuffer and blocks on the buffer's condition variable while the
 * answer depends on bytes or a length still to come. Both waiting loops hold the buffer's mutex
 * and check in a fixed order: the cancel flag, what can be answered already, then the failure, and
 * only then sleep. A cancel wakes them through the same mutex and condition variable as the
 * writer. read_exact(), read_to_end() and stream_len() are built on read() and seek(), so they
 * wait and fail in the same ways.
 */
#include "decode/stream_reader.h"

#include <limits>

namespace lumisong {

namespace {

tl::unexpected<ReadError> read_error(ReadErrorKind kind, std::string text) {
    return tl::unexpected<ReadError>(ReadError{kind, std::move(text)});
}

auto negative_seek() {
    return read_error(ReadErrorKind::InvalidInput, "negative seek");
}
constexpr const char* file_read_failed = "track file read failed";

auto cancelled() {
    return read_error(ReadErrorKind::Other, "read cancelled");
}

} // namespace

void ReadCanceller::cancel() const {
    // A default-made canceller has neither pointer, and cancelling it does nothing.
    if (!m_buffer || !m_flag)
        return;
    {
        // Set under the buffer's lock so that a reader about to wait sees it.
        std::lock_guard lock(m_buffer->m_mutex);
        m_flag->store(true);
    }
    m_buffer->m_ready.notify_all();
}

StreamReader::StreamReader(std::shared_ptr<StreamBuffer> buffer, ReadFailureMark failure_mark)
    : m_buffer(std::move(buffer)), m_cancelled(std::make_shared<std::atomic<bool>>(false)),
      m_failure_mark(failure_mark ? std::move(failure_mark)
                                  : std::make_shared<std::atomic<bool>>(false)) {}

ReadResult<std::size_t> StreamReader::read(std::span<std::uint8_t> destination) {
    StreamBuffer& buffer = *m_buffer;
    // The descriptor never changes after creation, so it can be tested before taking the mutex.
    if (buffer.m_fd >= 0) {
        // A file is whole from the start: nothing to wait for, no lock.
        if (m_cancelled->load())
            return cancelled();
        auto copied = buffer.copy_from_file(m_pos, destination);
        if (!copied) {
            // The copy on disk is broken: the track's bytes cannot be had.
            buffer.fail(file_read_failed);
            m_failure_mark->store(true);
            return read_error(ReadErrorKind::Other, file_read_failed);
        }
        m_pos += *copied;
        return *copied;
    }
    std::unique_lock lock(buffer.m_mutex);
    for (;;) {
        if (m_cancelled->load())
            return cancelled();
        // With 100 bytes received and the position at 40, a request for 1000 gives 60 at once.
        if (m_pos < buffer.m_len) {
            std::size_t copied = buffer.copy_locked(m_pos, destination);
            m_pos += copied;
            return copied;
        }
        // Bytes that arrived before a failure are handed out first, and a
        // reached length is the end even when a failure came after it.
        if (buffer.m_total_len && m_pos >= *buffer.m_total_len)
            return std::size_t{0};
        if (buffer.m_failed) {
            m_failure_mark->store(true);
            return read_error(ReadErrorKind::Other, "track download failed");
        }
        // Waiting releases the mutex so that the writer can get in. Every condition is checked
        // again afterwards, since a wakeup may be spurious or bring nothing for this position.
        buffer.m_ready.wait(lock);
    }
}

ReadResult<std::uint64_t> StreamReader::seek(SeekFrom target) {
    switch (target.origin) {
    case SeekFrom::Origin::Start:
        // A negative signed offset cast to unsigned, as StreamIo::seek() may pass it, lands at
        // 2^63 or above.
        if (target.start_offset >
            static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return negative_seek();
        m_pos = target.start_offset;
        return m_pos;
    case SeekFrom::Origin::Current: {
        std::int64_t position;
        // The position is stored only after both checks, so a refused seek leaves it alone: from
        // 10, a delta of -11 gives -1 and the reader stays at 10.
        if (__builtin_add_overflow(static_cast<std::int64_t>(m_pos), target.delta, &position) ||
            position < 0)
            return negative_seek();
        m_pos = static_cast<std::uint64_t>(position);
        return m_pos;
    }
    case SeekFrom::Origin::End: {
        StreamBuffer& buffer = *m_buffer;
        std::unique_lock lock(buffer.m_mutex);
        for (;;) {
            if (m_cancelled->load())
                return cancelled();
            // The announced length is enough, whatever has arrived: 5000 with a delta of -10 gives
            // 4990.
            if (buffer.m_total_len) {
                std::int64_t position;
                if (__builtin_add_overflow(static_cast<std::int64_t>(*buffer.m_total_len),
                                           target.delta, &position) ||
                    position < 0)
                    return negative_seek();
                m_pos = static_cast<std::uint64_t>(position);
                return m_pos;
            }
            if (buffer.m_failed) {
                m_failure_mark->store(true);
                return read_error(ReadErrorKind::Other, "size unknown");
            }
            buffer.m_ready.wait(lock);
        }
    }
    }
    return negative_seek();
}

std::optional<std::uint64_t> StreamReader::byte_len() const {
    return m_buffer->total_len();
}

ReadResult<void> StreamReader::read_exact(std::span<std::uint8_t> destination) {
    while (!destination.empty()) {
        auto count = read(destination);
        if (!count)
            return tl::unexpected(count.error());
        // The destination is not empty here, so 0 can only mean the end. Bytes read before it stay
        // in the destination, and the position stays after them.
        if (*count == 0)
            return read_error(ReadErrorKind::UnexpectedEnd, "failed to fill whole buffer");
        destination = destination.subspan(*count);
    }
    return {};
}

ReadResult<std::vector<std::uint8_t>> StreamReader::read_to_end() {
    std::vector<std::uint8_t> bytes;
    std::vector<std::uint8_t> block(64 * 1024);
    for (;;) {
        auto count = read(block);
        if (!count)
            return tl::unexpected(count.error());
        if (*count == 0)
            return bytes;
        bytes.insert(bytes.end(), block.begin(),
                     block.begin() + static_cast<std::ptrdiff_t>(*count));
    }
}

ReadResult<std::uint64_t> StreamReader::stream_len() {
    auto position = stream_position();
    if (!position)
        return position;
    auto length = seek(SeekFrom::end(0));
    if (!length)
        return length;
    // Only a successful seek to the end moved the position, so the early returns above have
    // nothing to restore.
    if (*length != *position) {
        auto back = seek(SeekFrom::start(*position));
        if (!back)
            return back;
    }
    return length;
}

ReadResult<std::uint64_t> StreamReader::stream_position() const {
    if (m_pos > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return negative_seek();
    return m_pos;
}

} // namespace lumisong
