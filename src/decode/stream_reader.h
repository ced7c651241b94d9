#pragma once

#include "base/result.h"
#include "decode/stream_buffer.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace lumisong {

// An I/O error of a StreamReader. The end of the stream is not an error: a
// read gives 0 there.
enum class ReadErrorKind {
    Other,         // the download failed, the size is unknown, the read was cancelled
    InvalidInput,  // a seek below position 0
    UnexpectedEnd, // read_exact ran out of bytes
};

struct ReadError {
    ReadErrorKind kind = ReadErrorKind::Other;
    std::string text;
};

template <class T> using ReadResult = tl::expected<T, ReadError>;

// Where a seek is counted from.
struct SeekFrom {
    enum class Origin { Start, Current, End };
    Origin origin = Origin::Start;
    std::uint64_t start_offset = 0; // for Start, taken as signed: 2^63 and above are negative
    std::int64_t delta = 0;         // for Current and End

    static SeekFrom start(std::uint64_t offset) { return {Origin::Start, offset, 0}; }
    static SeekFrom current(std::int64_t delta) { return {Origin::Current, 0, delta}; }
    static SeekFrom end(std::int64_t delta) { return {Origin::End, 0, delta}; }
};

// Wakes and fails the reads of one StreamReader from another thread, so that
// the reader's owner can be released while a stalled download keeps it
// waiting. A cancelled reader fails every later read and waiting seek with
// "read cancelled". Copyable; safe from any thread.
class ReadCanceller {
public:
    ReadCanceller() = default;
    void cancel() const;

private:
    friend class StreamReader;
    ReadCanceller(std::shared_ptr<StreamBuffer> buffer, std::shared_ptr<std::atomic<bool>> flag)
        : m_buffer(std::move(buffer)), m_flag(std::move(flag)) {}

    std::shared_ptr<StreamBuffer> m_buffer;
    std::shared_ptr<std::atomic<bool>> m_flag;
};

// Raised by a StreamReader once a read or a seek met the failure of its
// track's bytes (a download that failed short of the end, or a cached file
// that could not be read), and never lowered: where the sound of what it
// read stopped is not the track's end, even once a revived download has
// brought the rest since. Shared with whoever plays the track; any thread.
using ReadFailureMark = std::shared_ptr<std::atomic<bool>>;

// One read position over a StreamBuffer: the decoder's media source. A read
// hands out whatever has arrived at once and waits only while nothing has;
// it gives 0 at the end of a track whose length is known and reached, and
// "track download failed" at the end of what a failed download received.
// A read of a buffer over a file that fails (the file cut short or a disk
// error) gives "track file read failed" and fails the buffer for good.
// The waits have no time limit of their own: the download ends every
// transfer, and the owner can cancel.
//
// Owned by one user at a time (the decoder); reads and seeks are not safe
// from two threads at once. Only canceller() may be used elsewhere.
class StreamReader {
public:
    // Raises `failure_mark` (one of its own when empty) when it meets the
    // failure of the buffer's bytes.
    explicit StreamReader(std::shared_ptr<StreamBuffer> buffer, ReadFailureMark failure_mark = {});

    // Copies up to destination.size() bytes; 0 means the end of the stream
    // (or an empty destination).
    ReadResult<std::size_t> read(std::span<std::uint8_t> destination);
    // The new position. From the end it waits until the length is known.
    ReadResult<std::uint64_t> seek(SeekFrom target);
    // The announced total length at this moment; never waits.
    [[nodiscard]] std::optional<std::uint64_t> byte_len() const;
    [[nodiscard]] bool is_seekable() const { return true; }

    // Derived operations, built only on read() and seek().
    ReadResult<void> read_exact(std::span<std::uint8_t> destination);
    ReadResult<std::vector<std::uint8_t>> read_to_end();
    // Waits for the total length as a seek from the end does.
    ReadResult<std::uint64_t> stream_len();
    ReadResult<std::uint64_t> stream_position() const;
    void rewind() { m_pos = 0; }

    [[nodiscard]] ReadCanceller canceller() const { return ReadCanceller(m_buffer, m_cancelled); }
    [[nodiscard]] const std::shared_ptr<StreamBuffer>& buffer() const { return m_buffer; }
    [[nodiscard]] bool met_failure() const { return m_failure_mark->load(); }

private:
    std::shared_ptr<StreamBuffer> m_buffer;
    std::shared_ptr<std::atomic<bool>> m_cancelled;
    ReadFailureMark m_failure_mark;
    std::uint64_t m_pos = 0; // handled as signed in position arithmetic
};

} // namespace lumisong
