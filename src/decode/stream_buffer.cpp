/*
 * Holds a stream's bytes while they arrive, or stands in front of a file that is already whole. A
 * producer appends with push and ends with finish or fail, while readers copy out what is there.
 * Received bytes sit in contiguous chunks, and the mutex guards them together with the lengths and
 * the failure state. A buffer made from a file keeps only the descriptor and reads on demand.
 */
#include "decode/stream_buffer.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace lumisong {

std::shared_ptr<StreamBuffer> StreamBuffer::create() {
    return std::shared_ptr<StreamBuffer>(new StreamBuffer());
}

// The total is known from the start, so the buffer is complete at once. Empty input adds no chunk,
// and copy_locked returns before it would look for one.
std::shared_ptr<StreamBuffer> StreamBuffer::from_bytes(std::vector<std::uint8_t> bytes) {
    auto buffer = create();
    buffer->m_len = bytes.size();
    buffer->m_total_len = bytes.size();
    if (!bytes.empty())
        buffer->m_chunks.push_back(Chunk{0, std::move(bytes)});
    return buffer;
}

// Takes ownership of the descriptor, which the destructor closes.
std::shared_ptr<StreamBuffer> StreamBuffer::from_file(int fd, std::uint64_t length) {
    auto buffer = create();
    buffer->m_fd = fd;
    buffer->m_len = length;
    buffer->m_total_len = length;
    return buffer;
}

StreamBuffer::~StreamBuffer() {
    if (m_fd >= 0)
        ::close(m_fd);
}

// An empty optional means the read failed; 0 means that nothing was asked for or that offset is at
// or past the end. pread leaves the file position alone, so readers on several threads do not
// disturb each other.
std::optional<std::size_t> StreamBuffer::copy_from_file(std::uint64_t offset,
                                                        std::span<std::uint8_t> destination) const {
    if (offset >= m_len || destination.empty())
        return 0;
    std::size_t count =
        static_cast<std::size_t>(std::min<std::uint64_t>(destination.size(), m_len - offset));
    std::size_t done = 0;
    while (done < count) {
        ssize_t n = ::pread(m_fd, destination.data() + done, count - done,
                            static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        // A file cut short under the buffer is as broken as one that fails.
        if (n <= 0)
            return std::nullopt;
        done += static_cast<std::size_t>(n);
    }
    return done;
}

void StreamBuffer::notify() {
    m_ready.notify_all();
}

// Like the other changes that notify, this does so after releasing the lock, so a woken waiter
// does not run straight into a held mutex.
void StreamBuffer::set_total_len(std::uint64_t length) {
    {
        std::lock_guard lock(m_mutex);
        m_total_len = length;
    }
    notify();
}

// Affects later pushes only; bytes already held stay even if they exceed the new limit.
void StreamBuffer::limit_to(std::uint64_t max_len) {
    std::lock_guard lock(m_mutex);
    m_max_len = max_len;
}

void StreamBuffer::set_validator(FileValidator validator) {
    std::lock_guard lock(m_mutex);
    m_validator = std::move(validator);
}

// Returns false when part of the chunk was dropped because it went past the total length or the
// limit, whichever is smaller.
bool StreamBuffer::push(std::span<const std::uint8_t> chunk) {
    if (chunk.empty())
        return true;
    bool kept_all = true;
    {
        std::lock_guard lock(m_mutex);
        auto bound = m_total_len;
        if (m_max_len && (!bound || *bound > *m_max_len))
            bound = m_max_len;
        // With a bound of 1000 and 900 bytes held, a chunk of 300 is cut to 100. The inner min
        // keeps the unsigned subtraction from wrapping when more than the bound is already held.
        if (bound && chunk.size() > *bound - std::min(*bound, m_len)) {
            kept_all = false;
            chunk = chunk.first(static_cast<std::size_t>(*bound - std::min(*bound, m_len)));
        }
        while (!chunk.empty()) {
            if (m_chunks.empty() ||
                m_chunks.back().data.size() == m_chunks.back().data.capacity()) {
                Chunk fresh{m_len, {}};
                fresh.data.reserve(chunk_size);
                m_chunks.push_back(std::move(fresh));
            }
            auto& last = m_chunks.back().data;
            std::size_t room = last.capacity() - last.size();
            // Taking no more than the spare capacity keeps the insert from reallocating, on which
            // the spans given out by complete_chunks depend.
            std::size_t taken = std::min(room, chunk.size());
            last.insert(last.end(), chunk.begin(),
                        chunk.begin() + static_cast<std::ptrdiff_t>(taken));
            m_len += taken;
            chunk = chunk.subspan(taken);
        }
    }
    notify();
    return kept_all;
}

// Makes the received length the total, even if a different one was announced before.
void StreamBuffer::finish() {
    {
        std::lock_guard lock(m_mutex);
        m_total_len = m_len;
    }
    notify();
}

void StreamBuffer::fail(std::string reason, FetchFailure kind, std::string detail) {
    {
        std::lock_guard lock(m_mutex);
        // Until a revive, only the first failure is recorded and counted; later calls leave its
        // reason in place but still notify.
        if (!m_failed) {
            m_failure = std::move(reason);
            m_failure_kind = kind;
            m_failure_detail = std::move(detail);
            ++m_failures;
        }
        m_failed = true;
    }
    notify();
}

// Clears the failed state so that a stream in memory can go on from the bytes it holds. The
// failure text and count remain, so failures() still tells that one happened.
bool StreamBuffer::revive() {
    {
        std::lock_guard lock(m_mutex);
        if (!m_failed || m_fd >= 0 || complete_locked())
            return false;
        m_failed = false;
    }
    notify();
    return true;
}

// The caller holds m_mutex. While the total length is unknown the answer is no, however much has
// arrived.
bool StreamBuffer::complete_locked() const {
    // A file is whole until a read of it fails: then part of it is lost.
    if (m_fd >= 0 && m_failed)
        return false;
    return m_total_len && m_len >= *m_total_len;
}

std::optional<std::vector<std::uint8_t>> StreamBuffer::complete_bytes() const {
    if (m_fd >= 0) {
        std::vector<std::uint8_t> bytes(static_cast<std::size_t>(m_len));
        // An empty optional never equals a size, so this one comparison also catches a failed
        // read.
        if (copy_from_file(0, bytes) != bytes.size())
            return std::nullopt;
        return bytes;
    }
    std::lock_guard lock(m_mutex);
    if (!complete_locked())
        return std::nullopt;
    std::vector<std::uint8_t> bytes;
    bytes.reserve(m_len);
    for (const auto& chunk : m_chunks)
        bytes.insert(bytes.end(), chunk.data.begin(), chunk.data.end());
    return bytes;
}

std::optional<std::vector<std::span<const std::uint8_t>>> StreamBuffer::complete_chunks() const {
    std::lock_guard lock(m_mutex);
    // A file buffer has no bytes in memory to point at, so callers need complete_bytes for it.
    if (!complete_locked() || m_fd >= 0)
        return std::nullopt;
    // The spans stay valid after the lock is released: a chunk's bytes never
    // move (its capacity is fixed) and a deque keeps its elements in place as
    // it grows.
    std::vector<std::span<const std::uint8_t>> views;
    views.reserve(m_chunks.size());
    for (const auto& chunk : m_chunks)
        views.emplace_back(chunk.data.data(), chunk.data.size());
    return views;
}

std::optional<std::uint64_t> StreamBuffer::total_len() const {
    std::lock_guard lock(m_mutex);
    return m_total_len;
}

std::uint64_t StreamBuffer::received() const {
    std::lock_guard lock(m_mutex);
    return m_len;
}

bool StreamBuffer::failed() const {
    std::lock_guard lock(m_mutex);
    return m_failed;
}

std::uint64_t StreamBuffer::failures() const {
    std::lock_guard lock(m_mutex);
    return m_failures;
}

std::string StreamBuffer::failure() const {
    std::lock_guard lock(m_mutex);
    return m_failure;
}

FetchFailure StreamBuffer::failure_kind() const {
    std::lock_guard lock(m_mutex);
    return m_failure_kind;
}

std::string StreamBuffer::failure_detail() const {
    std::lock_guard lock(m_mutex);
    return m_failure_detail;
}

FileValidator StreamBuffer::validator() const {
    std::lock_guard lock(m_mutex);
    return m_validator;
}

std::optional<std::uint64_t> StreamBuffer::complete_len() const {
    std::lock_guard lock(m_mutex);
    if (!complete_locked())
        return std::nullopt;
    return m_total_len;
}

// Never waits for more data: a short count means that the rest has not arrived or lies past the
// end. A failed file read also appears as 0.
std::size_t StreamBuffer::peek(std::uint64_t offset, std::span<std::uint8_t> destination) const {
    if (m_fd >= 0)
        return copy_from_file(offset, destination).value_or(0);
    std::lock_guard lock(m_mutex);
    return copy_locked(offset, destination);
}

std::size_t StreamBuffer::copy_locked(std::uint64_t offset,
                                      std::span<std::uint8_t> destination) const {
    if (offset >= m_len || destination.empty())
        return 0;
    // The chunk holding offset: the last one that starts at or before it.
    auto it = std::upper_bound(
        m_chunks.begin(), m_chunks.end(), offset,
        [](std::uint64_t value, const Chunk& chunk) { return value < chunk.start; });
    // Stepping back is valid because the first chunk starts at 0 and offset is below m_len. With
    // chunks starting at 0 and 100, offset 150 finds the end, and the step lands on the second.
    --it;
    std::size_t copied = 0;
    while (copied < destination.size() && it != m_chunks.end()) {
        // Nonzero only in the first chunk visited; the chunks adjoin, so each later one is read
        // from its start.
        std::uint64_t within = offset + copied - it->start;
        if (within >= it->data.size())
            break;
        std::size_t count =
            std::min<std::size_t>(it->data.size() - within, destination.size() - copied);
        std::memcpy(destination.data() + copied, it->data.data() + within, count);
        copied += count;
        ++it;
    }
    return copied;
}

} // namespace lumisong
