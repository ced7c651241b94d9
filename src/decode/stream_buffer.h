#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace lumisong {

// Why a buffer's bytes could not be had:
// - fetch: no answer, a timeout, a reset, a busy or broken server (it may
//   well work later);
// - refused: the server answered that this song cannot be had (not found,
//   gone, too large, a resume it will not serve);
// - auth: the server would not let us in.
enum class FetchFailure { fetch, refused, auth };

// What names the file a buffer's bytes are of, as its server sent them with
// the first reply: a strong ETag (never a weak "W/" one) and its
// Last-Modified, each empty when not sent. A request for the rest is only
// of the same file when these still match.
struct FileValidator {
    std::string etag;
    std::string last_modified;

    bool empty() const { return etag.empty() && last_modified.empty(); }
};

// The growing bytes of one track: written by one producer (the track's
// download, or nobody when it came whole from the cache) and read by any
// number of StreamReaders, each at its own position. Bytes are never consumed
// or moved: a buffer keeps every byte for as long as someone holds it.
//
// Shared by std::shared_ptr between the track source, the download, the
// prepared track and the audio thread's readers. Every operation is safe from
// any thread. The writer calls set_total_len() at most once, push() per chunk
// and ends with exactly one of finish() or fail(); each wakes every waiting
// reader.
//
// A failed download's buffer can be taken up again: revive() makes it not
// failed, and a new writer (the track source's next download of the song)
// appends the rest after the bytes already there, which never change. A
// reader that met the failure got its error and is done; one that waits at
// the first missing byte and wakes only after the revival waits on for the
// new writer. failures() counts the failures, so a holder can tell that its
// buffer failed since it last looked even after a revival. A buffer over a
// file, or one that is complete, is never revived.
//
// Storage is a list of fixed-size chunks that are only appended to, so a large
// track never reallocates (or copies) under the lock that readers wait on.
class StreamBuffer {
public:
    // Chunks are this size, except one that takes a whole cached file at once.
    static constexpr std::size_t chunk_size = 256 * 1024;

    // An empty buffer for a download: no length, no bytes, not failed.
    static std::shared_ptr<StreamBuffer> create();
    // A complete buffer holding the bytes, never written again.
    static std::shared_ptr<StreamBuffer> from_bytes(std::vector<std::uint8_t> bytes);
    // A complete buffer over the open file `fd` of `length` bytes (a cached
    // track), never written again: readers read the file in place as they go,
    // so a large track costs no memory of its own. The buffer takes the
    // descriptor and closes it when it goes; the file's name may be removed
    // meanwhile.
    static std::shared_ptr<StreamBuffer> from_file(int fd, std::uint64_t length);

    StreamBuffer(const StreamBuffer&) = delete;
    StreamBuffer& operator=(const StreamBuffer&) = delete;
    ~StreamBuffer();

    // Writer side.
    void set_total_len(std::uint64_t length);
    // The most bytes the buffer takes, whatever total length is stated.
    void limit_to(std::uint64_t max_len);
    // What names the file these bytes are of, for a request of the rest
    // that must be of the same file; kept through a failure and a revival.
    void set_validator(FileValidator validator);
    // False when the chunk would take the buffer past its total length or
    // its limit, whichever is less; only the bytes up to that bound are kept.
    // A body without end, or one that claims a huge length, never fills memory.
    bool push(std::span<const std::uint8_t> chunk);
    // The total length becomes the number of bytes received.
    void finish();
    // The buffer stays failed until revive(), and the first reason of a
    // failure stays. Bytes already received stay readable. The reason is for
    // the listener: why the track's bytes could not be had, in plain words,
    // never an address. `detail` is the client's own text when it says more
    // than `reason`.
    void fail(std::string reason = "track download failed", FetchFailure kind = FetchFailure::fetch,
              std::string detail = {});
    // For the next writer of a failed download: the buffer is not failed
    // any more and waits for the rest, from received() on. False (and
    // nothing changes) when it is not failed, complete, or over a file.
    bool revive();

    // A copy of every byte once the total length is known and reached, else
    // nothing.
    [[nodiscard]] std::optional<std::vector<std::uint8_t>> complete_bytes() const;
    // Like complete_bytes() without the copy: views of the chunks in order,
    // valid while this buffer lives (for writing the cache file). Nothing for
    // a buffer over a file, which has no chunks.
    [[nodiscard]] std::optional<std::vector<std::span<const std::uint8_t>>> complete_chunks() const;

    // Snapshots for callers that must not wait.
    [[nodiscard]] std::optional<std::uint64_t> total_len() const;
    [[nodiscard]] std::uint64_t received() const;
    [[nodiscard]] bool failed() const;
    // How many times the buffer failed; each revival leaves it as it is.
    [[nodiscard]] std::uint64_t failures() const;
    // The reason given to the last fail(), kept through a revival; empty
    // before any failure.
    [[nodiscard]] std::string failure() const;
    // The kind and the detail given with it; fetch and empty before any
    // failure.
    [[nodiscard]] FetchFailure failure_kind() const;
    [[nodiscard]] std::string failure_detail() const;
    // Empty when the server named none.
    [[nodiscard]] FileValidator validator() const;
    // The total length when it is known and reached, else nothing. A buffer
    // over a file whose read failed is no longer complete.
    [[nodiscard]] std::optional<std::uint64_t> complete_len() const;
    // Copies bytes from offset into destination without waiting; gives the
    // number copied (fewer, or 0, when they have not arrived).
    std::size_t peek(std::uint64_t offset, std::span<std::uint8_t> destination) const;

private:
    friend class StreamReader;
    friend class ReadCanceller;

    StreamBuffer() = default;

    struct Chunk {
        std::uint64_t start = 0;        // offset of data[0] in the track
        std::vector<std::uint8_t> data; // capacity fixed at creation: never reallocated
    };

    // Copies from offset; the caller holds m_mutex.
    std::size_t copy_locked(std::uint64_t offset, std::span<std::uint8_t> destination) const;
    // Copies from offset of the file, without the lock (the file never
    // changes); nothing when the file cannot be read there.
    std::optional<std::size_t> copy_from_file(std::uint64_t offset,
                                              std::span<std::uint8_t> destination) const;
    bool complete_locked() const;
    void notify();

    mutable std::mutex m_mutex;
    std::condition_variable m_ready;          // notified on every change below, and on a cancel
    std::optional<std::uint64_t> m_total_len; // protected by m_mutex
    std::deque<Chunk> m_chunks;               // protected by m_mutex
    std::uint64_t m_len = 0;                  // protected by m_mutex
    std::optional<std::uint64_t> m_max_len;   // protected by m_mutex
    bool m_failed = false;                    // protected by m_mutex
    std::uint64_t m_failures = 0;             // protected by m_mutex
    std::string m_failure;                    // protected by m_mutex
    FetchFailure m_failure_kind = FetchFailure::fetch; // protected by m_mutex
    std::string m_failure_detail;                      // protected by m_mutex
    FileValidator m_validator;                         // protected by m_mutex
    int m_fd = -1; // a buffer over a file: set at creation, then never changed
};

} // namespace lumisong
