/*
 * Exercises StreamReader and StreamBuffer with bytes whose values follow from their offsets, so
 * that a read can be checked against the position it came from. Most tests walk a table of cases
 * named through SCOPED_TRACE. Where a wait is tested, the reader runs in std::async,
 * let_reader_wait() gives it time to block, and the test's own thread then acts as writer or
 * canceller before collecting the result with get(). A reader that is never woken therefore hangs
 * the test instead of failing an expectation. Buffers over files use temporary files whose names
 * are removed at once.
 */
#include "decode/stream_reader.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <numeric>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

namespace lumisong {
namespace {

using namespace std::chrono_literals;

// Byte i is (from + i) modulo 256, so the values repeat every 256 bytes. A piece of a track can be
// made from its offset alone: counting(60, 40) equals the last 60 bytes of counting(100).
std::vector<std::uint8_t> counting(std::size_t count, std::size_t from = 0) {
    std::vector<std::uint8_t> bytes(count);
    for (std::size_t i = 0; i < count; ++i)
        bytes[i] = static_cast<std::uint8_t>(from + i);
    return bytes;
}

// A reader waiting on the buffer gets time to start waiting before the
// writer acts; a correct reader gives the same result either way.
void let_reader_wait() {
    // The pause makes it likely, not certain, that the reader is already blocked, so expectations
    // must hold for both orders.
    std::this_thread::sleep_for(20ms);
}

// The state make_buffer() brings a buffer to, applied in the order of the fields: length, bytes,
// finish, failure. Cases depend on that order, since a length bounds only the pushes that come
// after it, and a failure comes after the bytes it cuts off.
struct BufferState {
    std::optional<std::uint64_t> total_len;
    std::size_t received = 0;
    bool finished = false;
    bool failed = false;
};

std::shared_ptr<StreamBuffer> make_buffer(const BufferState& state) {
    auto buffer = StreamBuffer::create();
    if (state.total_len)
        buffer->set_total_len(*state.total_len);
    // The result is ignored because some cases offer too much on purpose: a length of 50 with 80
    // bytes offered leaves 50 in the buffer.
    buffer->push(counting(state.received));
    if (state.finished)
        buffer->finish();
    if (state.failed)
        buffer->fail();
    return buffer;
}

// Each case can be answered from the buffer as it stands, so no second thread is needed. A new
// case must keep to that: with no writer left, a read that has to wait would block for ever.
TEST(StreamReaderTest, ReadsWithoutWaiting) {
    struct Case {
        const char* name;
        BufferState state;
        std::uint64_t position;
        std::size_t asked;
        // Zero stands both for the end of the stream and for an empty destination; read() does not
        // tell them apart.
        std::size_t expected_count; // bytes from position
        std::optional<std::string> expected_error;
    };
    const Case cases[] = {
        {"short read returns what has arrived", {std::nullopt, 100}, 40, 1000, 60, {}},
        {"full read", {1000, 1000}, 0, 300, 300, {}},
        {"end after finish", {std::nullopt, 100, true}, 100, 10, 0, {}},
        {"received bytes before a failure", {1000, 100, false, true}, 40, 1000, 60, {}},
        {"failure at the end of what arrived",
         {1000, 100, false, true},
         100,
         10,
         0,
         "track download failed"},
        {"failure without a length",
         {std::nullopt, 10, false, true},
         10,
         10,
         0,
         "track download failed"},
        {"reached length wins over a later failure", {100, 100, false, true}, 100, 10, 0, {}},
        {"empty destination with data available", {std::nullopt, 100}, 10, 0, 0, {}},
        {"past the end of a known length", {50, 50, true}, 80, 10, 0, {}},
        {"more bytes than announced are refused", {50, 80}, 40, 100, 10, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StreamReader reader(make_buffer(c.state));
        // A seek from the start does not look at the buffer, so a position of 80 in a track of 50
        // bytes is accepted here and only the read reports the end.
        ASSERT_TRUE(reader.seek(SeekFrom::start(c.position)));
        std::vector<std::uint8_t> destination(c.asked);
        auto result = reader.read(destination);
        if (c.expected_error) {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error().text, *c.expected_error);
            EXPECT_EQ(result.error().kind, ReadErrorKind::Other);
            continue;
        }
        ASSERT_TRUE(result) << result.error().text;
        ASSERT_EQ(*result, c.expected_count);
        // Cut to what was read, so that the comparison covers exactly those bytes and not the
        // untouched zeros after them.
        destination.resize(*result);
        EXPECT_EQ(destination, counting(c.expected_count, c.position));
        // The position moves by the number of bytes handed out, not by the number asked for: from
        // 40, a request for 1000 that gives 60 ends at 100.
        EXPECT_EQ(reader.stream_position().value(), c.position + c.expected_count);
    }
}

// Seeks that need no wait. Those from the start or the current position ignore the buffer, so an
// empty state serves them; those from the end need a known length or a failure, or they would
// block with no writer to wake them.
TEST(StreamReaderTest, SeeksWithoutWaiting) {
    struct Case {
        const char* name;
        BufferState state;
        std::uint64_t position;
        SeekFrom target;
        std::optional<std::uint64_t> expected; // absent: an error
        std::string expected_error;
        ReadErrorKind expected_kind = ReadErrorKind::InvalidInput;
    };
    // A state of {1000} announces a length without one byte received, and a seek from the end
    // still works: 1000 - 10 gives 990, while 1000 - 1001 gives -1 and is refused.
    const Case cases[] = {
        {"from the start", {}, 7, SeekFrom::start(1234), 1234, ""},
        {"from the start past the end is allowed",
         {10, 10, true},
         0,
         SeekFrom::start(500),
         500,
         ""},
        {"from the start at 2^63 is negative",
         {},
         7,
         SeekFrom::start(std::uint64_t{1} << 63),
         {},
         "negative seek"},
        {"from the current position", {}, 10, SeekFrom::current(-4), 6, ""},
        {"from the current position to -1", {}, 10, SeekFrom::current(-11), {}, "negative seek"},
        {"from the end of a known length", {1000}, 0, SeekFrom::end(-10), 990, ""},
        {"from the end below 0", {1000}, 3, SeekFrom::end(-1001), {}, "negative seek"},
        {"from the end of a finished buffer",
         {std::nullopt, 30, true},
         0,
         SeekFrom::end(0),
         30,
         ""},
        {"from the end of a failed buffer without length",
         {std::nullopt, 30, false, true},
         3,
         SeekFrom::end(0),
         {},
         "size unknown",
         ReadErrorKind::Other},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StreamReader reader(make_buffer(c.state));
        // The starting position differs from 0 in several cases so that a failed seek that moved
        // the reader would be noticed.
        ASSERT_TRUE(reader.seek(SeekFrom::start(c.position)));
        auto result = reader.seek(c.target);
        if (c.expected) {
            ASSERT_TRUE(result) << result.error().text;
            EXPECT_EQ(*result, *c.expected);
            EXPECT_EQ(reader.stream_position().value(), *c.expected);
        } else {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error().text, c.expected_error);
            EXPECT_EQ(result.error().kind, c.expected_kind);
            EXPECT_EQ(reader.stream_position().value(), c.position)
                << "the position stays where it was";
        }
    }
}

// A read at the last received byte of a running download waits for the
// writer's next step, and each step ends the wait its own way.
TEST(StreamReaderTest, ReadAtTheEndWaitsForTheWriter) {
    enum class Step { Push, Finish, Fail, Cancel };
    struct Case {
        const char* name;
        Step step;
        std::size_t expected_count;
        std::optional<std::string> expected_error;
    };
    // All cases start with the reader at 10, which is both the number of bytes received and short
    // of the announced 1000, so neither data nor the end can answer the read until the step is
    // taken.
    const Case cases[] = {
        {"push", Step::Push, 5, {}},
        {"finish", Step::Finish, 0, {}},
        {"fail", Step::Fail, 0, "track download failed"},
        {"cancel", Step::Cancel, 0, "read cancelled"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto buffer = StreamBuffer::create();
        buffer->set_total_len(1000);
        buffer->push(counting(10));
        StreamReader reader(buffer);
        ASSERT_TRUE(reader.seek(SeekFrom::start(10)));
        // Taken before the read starts: the reader itself belongs to the other thread until get()
        // returns, and only the canceller may be used meanwhile.
        auto canceller = reader.canceller();
        auto pending = std::async(std::launch::async, [&] {
            std::vector<std::uint8_t> destination(100);
            return reader.read(destination);
        });
        let_reader_wait();
        switch (c.step) {
        case Step::Push:
            // Five bytes answer a request for 100, because a read returns with whatever is there
            // and does not wait to fill its destination.
            buffer->push(counting(5, 10));
            break;
        case Step::Finish:
            // The total length becomes the 10 bytes received instead of the announced 1000, which
            // puts the waiting reader at the end.
            buffer->finish();
            break;
        case Step::Fail:
            buffer->fail();
            break;
        case Step::Cancel:
            canceller.cancel();
            break;
        }
        // Blocks until the read has returned; the lambda uses the reader by reference, so it must
        // be done before the reader goes out of scope.
        auto result = pending.get();
        if (c.expected_error) {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error().text, *c.expected_error);
        } else {
            ASSERT_TRUE(result) << result.error().text;
            EXPECT_EQ(*result, c.expected_count);
        }
    }
}

// The 20 bytes received do not tell the size of a running download, so a seek from the end waits.
// An announced 5000 gives 4990 even though most of it has not arrived, and finish() fixes the
// length at 20, which gives 10.
TEST(StreamReaderTest, SeekFromTheEndWaitsForTheLength) {
    enum class Step { SetLength, Finish, Fail, Cancel };
    struct Case {
        const char* name;
        Step step;
        std::optional<std::uint64_t> expected;
        std::string expected_error;
    };
    const Case cases[] = {
        {"length announced", Step::SetLength, 4990, ""},
        {"download finished", Step::Finish, 10, ""},
        {"download failed", Step::Fail, {}, "size unknown"},
        {"cancelled", Step::Cancel, {}, "read cancelled"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto buffer = StreamBuffer::create();
        buffer->push(counting(20));
        StreamReader reader(buffer);
        auto canceller = reader.canceller();
        auto pending =
            std::async(std::launch::async, [&] { return reader.seek(SeekFrom::end(-10)); });
        let_reader_wait();
        switch (c.step) {
        case Step::SetLength:
            buffer->set_total_len(5000);
            break;
        case Step::Finish:
            buffer->finish();
            break;
        case Step::Fail:
            buffer->fail();
            break;
        case Step::Cancel:
            // The cancel flag is checked before the length on each pass, so this seek ends
            // although no length ever comes.
            canceller.cancel();
            break;
        }
        auto result = pending.get();
        if (c.expected) {
            ASSERT_TRUE(result) << result.error().text;
            EXPECT_EQ(*result, *c.expected);
        } else {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error().text, c.expected_error);
        }
    }
}

TEST(StreamReaderTest, ReadPastTheEndWaitsUntilTheLengthIsKnown) {
    auto buffer = StreamBuffer::create();
    buffer->push(counting(10));
    StreamReader reader(buffer);
    // Nothing is known yet about byte 500, so the position is accepted and the read has to find
    // out whether the track reaches that far.
    ASSERT_TRUE(reader.seek(SeekFrom::start(500)));
    auto pending = std::async(std::launch::async, [&] {
        std::vector<std::uint8_t> destination(8);
        return reader.read(destination);
    });
    let_reader_wait();
    // This push can wake the reader but not answer it: 20 bytes fall short of 500, and without a
    // length the track could still grow to it. Only finish() settles that 500 lies past the end.
    buffer->push(counting(10, 10));
    buffer->finish();
    auto result = pending.get();
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, 0u);
}

// A producer thread writes the whole track in small chunks while two readers
// read it; both see every byte in order and then the end.
TEST(StreamReaderTest, ReadersFollowAProducerIndependently) {
    // Three full chunks and part of a fourth, 798777 bytes in all, so that reads and pushes have
    // to cross chunk borders.
    constexpr std::size_t total = 3 * StreamBuffer::chunk_size + 12345;
    const auto track = counting(total);
    auto buffer = StreamBuffer::create();
    // The lambda copies the shared pointer and makes its own reader on each call, so the calls
    // share the bytes but not a position.
    auto read_all = [buffer] {
        StreamReader reader(buffer);
        return reader.read_to_end();
    };
    // Both readers start ahead of the producer and may wait while neither a byte nor a length is
    // known.
    auto first = std::async(std::launch::async, read_all);
    auto second = std::async(std::launch::async, read_all);
    std::thread producer([&] {
        buffer->set_total_len(total);
        // 4093 does not divide the chunk size, so pushes straddle the chunk borders. The min()
        // trims the last one: after 195 full pushes, 642 bytes remain.
        for (std::size_t at = 0; at < total; at += 4093)
            buffer->push(std::span(track).subspan(at, std::min<std::size_t>(4093, total - at)));
        buffer->finish();
    });
    producer.join();
    auto a = first.get();
    auto b = second.get();
    ASSERT_TRUE(a);
    ASSERT_TRUE(b);
    EXPECT_EQ(*a, track);
    EXPECT_EQ(*b, track);
    // A reader made after the download reads the whole track without waiting.
    EXPECT_EQ(read_all().value(), track);
}

TEST(StreamReaderTest, DerivedOperations) {
    auto buffer = StreamBuffer::create();
    buffer->push(counting(100));
    StreamReader reader(buffer);

    std::vector<std::uint8_t> exact(30);
    // The download is still running, but the 30 bytes asked for are among the 100 received, so
    // this does not block.
    ASSERT_TRUE(reader.read_exact(exact));
    EXPECT_EQ(exact, counting(30));

    // Has to come before stream_len(), which would otherwise wait for a length that nothing here
    // would give.
    buffer->finish();
    EXPECT_EQ(reader.stream_len().value(), 100u);
    EXPECT_EQ(reader.stream_position().value(), 30u) << "stream_len seeks back";

    // From position 30 only 70 bytes are left: the first read inside read_exact() gives those, the
    // next gives 0, and the missing 10 make it an UnexpectedEnd.
    std::vector<std::uint8_t> too_long(80);
    auto short_read = reader.read_exact(too_long);
    ASSERT_FALSE(short_read);
    EXPECT_EQ(short_read.error().kind, ReadErrorKind::UnexpectedEnd);

    // The short read_exact() used up the bytes and left the position at 100, from where
    // read_to_end() would give nothing.
    reader.rewind();
    EXPECT_EQ(reader.read_to_end().value(), counting(100));
    EXPECT_EQ(reader.byte_len(), std::optional<std::uint64_t>(100));
    EXPECT_TRUE(reader.is_seekable());
}

// What a reader met stays told by its mark after the buffer changes: a
// download that failed and was then revived and completed, for one.
TEST(StreamReaderTest, AReaderMarksTheFailureItMetForGood) {
    struct Case {
        const char* name;
        // The actions return different kinds of result, so those that read map their bytes to a
        // count; map() passes an error on unchanged.
        std::function<ReadResult<std::uint64_t>(StreamReader&, StreamBuffer&)> act;
        bool marked;
    } cases[] = {
        {"a read at the end of a failed download",
         [](StreamReader& reader, StreamBuffer& buffer) {
             // A length of 100 with 40 bytes received makes the failure fall short of the end. The
             // reader gets the 40 bytes first and meets the failure on the read after them.
             buffer.set_total_len(100);
             buffer.fail();
             return reader.read_to_end().map(
                 [](const auto& bytes) { return static_cast<std::uint64_t>(bytes.size()); });
         },
         true},
        {"a seek from the end of a failed download of unknown length",
         [](StreamReader& reader, StreamBuffer& buffer) {
             // Without a length the seek cannot be answered, and the failure means that none is
             // coming from this writer.
             buffer.fail();
             return reader.seek(SeekFrom::end(0));
         },
         true},
        {"a read to the end",
         [](StreamReader& reader, StreamBuffer& buffer) {
             buffer.finish();
             return reader.read_to_end().map(
                 [](const auto& bytes) { return static_cast<std::uint64_t>(bytes.size()); });
         },
         false},
        {"a failure after the length was reached",
         [](StreamReader& reader, StreamBuffer& buffer) {
             // The length equals the 40 bytes already there, so the read meets the end before it
             // looks at the failure and the mark stays down.
             buffer.set_total_len(40);
             buffer.fail();
             return reader.read_to_end().map(
                 [](const auto& bytes) { return static_cast<std::uint64_t>(bytes.size()); });
         },
         false},
        {"a cancelled read",
         [](StreamReader& reader, StreamBuffer&) {
             // The seek sees the cancel flag first and returns an error without waiting for the
             // unknown length. Being cancelled is not a failure of the track's bytes, so it raises
             // no mark.
             reader.canceller().cancel();
             return reader.seek(SeekFrom::end(0));
         },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto buffer = make_buffer({std::nullopt, 40, false, false});
        // Held here as well as by the reader, so the test sees the same flag through the mark and
        // through met_failure().
        auto mark = std::make_shared<std::atomic<bool>>(false);
        StreamReader reader(buffer, mark);
        (void)c.act(reader, *buffer);
        EXPECT_EQ(mark->load(), c.marked);
        EXPECT_EQ(reader.met_failure(), c.marked);
        // Only the first two cases go on from here. The others are refused because their buffer
        // never failed or already has its full length.
        if (!buffer->revive())
            continue;
        // Taken up again and completed: the reader met what it met.
        buffer->push(counting(60, 40));
        buffer->finish();
        ASSERT_TRUE(buffer->complete_len());
        EXPECT_EQ(mark->load(), c.marked);
    }
    // A file that cannot be read is met as a download that failed.
    char name[] = "/tmp/lumisong-mark-XXXXXX";
    const int fd = ::mkstemp(name);
    ASSERT_GE(fd, 0);
    ::unlink(name);
    // The file is empty while the buffer is told it has 80 bytes, so reading has to end in an
    // error and not in an early end of the track. The buffer owns the descriptor from here and
    // closes it.
    StreamReader from_file(StreamBuffer::from_file(fd, 80));
    EXPECT_FALSE(from_file.read_to_end());
    EXPECT_TRUE(from_file.met_failure());
}

// A buffer is complete when its length is known and reached, whether that length was announced or
// set by finish(). The copy, the chunk views and the length must agree on it in each case.
TEST(StreamBufferTest, CompleteBytes) {
    struct Case {
        const char* name;
        BufferState state;
        bool complete;
    };
    // The edges are close: 1000 of 1000 bytes is complete without finish(), 999 is not, and 500
    // bytes with no length are complete only once finished, as is a finished buffer with no bytes.
    const Case cases[] = {
        {"announced and delivered, before finish", {1000, 1000}, true},
        {"more than announced: the rest is refused", {1000, 1200}, true},
        {"announced, short", {1000, 999}, false},
        {"nothing announced, running", {std::nullopt, 500}, false},
        {"nothing announced, finished", {std::nullopt, 500, true}, true},
        {"failed short", {1000, 10, false, true}, false},
        {"finished empty", {std::nullopt, 0, true}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto buffer = make_buffer(c.state);
        auto bytes = buffer->complete_bytes();
        auto chunks = buffer->complete_chunks();
        ASSERT_EQ(bytes.has_value(), c.complete);
        ASSERT_EQ(chunks.has_value(), c.complete);
        EXPECT_EQ(buffer->complete_len().has_value(), c.complete);
        if (!c.complete)
            continue;
        // What was kept is the lesser of the bytes offered and the length: 1200 offered against
        // 1000 leaves 1000. With no length, the largest 64-bit value stands in and the offered
        // count wins.
        EXPECT_EQ(*bytes, counting(std::min<std::uint64_t>(c.state.received,
                                                           c.state.total_len.value_or(~0ull))));
        // The views come in track order, so putting them end to end must give the same bytes as
        // the copy.
        std::vector<std::uint8_t> joined;
        for (auto chunk : *chunks)
            joined.insert(joined.end(), chunk.begin(), chunk.end());
        EXPECT_EQ(joined, *bytes);
    }
}

TEST(StreamBufferTest, ChunksKeepTheirPlaceAsTheBufferGrows) {
    auto buffer = StreamBuffer::create();
    const auto track = counting(2 * StreamBuffer::chunk_size + 7);
    // Pushed before any length is known, then the length is set to exactly what is there. That
    // completes the buffer without finish() and lets the test take views while it still tries
    // another push.
    buffer->push(std::span(track).first(StreamBuffer::chunk_size + 3));
    buffer->set_total_len(StreamBuffer::chunk_size + 3);
    auto early = buffer->complete_chunks().value();
    // More bytes than announced are refused; the views taken before stay valid.
    EXPECT_FALSE(buffer->push(std::span(track).subspan(StreamBuffer::chunk_size + 3)));
    EXPECT_EQ(buffer->received(), StreamBuffer::chunk_size + 3);
    // Read through the views taken before the refused push: had that push moved or changed the
    // stored chunks, these bytes would no longer match.
    std::vector<std::uint8_t> joined;
    for (auto chunk : early)
        joined.insert(joined.end(), chunk.begin(), chunk.end());
    EXPECT_EQ(joined, std::vector<std::uint8_t>(track.begin(),
                                                track.begin() + StreamBuffer::chunk_size + 3));

    std::vector<std::uint8_t> peeked(10);
    // Starts 7 bytes before the chunk border, so the copy has to join 7 bytes of the first chunk
    // with 3 of the second. The second peek starts at the first missing byte and gives 0 without
    // waiting.
    EXPECT_EQ(buffer->peek(StreamBuffer::chunk_size - 7, peeked), 10u);
    EXPECT_EQ(peeked, counting(10, StreamBuffer::chunk_size - 7));
    EXPECT_EQ(buffer->peek(StreamBuffer::chunk_size + 3, peeked), 0u);
}

TEST(StreamBufferTest, GrowsNoFurtherThanItsLengthOrLimit) {
    struct Case {
        const char* name;
        std::optional<std::uint64_t> total_len;
        std::optional<std::uint64_t> limit;
        std::size_t kept;
    };
    // Three pushes of 1000 bytes meet each bound partway: 2500 keeps half of the third push, and
    // 1500 keeps half of the second and nothing of the third.
    const Case cases[] = {
        {"no bound", std::nullopt, std::nullopt, 3000},
        {"the limit", std::nullopt, 2500, 2500},
        {"the length", 1500, std::nullopt, 1500},
        {"the length before the limit", 1500, 2500, 1500},
        // A server's claim does not lift the limit.
        {"a length above the limit", 2800, 2500, 2500},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto buffer = StreamBuffer::create();
        if (c.limit)
            buffer->limit_to(*c.limit);
        if (c.total_len)
            buffer->set_total_len(*c.total_len);
        // push() stands to the left of && so that it runs in every round; the other way round, the
        // first refusal would stop the later pushes that must also add nothing.
        bool all = true;
        for (int i = 0; i < 3; ++i)
            all = buffer->push(counting(1000, static_cast<std::size_t>(i) * 1000)) && all;
        // Every push succeeds only when nothing was cut off, which is the case that keeps all 3000
        // bytes.
        EXPECT_EQ(all, c.kept == 3000);
        EXPECT_EQ(buffer->received(), c.kept);
        std::vector<std::uint8_t> kept(c.kept);
        EXPECT_EQ(buffer->peek(0, kept), c.kept);
        EXPECT_EQ(kept, counting(c.kept));
    }
}

TEST(StreamBufferTest, FromFileReadsInPlace) {
    char name[] = "/tmp/lumisong-buffer-XXXXXX";
    int fd = ::mkstemp(name);
    ASSERT_GE(fd, 0);
    const auto bytes = counting(3 * StreamBuffer::chunk_size + 5);
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    // The name goes before the first read, as a prune may take it.
    ::unlink(name);
    // The buffer takes over the descriptor, so the test must not close it. The number stays usable
    // for the ftruncate() below because the buffer is still alive.
    auto buffer = StreamBuffer::from_file(fd, bytes.size());
    EXPECT_EQ(buffer->total_len(), std::optional<std::uint64_t>(bytes.size()));
    EXPECT_EQ(buffer->complete_len(), std::optional<std::uint64_t>(bytes.size()));
    StreamReader reader(buffer);
    EXPECT_EQ(reader.read_to_end().value(), bytes);
    std::vector<std::uint8_t> peeked(10);
    EXPECT_EQ(buffer->peek(StreamBuffer::chunk_size - 3, peeked), 10u);
    EXPECT_EQ(peeked, counting(10, StreamBuffer::chunk_size - 3));
    // Four bytes before the end, a request for 10 gives those 4, and the next read gives 0.
    ASSERT_TRUE(reader.seek(SeekFrom::end(-4)));
    std::vector<std::uint8_t> tail(10);
    EXPECT_EQ(reader.read(tail).value(), 4u);
    EXPECT_EQ(reader.read(tail).value(), 0u);
    EXPECT_EQ(buffer->complete_bytes().value(), bytes);

    // A file cut short under the buffer fails the read, never ends the track early.
    ASSERT_EQ(::ftruncate(fd, 100), 0);
    reader.rewind();
    std::vector<std::uint8_t> all(bytes.size());
    // The file now holds 100 of the 786437 bytes the buffer was made for. A read of them all from
    // 0 gives an error, not the 100 bytes that could still be read.
    auto read = reader.read(all);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().text, "track file read failed");
    EXPECT_FALSE(buffer->complete_bytes());
    // The copy is broken for good: the buffer says so, as a failed download.
    EXPECT_TRUE(buffer->failed());
    // The reader itself failed the buffer when its read went wrong, so the reason is known to
    // everyone who holds the buffer and not only to this reader.
    EXPECT_EQ(buffer->failure(), "track file read failed");
    EXPECT_FALSE(buffer->complete_len());
}

TEST(StreamBufferTest, AFailureKeepsItsFirstReason) {
    auto buffer = StreamBuffer::create();
    EXPECT_EQ(buffer->failure(), "");
    buffer->fail("network error: HTTP status server error (502 Bad Gateway)");
    // The buffer is already failed, so this call leaves the reason as it was; a reason can change
    // only after a revival.
    buffer->fail("cancelled");
    EXPECT_TRUE(buffer->failed());
    EXPECT_EQ(buffer->failure(), "network error: HTTP status server error (502 Bad Gateway)");
}

// A failed download taken up again by a new writer: the bytes so far stay,
// a reader that met the failure has had its error, and one that comes to the
// first missing byte after the revival waits for the rest.
TEST(StreamBufferTest, AFailedDownloadIsTakenUpAgain) {
    auto buffer = StreamBuffer::create();
    buffer->set_total_len(100);
    buffer->push(counting(40));
    EXPECT_FALSE(buffer->revive()) << "not failed";
    buffer->fail("the connection was lost", FetchFailure::fetch,
                 "network error: request or response body error");
    StreamReader met(buffer);
    ASSERT_TRUE(met.seek(SeekFrom::start(40)));
    std::vector<std::uint8_t> destination(100);
    // Position 40 is the first missing byte and lies short of the length of 100, so the failure is
    // what answers. The reader gives its own fixed text, while the reason passed to fail() is had
    // from the buffer.
    auto failed = met.read(destination);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().text, "track download failed");

    ASSERT_TRUE(buffer->revive());
    EXPECT_FALSE(buffer->failed());
    // What failed is still known, and that it did.
    EXPECT_EQ(buffer->failures(), 1u);
    EXPECT_EQ(buffer->failure(), "the connection was lost");
    EXPECT_EQ(buffer->failure_kind(), FetchFailure::fetch);
    EXPECT_EQ(buffer->failure_detail(), "network error: request or response body error");

    StreamReader waiting(buffer);
    ASSERT_TRUE(waiting.seek(SeekFrom::start(40)));
    // The failure is cleared, so this read has nothing to return and sleeps until the push. It can
    // reuse the destination because the earlier read is over.
    auto pending = std::async(std::launch::async, [&] { return waiting.read(destination); });
    let_reader_wait();
    // The new writer goes on at byte 40, where the old one stopped, and its 60 bytes bring the
    // buffer to its length of 100.
    buffer->push(counting(60, 40));
    auto rest = pending.get();
    ASSERT_TRUE(rest) << rest.error().text;
    EXPECT_EQ(*rest, 60u);
    EXPECT_EQ(std::vector<std::uint8_t>(destination.begin(), destination.begin() + 60),
              counting(60, 40));

    // A failure once every byte is there leaves nothing to take up.
    buffer->fail("cancelled");
    // The count goes on from before the revival, and the new reason replaces the old one: the
    // first reason holds only while the buffer stays failed.
    EXPECT_EQ(buffer->failures(), 2u);
    EXPECT_EQ(buffer->failure(), "cancelled");
    EXPECT_FALSE(buffer->revive());
    EXPECT_EQ(buffer->complete_bytes().value(), counting(100));
}

// A reader waiting at the first missing byte while the download fails and is
// taken up again at once either met the failure or waits on for the rest:
// it never takes the break for the end, and it never waits for ever.
TEST(StreamBufferTest, AReaderWaitingThroughARevivalGetsTheRestOrTheFailure) {
    // The result depends on whether the reader takes the mutex between fail() and revive(), so the
    // rounds give both orders a chance.
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        auto buffer = StreamBuffer::create();
        buffer->set_total_len(100);
        buffer->push(counting(40));
        StreamReader reader(buffer);
        ASSERT_TRUE(reader.seek(SeekFrom::start(40)));
        std::vector<std::uint8_t> destination(100);
        auto pending = std::async(std::launch::async, [&] { return reader.read(destination); });
        let_reader_wait();
        buffer->fail();
        ASSERT_TRUE(buffer->revive());
        // Needed for a reader that slept through the break: the failure is already cleared, so
        // only these bytes can end its wait.
        buffer->push(counting(60, 40));
        auto result = pending.get();
        if (result)
            EXPECT_EQ(*result, 60u);
        else
            EXPECT_EQ(result.error().text, "track download failed");
    }
}

TEST(StreamBufferTest, ABufferOverAFileIsNeverRevived) {
    char name[] = "/tmp/lumisong-revive-XXXXXX";
    int fd = ::mkstemp(name);
    ASSERT_GE(fd, 0);
    ::unlink(name);
    // The file gets 50 bytes while the buffer below is told 80, so its last 30 can never be read.
    auto bytes = counting(50);
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), 50);
    auto buffer = StreamBuffer::from_file(fd, 80); // longer than the file: a read fails
    StreamReader reader(buffer);
    EXPECT_FALSE(reader.read_to_end());
    EXPECT_TRUE(buffer->failed());
    // Reviving means waiting for a writer to bring the rest, and a buffer over a file has none, so
    // the refusal leaves it failed.
    EXPECT_FALSE(buffer->revive());
    EXPECT_TRUE(buffer->failed());
}

// The length is known from the start without a call to finish(), so read_to_end() stops after 77
// bytes and never waits for a writer.
TEST(StreamBufferTest, FromBytesIsComplete) {
    auto buffer = StreamBuffer::from_bytes(counting(77));
    EXPECT_EQ(buffer->total_len(), std::optional<std::uint64_t>(77));
    EXPECT_EQ(buffer->complete_bytes().value(), counting(77));
    StreamReader reader(buffer);
    EXPECT_EQ(reader.read_to_end().value(), counting(77));
    EXPECT_FALSE(buffer->failed());
}

} // namespace
} // namespace lumisong
