/*
 * Runs fetch_lyrics from end to end against three local test servers: the music server, LRCLIB and
 * the second service. A test prepares faults or replies, calls lookup, and then checks the
 * returned list along with the requests the servers recorded, which shows which steps ran. Replies
 * and faults stay in place until cleared, and recorded requests add up within a test, so loops
 * reset the former and counts cover every lookup made so far.
 */
#include "lyrics/lyrics_lookup.h"
#include "support/lyrics_test_servers.h"
#include "support/test_music_server.h"

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>
#include <gtest/gtest.h>

namespace lumisong::lyrics {
namespace {

using testing::Fault;
using testing::HttpResponse;
using List = std::vector<StructuredLyrics>;

} // namespace
} // namespace lumisong::lyrics

namespace lumisong {
// GoogleTest finds this through argument-dependent lookup, so it has to stand in the namespace of
// StructuredLyrics and not in the unnamed one below. Failed comparisons then print the entry as
// JSON.
void PrintTo(const StructuredLyrics& lyrics, std::ostream* out) {
    *out << lyrics_to_json({lyrics});
}
} // namespace lumisong

namespace lumisong::lyrics {
namespace {

// The sample track's lyrics as LRCLIB's exact lookup gives them.
const List northern_lights{
    {true,
     {{17120, "First light on the water"},
      {20410, "Second light on the hill"},
      {49720, ""},
      {62500, "Northern lights until I'm still"},
      {205720, ""}}},
    {false,
     {{std::nullopt, "First light on the water"},
      {std::nullopt, "Second light on the hill"},
      {std::nullopt, ""},
      {std::nullopt, "Northern lights until I'm still"}}},
};

class LyricsLookup : public ::testing::Test {
protected:
    // Sets only the addresses and the user agent. The time and size limits keep their defaults,
    // and tests that need tighter ones change the returned copy.
    LyricsServices services() const {
        LyricsServices s;
        s.lrclib_base = lrclib.base_url();
        s.second_base = second.base_url();
        s.user_agent = "Lumisong (https://example.test/lumisong)";
        return s;
    }

    // `with` replaces the settings as a whole, so callers start from services() and alter single
    // fields.
    List lookup(LyricsQuery query, std::optional<LyricsServices> with = std::nullopt) {
        auto client = NavidromeClient::create(music.base_url(), "demo", "demo");
        EXPECT_TRUE(client.has_value());
        LyricsServices chosen = with.value_or(services());
        asio::io_context io;
        // This only queues the coroutine; run() below drives it to its end on this thread, so the
        // future is ready by the time get() is called. An exception from the coroutine would be
        // rethrown there.
        auto future = asio::co_spawn(
            io, fetch_lyrics(std::move(*client), std::move(chosen), std::move(query)),
            asio::use_future);
        io.run();
        return future.get();
    }

    // The music server has no lyrics for the default song, so a lookup goes on to the public
    // services unless a test names another song or sets a fault.
    static LyricsQuery query(std::string artist, std::string title, std::string album = "",
                             std::optional<std::uint32_t> duration = std::nullopt,
                             std::string song = "tr-2-1") {
        return LyricsQuery{std::move(song), std::move(artist), std::move(title), std::move(album),
                           duration};
    }

    std::size_t public_requests() const {
        return lrclib.requests().size() + second.requests().size();
    }

    // GoogleTest builds a new fixture for each test, so no recorded request or prepared reply
    // carries over from one test to the next.
    testing::TestMusicServer music;
    testing::TestLrclibServer lrclib;
    testing::TestSecondLyricsServer second;
};

TEST_F(LyricsLookup, ServerLyricsWinAndNoPublicServiceIsAsked) {
    // For this song the music server has a timed and an untimed entry, unlike the default one.
    auto found = lookup(query("Ferncroft", "Northern Lights", "", std::nullopt, "tr-1-1"));
    // Both entries exactly as the server sent them.
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0], (StructuredLyrics{true,
                                          {{0, "First light on the water"},
                                           {1000, "Second light on the hill"},
                                           {2000, "Northern lights until I'm still"}}}));
    EXPECT_FALSE(found[1].synced);
    EXPECT_EQ(public_requests(), 0u);
    auto sent = music.requests_for("getLyricsBySongId");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].endpoint_pairs(), (testing::QueryPairs{{"id", "tr-1-1"}}));
}

TEST_F(LyricsLookup, AServerEntryWithoutLinesStillCounts) {
    // Entries are counted, not lines: one entry with an empty line list makes the result
    // non-empty, and the lookup stops there.
    music.set_fault("getLyricsBySongId",
                    Fault::with_payload(R"({"structuredLyrics":[{"synced":true,"line":[]}]})"));
    EXPECT_EQ(lookup(query("Ferncroft", "Northern Lights")), (List{{true, {}}}));
    EXPECT_EQ(public_requests(), 0u);
}

TEST_F(LyricsLookup, AnyServerFailureMovesOnToLrclib) {
    struct Case {
        const char* name;
        // nullopt leaves the music server to answer by itself, which for the default song means no
        // lyrics.
        std::optional<Fault> fault;
    } cases[] = {
        {"no lyrics for the song", std::nullopt},
        {"HTTP 500", Fault::http_status(500)},
        {"status failed", Fault::server_error(70, "Song not found")},
        {"no lyricsList", Fault::envelope_fault(testing::EnvelopeFault::PayloadMissing)},
        {"not JSON", Fault::raw_body("<html>oops</html>")},
        {"line without value",
         Fault::with_payload(R"({"structuredLyrics":[{"line":[{"start":1}]}]})")},
        {"fractional start",
         Fault::with_payload(R"({"structuredLyrics":[{"line":[{"start":1.5,"value":"a"}]}]})")},
        {"synced null", Fault::with_payload(R"({"structuredLyrics":[{"synced":null}]})")},
        // A whole body: the test server would fold the repeated key.
        {"a key twice",
         Fault::raw_body(R"({"subsonic-response":{"status":"ok","version":"1.16.1","lyricsList":)"
                         R"({"structuredLyrics":[{"synced":true,"synced":false}]}}})")},
        {"connection dropped", Fault::dropped()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Without this a row would also run under the fault of the row before it.
        music.clear_faults();
        if (c.fault)
            music.set_fault("getLyricsBySongId", *c.fault);
        // The expected list is the same in all rows: a malformed server answer is dropped whole,
        // and none of its entries mixes with LRCLIB's.
        EXPECT_EQ(lookup(query("Ferncroft", "Northern Lights")), northern_lights);
    }
}

TEST_F(LyricsLookup, ExactLookupSendsItsPairsInOrder) {
    lookup(query("A B", "T&x~"));
    lookup(query("Ferncroft", "Northern Lights", " ", 215));
    // The first request is compared as raw text because decoded pairs would hide the encoding; the
    // second is compared as pairs, to show that a blank album and the duration are sent.
    auto sent = lrclib.requests_for("/api/get");
    ASSERT_EQ(sent.size(), 2u);
    // Form encoding: a blank is "+", "~" is escaped; no album, no duration.
    EXPECT_EQ(sent[0].raw_query, "artist_name=A+B&track_name=T%26x%7E");
    EXPECT_EQ(sent[1].query, (testing::QueryPairs{{"artist_name", "Ferncroft"},
                                                  {"track_name", "Northern Lights"},
                                                  {"album_name", " "},
                                                  {"duration", "215"}}));
    for (const auto& request : lrclib.requests())
        EXPECT_EQ(request.header("User-Agent"), "Lumisong (https://example.test/lumisong)");
    // The music server's request goes out on the signed-in client as it is.
    EXPECT_EQ(music.requests_for("getLyricsBySongId").size(), 2u);
}

TEST_F(LyricsLookup, ExactLookupFailuresMoveOnToTheSearch) {
    struct Case {
        const char* name;
        std::optional<HttpResponse> reply; // nullopt: the server's own 404
    } cases[] = {
        {"not found", std::nullopt},
        {"a key twice",
         HttpResponse::json(R"({"syncedLyrics":"[00:01.00]a","syncedLyrics":"[00:01.00]b"})")},
        {"trailing bytes", HttpResponse::json(R"({"plainLyrics":"a"}])")},
        {"a number for text", HttpResponse::json(R"({"syncedLyrics":12})")},
        {"null", HttpResponse::json("null")},
        {"no lyrics at all", HttpResponse::json(R"({"syncedLyrics":null,"plainLyrics":" "})")},
        {"lyrics with an error status", HttpResponse::json(R"({"plainLyrics":"a"})", 503)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Brings back the server's own answers, so that a row without a reply gets its 404.
        lrclib.clear_replies();
        if (c.reply)
            lrclib.set_reply("/api/get", *c.reply);
        // The exact lookup misses on the album; the search finds the song.
        EXPECT_EQ(lookup(query("Ferncroft", "Northern Lights", "Other album", 215)),
                  northern_lights);
    }
    auto searched = lrclib.requests_for("/api/search");
    // back() on an empty list is undefined, so the test must stop here if no search was made.
    ASSERT_FALSE(searched.empty());
    // The title goes first, and neither album nor duration is sent; that is why the search finds a
    // song the exact lookup missed on "Other album".
    EXPECT_EQ(searched.back().query, (testing::QueryPairs{{"track_name", "Northern Lights"},
                                                          {"artist_name", "Ferncroft"}}));
}

TEST_F(LyricsLookup, SearchPrefersSyncedTextAcrossRecordsAndIgnoresItsStatus) {
    // Makes the exact lookup miss, so that the search decides the result.
    lrclib.set_reply("/api/get", HttpResponse::json("{}", 404));
    lrclib.set_reply("/api/search", HttpResponse::json(R"([
        {"id":1,"syncedLyrics":"  ","plainLyrics":"first plain"},
        {"id":2,"syncedLyrics":"[00:02.00]b\n[00:01.00]a","plainLyrics":"second plain"}])",
                                                       500));
    // The second record wins on its synced text although the first has usable plain text. Its
    // lines come out ordered by time, 1000 before 2000, while the text has them the other way
    // round, and the plain entry is taken from the same record.
    EXPECT_EQ(lookup(query("x", "y")), (List{{true, {{1000, "a"}, {2000, "b"}}},
                                             {false, {{std::nullopt, "second plain"}}}}));
}

TEST_F(LyricsLookup, SecondServiceTakesSegmentsPercentEncoded) {
    // The empty middle line is kept, but the final line feed opens no further line, so three lines
    // are expected.
    second.add_lyrics("AC/DC", "Été 2", "Line one\n\nLine two\n");
    EXPECT_EQ(
        lookup(query("AC/DC", "Été 2")),
        (List{{false,
               {{std::nullopt, "Line one"}, {std::nullopt, ""}, {std::nullopt, "Line two"}}}}));
    auto sent = second.requests();
    ASSERT_EQ(sent.size(), 1u);
    // The slash in the artist becomes %2F and so cannot split the segment. A blank is %20 here,
    // not the "+" of the queries, and "É" turns into its two UTF-8 bytes, C3 and 89.
    EXPECT_EQ(sent[0].path, "/v1/AC%2FDC/%C3%89t%C3%A9%202");
    EXPECT_EQ(sent[0].header("User-Agent"), "Lumisong (https://example.test/lumisong)");
    // Both LRCLIB steps came first, and found nothing.
    EXPECT_EQ(lrclib.requests_for("/api/get").size(), 1u);
    EXPECT_EQ(lrclib.requests_for("/api/search").size(), 1u);
}

TEST_F(LyricsLookup, NothingAnywhereIsAnEmptyList) {
    // Neither earlier source knows this song, so the rows vary only what the second service
    // answers.
    struct Case {
        const char* name;
        std::optional<HttpResponse> reply;
    } cases[] = {
        {"not found", std::nullopt},
        {"lyrics null", HttpResponse::json(R"({"lyrics":null})")},
        {"lyrics blank", HttpResponse::json(R"({"lyrics":"  \n"})")},
        {"lyrics with an error status", HttpResponse::json(R"({"lyrics":"a"})", 500)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        second.clear_reply();
        if (c.reply)
            second.set_reply(*c.reply);
        // Unlike the search, this step looks at the status: the row with a 500 gives nothing
        // although its body holds a text.
        EXPECT_EQ(lookup(query("Nobody", "Nothing")), List{});
    }
}

TEST_F(LyricsLookup, DotSegmentsNeverReachTheSecondService) {
    // Each form is tried as artist and as title, since either position would change the path.
    for (const char* dots : {".", ".."}) {
        SCOPED_TRACE(dots);
        EXPECT_EQ(lookup(query(dots, "x")), List{});
        EXPECT_EQ(lookup(query("x", dots)), List{});
    }
    // An empty log shows that the four lookups stopped before sending, not that the service had no
    // match.
    EXPECT_TRUE(second.requests().empty());
    // Dots inside a longer text are ordinary text.
    second.add_lyrics("...", "a.b", "dots");
    EXPECT_EQ(lookup(query("...", "a.b")), (List{{false, {{std::nullopt, "dots"}}}}));
    // The lookups above sent nothing to this service, so the one request must belong to the "..."
    // lookup.
    ASSERT_EQ(second.requests().size(), 1u);
    EXPECT_EQ(second.requests()[0].path, "/v1/%2E%2E%2E/a%2Eb");
}

TEST_F(LyricsLookup, AHungServiceCostsOneStep) {
    HttpResponse hung = HttpResponse::json("{}");
    // The server keeps this answer back until release_held, so only the time limit can end the
    // step.
    hung.hold = true;
    lrclib.set_reply("/api/get", hung);
    auto limited = services();
    // With the default of 20 seconds the test would wait that long for the held answer.
    limited.total_timeout = std::chrono::milliseconds(300);
    EXPECT_EQ(lookup(query("Ferncroft", "Northern Lights"), limited), northern_lights);
    EXPECT_EQ(lrclib.requests_for("/api/search").size(), 1u);
    // Lets the held answer go before the fixture and its servers are destroyed.
    lrclib.http().release_held();
}

TEST_F(LyricsLookup, AnOversizedBodyCountsAsNoLyrics) {
    // The body is valid JSON with a usable text, 4114 bytes in all, so only the limit of 1024 can
    // make this step fail. The limit holds for the search as well, whose answer has to fit for the
    // expected list to arrive.
    lrclib.set_reply("/api/get",
                     HttpResponse::json(R"({"plainLyrics":")" + std::string(4096, 'a') + "\"}"));
    auto limited = services();
    limited.max_body_bytes = 1024;
    EXPECT_EQ(lookup(query("Ferncroft", "Northern Lights"), limited), northern_lights);
}

TEST_F(LyricsLookup, UnusableAddressesSkipTheirSteps) {
    auto broken = services();
    // Neither LRCLIB address parses with this base, so both steps end before a request is made and
    // the second service is next.
    broken.lrclib_base = "not a url";
    second.add_lyrics("Ferncroft", "Northern Lights", "from the second service");
    EXPECT_EQ(lookup(query("Ferncroft", "Northern Lights"), broken),
              (List{{false, {{std::nullopt, "from the second service"}}}}));
    EXPECT_TRUE(lrclib.requests().empty());
}

TEST(SecondServiceUrl, KeepsThePathItWasGiven) {
    // The base's trailing slash does not double the one before "v1", and the slash in the title
    // stays inside its segment.
    EXPECT_EQ(second_service_url("https://api.example/", "a b", "c/d"),
              "https://api.example/v1/a%20b/c%2Fd");
    // An empty artist is not refused: it stays as an empty segment, hence the two slashes.
    EXPECT_EQ(second_service_url("https://api.example", "", "x"), "https://api.example/v1//x");
    EXPECT_EQ(second_service_url("https://api.example", "..", "x"), std::nullopt);
    EXPECT_EQ(second_service_url("https://api.example", "x", "."), std::nullopt);
    EXPECT_EQ(second_service_url("nonsense", "x", "y"), std::nullopt);
}

} // namespace
} // namespace lumisong::lyrics
