// The track source against the test music server and a private cache home:
// ids, the cache's age rule, signed-out play of cached songs, and downloads
// that end in the cache.

#include "base/blocking_io.h"
#include "base/runtime.h"
#include "decode/stream_reader.h"
#include "support/cache_home.h"
#include "support/curl_fetch.h"
#include "support/lane_hold.h"
#include "support/test_music_server.h"
#include "tracks/track_source.h"

#include <future>
#include <mutex>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <gtest/gtest.h>

namespace lumisong {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::CacheHome;
using testing::Fault;
using testing::TestMusicServer;

std::string text_of(const std::vector<std::uint8_t>& bytes) {
    return {bytes.begin(), bytes.end()};
}

class TrackSource : public ::testing::Test {
protected:
    void TearDown() override { wait_for_downloads(); }

    void sign_in() {
        auto client = NavidromeClient::create(m_server.base_url(), "demo", "demo");
        ASSERT_TRUE(client);
        m_client.replace(std::move(*client));
    }

    Result<std::shared_ptr<StreamBuffer>> source(const std::string& id) {
        DownloadOptions options;
        // Every download holds a copy of the token until its frame is gone.
        options.ended = [this, token = m_token] {
            std::lock_guard lock(m_mutex);
            m_changed.notify_all();
        };
        auto future = asio::co_spawn(m_runtime.executor(), track_source(m_client, id, options),
                                     asio::use_future);
        return future.get();
    }

    // Waits until every download started here has ended, cache write included.
    void wait_for_downloads() {
        std::unique_lock lock(m_mutex);
        auto deadline = std::chrono::steady_clock::now() + 60s;
        while (m_token.use_count() > 1 && std::chrono::steady_clock::now() < deadline)
            m_changed.wait_for(lock, 20ms);
        EXPECT_EQ(m_token.use_count(), 1) << "downloads still running";
    }

    std::string served(const std::string& id) {
        auto fetched = testing::fetch(testing::signed_rest_url(m_server, "stream", {{"id", id}}));
        EXPECT_EQ(fetched.status, 200);
        return fetched.body;
    }

    fs::path tracks() const { return m_home.root() / "cache" / LUMISONG_APP_ID / "tracks"; }

    void put(const std::string& id, const std::string& bytes, std::chrono::seconds offset) {
        testing::write_file(tracks() / id, bytes);
        ASSERT_TRUE(testing::set_modified(tracks() / id, offset));
    }

    // Runtime first: it outlives the server, so a transfer the server ends at
    // teardown still finds it.
    Runtime m_runtime{2};
    CacheHome m_home;
    TestMusicServer m_server;
    SignedInClient m_client;

    std::shared_ptr<int> m_token = std::make_shared<int>(0);
    std::mutex m_mutex;
    std::condition_variable m_changed;
};

TEST_F(TrackSource, IdsAreFileNamesOrNothingHappens) {
    sign_in();
    for (const char* id :
         {"a/b", "..", ".", "a\\b", "a b", "caf\xc3\xa9", "tr-1-1.mp3", "a\nb", "%2F"}) {
        SCOPED_TRACE(id);
        auto buffer = source(id);
        ASSERT_FALSE(buffer);
        EXPECT_EQ(buffer.error().text, "invalid song id");
    }
    EXPECT_TRUE(m_server.requests().empty());
    EXPECT_FALSE(fs::exists(m_home.root() / "cache"));
    for (const char* id : {"", "tr-1-1", "AZaz09-_"})
        EXPECT_TRUE(valid_song_id(id)) << id;
}

TEST_F(TrackSource, FreshCopiesPlayWhileSignedOut) {
    put("tr-1-1", "cached bytes", -604'799s);
    put("tr-1-2", "stale bytes", -604'800s);
    put("tr-1-3", "future bytes", 3600s);

    auto cached = source("tr-1-1");
    ASSERT_TRUE(cached);
    EXPECT_EQ((*cached)->total_len(), 12u);
    EXPECT_EQ(text_of((*cached)->complete_bytes().value()), "cached bytes");
    EXPECT_FALSE((*cached)->failed());

    for (const char* id : {"tr-1-2", "tr-1-3", "tr-2-1"}) {
        SCOPED_TRACE(id);
        auto buffer = source(id);
        ASSERT_FALSE(buffer);
        EXPECT_EQ(buffer.error().text, "not logged in");
    }
    EXPECT_TRUE(m_server.requests().empty());
}

TEST_F(TrackSource, ACachedSongInUseIsReadFromItsOpenFile) {
    put("tr-1-1", "cached bytes", -60s);
    auto playing = source("tr-1-1");
    ASSERT_TRUE(playing);
    // A prune takes the name while the song plays.
    fs::remove(tracks() / "tr-1-1");
    EXPECT_EQ(text_of(StreamReader(*playing).read_to_end().value()), "cached bytes");
    // The feeder or a play asks again while it is held: the same buffer,
    // read from the file already open.
    auto again = source("tr-1-1");
    ASSERT_TRUE(again);
    EXPECT_EQ(again->get(), playing->get());
    playing->reset();
    again->reset();
    auto gone = source("tr-1-1");
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error().text, "not logged in");
}

TEST_F(TrackSource, ACachedCopyThatCanNoLongerBeReadIsFetchedAgain) {
    sign_in();
    const std::string track = served("tr-1-1");
    m_server.clear_requests();
    put("tr-1-1", track, -60s);
    // The song's next request comes while the broken copy is still held (the
    // engine, the prepared track), or after everyone let go of it.
    for (const bool held : {true, false}) {
        SCOPED_TRACE(held ? "held" : "let go");
        auto playing = source("tr-1-1");
        ASSERT_TRUE(playing);
        ASSERT_TRUE((*playing)->complete_len());
        // The disk loses the end of the file as it plays.
        fs::resize_file(tracks() / "tr-1-1", track.size() / 2);
        auto read = StreamReader(*playing).read_to_end();
        ASSERT_FALSE(read);
        EXPECT_EQ(read.error().text, "track file read failed");
        EXPECT_EQ((*playing)->failure(), "track file read failed");
        if (!held)
            playing->reset();

        auto again = source("tr-1-1");
        ASSERT_TRUE(again);
        auto all = StreamReader(*again).read_to_end();
        ASSERT_TRUE(all) << all.error().text;
        EXPECT_EQ(text_of(*all), track);
        wait_for_downloads();
        EXPECT_EQ(testing::file_text(tracks() / "tr-1-1"), track);
    }
    EXPECT_EQ(m_server.requests_for("stream").size(), 2u);
}

TEST_F(TrackSource, ACachedSongIsFoundWhileWholeFileWorkHoldsItsLane) {
    put("tr-1-1", "cached bytes", -60s);
    // A track's write and sync, or a prune, on every thread of its lane.
    testing::LaneHold hold(blocking_io_runtime(), blocking_io_threads);
    ASSERT_TRUE(hold.held());
    auto future =
        asio::co_spawn(m_runtime.executor(), track_source(m_client, "tr-1-1"), asio::use_future);
    const bool answered = future.wait_for(1min) == std::future_status::ready;
    hold.release();
    ASSERT_TRUE(answered) << "the look-up waited for the long lane";
    auto cached = future.get();
    ASSERT_TRUE(cached);
    EXPECT_EQ(text_of((*cached)->complete_bytes().value()), "cached bytes");
}

TEST_F(TrackSource, StaleAndFutureCopiesAreDownloadedAgain) {
    sign_in();
    put("tr-1-1", "fresh copy", -3600s);
    put("tr-1-2", "stale copy", -604'800s);
    put("tr-1-3", "future copy", 3600s);

    auto fresh = source("tr-1-1");
    ASSERT_TRUE(fresh);
    EXPECT_EQ(text_of((*fresh)->complete_bytes().value()), "fresh copy");
    EXPECT_TRUE(m_server.requests_for("stream").empty());

    for (const char* id : {"tr-1-2", "tr-1-3"}) {
        SCOPED_TRACE(id);
        auto buffer = source(id);
        ASSERT_TRUE(buffer);
        // Handed back before the download is done (or even sent).
        StreamReader reader(*buffer);
        auto all = reader.read_to_end();
        ASSERT_TRUE(all) << all.error().text;
        EXPECT_EQ(text_of(*all), served(id));
        wait_for_downloads();
        EXPECT_EQ(testing::file_text(tracks() / id), served(id));
    }
}

TEST_F(TrackSource, CallsForOneSongShareOneDownload) {
    sign_in();
    const std::string track = served("tr-2-1");
    m_server.clear_requests();
    m_server.set_fault("stream", Fault::held());
    auto first = source("tr-2-1");
    ASSERT_TRUE(first);
    ASSERT_TRUE(m_server.wait_for_held(1, 10s));
    // A play and a feeder tick while it runs: the same buffer. So too once
    // nobody holds it any more, for as long as it runs.
    auto second = source("tr-2-1");
    ASSERT_TRUE(second);
    EXPECT_EQ(first->get(), second->get());
    const StreamBuffer* shared = first->get();
    first->reset();
    second->reset();
    auto third = source("tr-2-1");
    ASSERT_TRUE(third);
    EXPECT_EQ(third->get(), shared);
    m_server.clear_faults();
    m_server.release();
    StreamReader reader(*third);
    auto all = reader.read_to_end();
    ASSERT_TRUE(all) << all.error().text;
    EXPECT_EQ(text_of(*all), track);
    wait_for_downloads();
    EXPECT_EQ(m_server.requests_for("stream").size(), 1u);
    EXPECT_EQ(testing::file_text(tracks() / "tr-2-1"), track);

    // Now cached: a later call downloads nothing.
    auto cached = source("tr-2-1");
    ASSERT_TRUE(cached);
    EXPECT_TRUE((*cached)->complete_len());
    EXPECT_EQ(m_server.requests_for("stream").size(), 1u);
}

TEST_F(TrackSource, ANewDownloadBeyondFourCancelsTheOldestUnusedOne) {
    sign_in();
    m_server.set_fault("stream", Fault::held());
    // The first stays in use (the song playing); the second is skipped.
    auto playing = source("tr-1-1");
    ASSERT_TRUE(playing);
    for (const char* id : {"tr-1-2", "tr-1-3", "tr-2-1"})
        ASSERT_TRUE(source(id)) << id;
    ASSERT_TRUE(m_server.wait_for_held(4, 10s));
    auto fifth = source("tr-2-2");
    ASSERT_TRUE(fifth);
    ASSERT_TRUE(m_server.wait_for_held(5, 10s));
    m_server.clear_faults();
    m_server.release();
    wait_for_downloads();
    // tr-1-2, the oldest nobody held, was cancelled: not cached. The one in
    // use and the newer ones were.
    EXPECT_EQ(m_server.requests_for("stream").size(), 5u);
    EXPECT_FALSE(fs::exists(tracks() / "tr-1-2"));
    for (const char* id : {"tr-1-1", "tr-1-3", "tr-2-1", "tr-2-2"})
        EXPECT_EQ(testing::file_text(tracks() / id), served(id)) << id;
    EXPECT_FALSE((*playing)->failed());
}

TEST_F(TrackSource, TheEmptyIdIsNeverCached) {
    sign_in();
    ::testing::internal::CaptureStderr();
    auto buffer = source("");
    ASSERT_TRUE(buffer);
    wait_for_downloads();
    ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE((*buffer)->failed()); // the server has no such song
    auto sent = m_server.requests_for("stream");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].endpoint_pairs(), (QueryPairs{{"id", ""}}));
    EXPECT_EQ(CacheHome::names(tracks()), std::vector<std::string>{});
}

} // namespace
} // namespace lumisong
