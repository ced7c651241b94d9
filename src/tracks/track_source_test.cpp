// The track source against the test music server and a private cache home:
// ids, the cache's age rule, signed-out play of cached songs, and downloads
// that end in the cache.

#include "base/blocking_io.h"
#include "base/runtime.h"
#include "decode/stream_reader.h"
#include "support/cache_home.h"
#include "support/curl_fetch.h"
#include "support/decoded_samples.h"
#include "support/eventually.h"
#include "support/lane_hold.h"
#include "support/test_music_server.h"
#include "tracks/track_source.h"

#include <future>
#include <map>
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

// Reads on from `from` until the end of the track or the buffer's failure,
// as a player does; every byte read goes into `heard`. True at the end.
bool read_on(const std::shared_ptr<StreamBuffer>& buffer, std::string& heard) {
    StreamReader reader(buffer);
    EXPECT_TRUE(reader.seek(SeekFrom::start(heard.size())));
    std::vector<std::uint8_t> block(16 * 1024);
    for (;;) {
        auto count = reader.read(block);
        if (!count)
            return false;
        if (*count == 0)
            return true;
        heard.append(reinterpret_cast<const char*>(block.data()), *count);
    }
}

std::optional<std::string> range_of(const testing::LoggedRequest& request) {
    for (const auto& [name, value] : request.headers)
        if (name == "Range")
            return value;
    return std::nullopt;
}

class TrackSource : public ::testing::Test {
protected:
    void TearDown() override { wait_for_downloads(); }

    void sign_in() {
        auto client = NavidromeClient::create(m_server.base_url(), "demo", "demo");
        ASSERT_TRUE(client);
        m_client.replace(std::move(*client));
    }

    Result<std::shared_ptr<StreamBuffer>> source(const std::string& id,
                                                 DownloadOptions options = {}) {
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

// A song cut at 40 % while the server goes away for a while (a proxy that
// answers 502 while it restarts, then a network that answers no connect):
// every later try, as the page makes them once the player met the failure,
// takes the same buffer up again and asks only for the rest. Once the server
// is back the song goes on from the break to its last sample.
TEST_F(TrackSource, ABrokenDownloadGoesOnFromItsBreakOnceTheServerIsBack) {
    sign_in();
    const std::string flac = served("tr-1-3");
    m_server.clear_requests();
    const std::size_t cut = flac.size() * 4 / 10;
    Fault cut_at_40 = Fault::close_mid_body().once();
    cut_at_40.close_after = cut;
    m_server.set_fault("stream", cut_at_40);
    m_server.set_fault("*", Fault::http_status(502));
    DownloadOptions options;
    options.retry_delay = 1ms;
    options.connect_limit = 300ms;

    auto first = source("tr-1-3", options);
    ASSERT_TRUE(first);
    std::string heard;
    int tries = 1;
    while (!read_on(*first, heard)) {
        SCOPED_TRACE(tries);
        ASSERT_EQ(heard.size(), cut);
        EXPECT_EQ((*first)->failure_kind(), FetchFailure::fetch);
        EXPECT_EQ((*first)->failures(), static_cast<std::uint64_t>(tries));
        ASSERT_LT(tries, 10);
        wait_for_downloads();
        if (tries == 3)
            m_server.hang_connects();
        if (tries == 5) {
            EXPECT_EQ((*first)->failure(), "no answer from the server");
            m_server.answer_connects();
            m_server.clear_faults();
        }
        auto again = source("tr-1-3", options);
        ASSERT_TRUE(again);
        EXPECT_EQ(again->get(), first->get()) << "a new buffer";
        ++tries;
    }
    EXPECT_EQ(tries, 6);
    EXPECT_FALSE((*first)->failed());
    EXPECT_EQ(heard, flac);
    EXPECT_TRUE(testing::decoded_samples(heard) == testing::decoded_samples(flac))
        << "the samples differ";
    wait_for_downloads();
    EXPECT_EQ(testing::file_text(tracks() / "tr-1-3"), flac);
    // The first request from 0; every one after the cut from the cut.
    auto sent = m_server.requests_for("stream");
    ASSERT_GE(sent.size(), 2u + download_resumes);
    EXPECT_EQ(range_of(sent[0]), std::nullopt);
    for (std::size_t i = 1; i < sent.size(); ++i)
        EXPECT_EQ(range_of(sent[i]), "bytes=" + std::to_string(cut) + "-") << i;
}

// Back with a server that serves no ranges, or with another file under the
// song's id: the song starts again from byte 0 in a buffer of its own, which
// the next try plays.
TEST_F(TrackSource, ASongThatCannotGoOnFromItsBreakStartsAgain) {
    sign_in();
    const std::string flac = served("tr-1-3");
    const std::size_t cut = flac.size() * 4 / 10;
    const struct {
        const char* name;
        Fault back;
        std::string anew;
    } cases[] = {
        {"no ranges", Fault::without_ranges(), flac},
        {"another length", Fault::grown(1000), flac + std::string(1000, '\0')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(tracks());
        m_server.clear_requests();
        Fault cut_at_40 = Fault::close_mid_body().once();
        cut_at_40.close_after = cut;
        m_server.set_fault("stream", cut_at_40);
        m_server.set_fault("*", Fault::http_status(503).limited(download_resumes));
        DownloadOptions options;
        options.retry_delay = 1ms;

        auto first = source("tr-1-3", options);
        ASSERT_TRUE(first);
        std::string heard;
        ASSERT_FALSE(read_on(*first, heard));
        EXPECT_EQ(heard.size(), cut);
        wait_for_downloads();
        m_server.set_fault("stream", c.back);
        auto second = source("tr-1-3", options);
        ASSERT_TRUE(second);
        EXPECT_EQ(second->get(), first->get());
        ASSERT_FALSE(read_on(*second, heard));
        EXPECT_EQ((*first)->failure_kind(), FetchFailure::fetch);
        EXPECT_EQ((*first)->failure(), "the song is fetched again from its start");

        auto third = source("tr-1-3", options);
        ASSERT_TRUE(third);
        EXPECT_NE(third->get(), first->get());
        std::string anew;
        ASSERT_TRUE(read_on(*third, anew));
        EXPECT_EQ(anew, c.anew);
        wait_for_downloads();
        EXPECT_EQ(testing::file_text(tracks() / "tr-1-3"), c.anew);
        // From 0, from the cut four times (three of the download's own, one
        // of the next try), then from 0 again.
        auto sent = m_server.requests_for("stream");
        ASSERT_EQ(sent.size(), 3u + download_resumes);
        const std::string from_cut = "bytes=" + std::to_string(cut) + "-";
        EXPECT_EQ(range_of(sent.front()), std::nullopt);
        for (std::size_t i = 1; i + 1 < sent.size(); ++i)
            EXPECT_EQ(range_of(sent[i]), from_cut) << i;
        EXPECT_EQ(range_of(sent.back()), std::nullopt);
    }
}

// The bytes of the latest two songs whose downloads broke off are kept; an
// older one starts again from 0. A song refused by the server keeps none.
TEST_F(TrackSource, TheLatestTwoBrokenDownloadsKeepTheirBytes) {
    sign_in();
    DownloadOptions options;
    options.retry_delay = 1ms;
    m_server.set_fault("*", Fault::http_status(502));
    std::map<std::string, std::shared_ptr<StreamBuffer>> broken;
    for (const char* id : {"tr-1-1", "tr-1-2", "tr-1-3"}) {
        m_server.set_fault("stream", Fault::close_mid_body().once());
        auto buffer = source(id, options);
        ASSERT_TRUE(buffer);
        std::string heard;
        ASSERT_FALSE(read_on(*buffer, heard));
        wait_for_downloads();
        broken[id] = std::move(*buffer);
    }
    m_server.set_fault("stream", Fault::http_status(404));
    auto refused = source("tr-2-1", options);
    ASSERT_TRUE(refused);
    wait_for_downloads();
    m_server.clear_faults();
    m_server.clear_requests();
    for (const char* id : {"tr-1-1", "tr-1-2", "tr-1-3", "tr-2-1"}) {
        SCOPED_TRACE(id);
        auto again = source(id, options);
        ASSERT_TRUE(again);
        std::string heard;
        EXPECT_TRUE(read_on(*again, heard));
        EXPECT_EQ(heard, served(id));
        const bool kept = std::string(id) == "tr-1-2" || std::string(id) == "tr-1-3";
        EXPECT_EQ(again->get() == broken[id].get(), kept);
        wait_for_downloads();
        auto sent = m_server.requests_for("stream");
        ASSERT_FALSE(sent.empty());
        EXPECT_EQ(range_of(sent.front()).has_value(), kept);
        m_server.clear_requests();
    }
}

// Bytes kept for a resume go once the page would have stopped trying, the
// oldest first past their budget, and at a sign-out or a change of account;
// the song then starts again from byte 0.
TEST_F(TrackSource, TheBytesKeptForAResumeAreBounded) {
    sign_in();
    forget_broken_downloads(); // of the tests before in this process
    const std::string wav = served("tr-2-2");
    const std::string flac = served("tr-1-3");
    DownloadOptions options;
    options.retry_delay = 1ms;
    // The song broken at its half, as its download ends.
    auto cut = [&](const char* id, const DownloadOptions& with) {
        m_server.set_fault("stream", Fault::close_mid_body().once());
        m_server.set_fault("*", Fault::http_status(502));
        auto buffer = source(id, with);
        ASSERT_TRUE(buffer);
        std::string heard;
        ASSERT_FALSE(read_on(*buffer, heard));
        wait_for_downloads();
    };
    // Whether the song's next request asks for the rest; it ends whole and
    // out of the cache again.
    auto resumed = [&](const char* id) {
        m_server.clear_faults();
        m_server.clear_requests();
        auto again = source(id, options);
        EXPECT_TRUE(again);
        std::string heard;
        EXPECT_TRUE(again && read_on(*again, heard));
        EXPECT_EQ(heard, served(id));
        wait_for_downloads();
        fs::remove(tracks() / id);
        auto sent = m_server.requests_for("stream");
        return !sent.empty() && range_of(sent.front()).has_value();
    };

    {
        SCOPED_TRACE("after the page's retry window");
        DownloadOptions brief = options;
        brief.kept_for = 200ms;
        cut("tr-1-1", brief);
        EXPECT_GT(kept_broken_bytes(), 0u);
        EXPECT_TRUE(testing::eventually([] { return kept_broken_bytes() == 0; }, 10s));
        EXPECT_FALSE(resumed("tr-1-1"));
    }
    {
        SCOPED_TRACE("past the budget, the oldest first");
        DownloadOptions small = options;
        small.kept_budget = wav.size() / 2 + flac.size() / 2 - 1;
        cut("tr-2-2", small);
        EXPECT_EQ(kept_broken_bytes(), wav.size() / 2);
        cut("tr-1-3", small);
        EXPECT_EQ(kept_broken_bytes(), flac.size() / 2);
        EXPECT_FALSE(resumed("tr-2-2"));
        EXPECT_TRUE(resumed("tr-1-3"));
    }
    {
        SCOPED_TRACE("at a sign-out");
        cut("tr-1-2", options);
        EXPECT_GT(kept_broken_bytes(), 0u);
        forget_broken_downloads();
        EXPECT_EQ(kept_broken_bytes(), 0u);
        EXPECT_FALSE(resumed("tr-1-2"));
    }
    // At a sign-in of another account; not at one of the same.
    auto same = current_client(m_client);
    ASSERT_TRUE(same);
    auto other = NavidromeClient::create(m_server.base_url(), "other", "other");
    ASSERT_TRUE(other);
    for (const NavidromeClient* account : {&*same, &*other}) {
        SCOPED_TRACE(account->username);
        cut("tr-1-2", options);
        forget_broken_downloads(account);
        EXPECT_EQ(resumed("tr-1-2"), account == &*same);
    }
}

} // namespace
} // namespace lumisong
