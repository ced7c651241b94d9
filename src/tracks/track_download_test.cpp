// Downloads from the test music server's stream endpoint in every way it can
// answer: how the buffer ends, what reaches the disk and what is reported.

#include "base/runtime.h"
#include "decode/stream_reader.h"
#include "support/cache_home.h"
#include "support/curl_fetch.h"
#include "support/decoded_samples.h"
#include "support/http_test_server.h"
#include "support/test_music_server.h"
#include "tracks/track_cache.h"
#include "tracks/track_download.h"

#include <algorithm>
#include <atomic>
#include <ctime>
#include <fcntl.h>
#include <future>
#include <mutex>
#include <unistd.h>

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

// 2 GiB, the number the expected messages name as the largest length a track may have. The `ull`
// keeps sums such as `3 * gib2 / 2` in 64 bits: the product, 6442450944, would not fit in 32.
constexpr std::uint64_t gib2 = 2'147'483'648ull;

// Turns a buffer's bytes into a string so that they compare directly with a body the server sent.
// The iterator pair copies zero bytes like others, so binary audio keeps its full length.
std::string text_of(const std::vector<std::uint8_t>& bytes) {
    return {bytes.begin(), bytes.end()};
}

// A test arranges faults on `m_server`, runs the product's download through `download()`, and then
// looks at three things: how the buffer ended, what stderr said, and what lies in `m_dir`. The
// server's log of requests tells how often and from which byte the download asked. Tests that need
// replies no `Fault` can express start an `HttpTestServer` of their own and point `m_client` at
// it.
class TrackDownload : public ::testing::Test {
protected:
    // A fatal failure here keeps gtest from running the test body, so the tests can use `m_client`
    // and `m_dir` without checking them again.
    void SetUp() override {
        auto client = NavidromeClient::create(m_server.base_url(), "demo", "demo");
        ASSERT_TRUE(client);
        // The result may be dereferenced only after the assertion above. Several tests assign
        // `m_client` in the same way to reach a server of their own; `download()` reads the member
        // at the time of the call, so the change counts from the next download on.
        m_client = std::move(*client);
        auto dir = tracks_dir();
        ASSERT_TRUE(dir);
        m_dir = *dir;
    }

    // The stream as the server sends it without faults, fetched without the product.
    std::string served(const std::string& id) {
        // Goes through the same stream endpoint as the product, so it must be called before a
        // fault is set there. Tests that count requests on `m_server` after calling it clear the
        // log first.
        auto fetched = testing::fetch(testing::signed_rest_url(m_server, "stream", {{"id", id}}));
        // EXPECT and not ASSERT, because gtest's ASSERT macros return without a value and so
        // compile only in functions returning void.
        EXPECT_EQ(fetched.status, 200);
        return fetched.body;
    }

    // The buffer is shared, so it can be examined after the coroutine that filled it has gone. One
    // test below declares a local enum with the same name, which hides this struct there; it takes
    // the result with `auto` and does not need the name.
    struct Outcome {
        std::shared_ptr<StreamBuffer> buffer;
        std::string diagnostics;
    };

    // Runs one download to its very end (cache write and prune included).
    Outcome download(const std::string& id, DownloadOptions options = {}) {
        // A new buffer holds no byte, so the first request asks for the whole song. A resume of a
        // buffer that already has bytes is not reached through this helper.
        auto buffer = StreamBuffer::create();
        ::testing::internal::CaptureStderr();
        // The capture of stderr is already on when the task starts, so no early line is missed.
        // The cached file is named by the id alone, which is why the tests look for `m_dir / id`.
        // The future becomes ready when the coroutine returns, after the cache write and the
        // prune.
        auto done = asio::co_spawn(m_runtime.executor(),
                                   download_track(m_client, id, m_dir, m_dir / id, buffer, options),
                                   asio::use_future);
        // The wait has an end so that a download that hangs shows up as a failed expectation and
        // not as a test run that stops for good.
        bool ended = done.wait_for(60s) == std::future_status::ready;
        // Taken whether or not the download ended: gtest allows one stderr capture at a time, and
        // one left open would abort the next call to `CaptureStderr`.
        std::string diagnostics = ::testing::internal::GetCapturedStderr();
        EXPECT_TRUE(ended) << "download still running after a minute";
        // `get()` passes on an exception thrown by the coroutine. It is skipped after a timeout
        // because it would then block without limit.
        if (ended)
            done.get();
        return {buffer, diagnostics};
    }

    // Every name in the cache folder, sorted.
    std::vector<std::string> names() const { return CacheHome::names(m_dir); }

    // The order of the members matters. They are built from the top down, so the cache home and
    // the server exist before the runtime and before `SetUp`; they are destroyed from the bottom
    // up, so the runtime goes before the server its downloads talk to and before the home they
    // write to.
    CacheHome m_home;
    TestMusicServer m_server;
    Runtime m_runtime{2};
    NavidromeClient m_client;
    fs::path m_dir;
};

// How a failed download names its fault: the kind, the plain reason and the
// client's own text.
struct Named {
    FetchFailure kind;
    std::string reason;
    // Not always the tail of the diagnostic line. For transport faults the detail has "network
    // error: " in front of the text the line carries ("error sending request"); for the server's
    // own errors and for replies that are not audio both hold the same words ("server error: Song
    // not found").
    std::string detail;
};

// One row of the big table. The fields after `line` have defaults, so a row for a download that
// succeeds gives four values, and a failing row adds its `Named` and then what differs from one
// plain request that leaves nothing in the buffer.
struct Mode {
    const char* name;
    const char* id;
    // No value means the server answers as it normally does. That is not the same as a download
    // that succeeds: the row for "tr-9-9" sets no fault and still fails, because the server has no
    // such song.
    std::optional<Fault> fault;
    // Empty: the download completes, nothing is reported and the stream's
    // bytes are cached. Otherwise the one line written; the buffer fails.
    std::string line;
    // Compared in failing rows alone; rows with an empty `line` leave it at its default.
    Named named = {};
    // For failures: the buffer holds the stream's half, or none; a break in
    // the body is asked for again from its first byte missing.
    bool half = false;
    // Counts what the server logs for the stream. A row that uses up its tries has `1 +
    // download_resumes`, that is 1 + 3 = 4; an answer that ends the download at the first request
    // for the rest gives 2; the endless redirect gives 11, the first request and ten hops.
    int requests = 1;
    // The fault of every request after the first.
    std::optional<Fault> then = std::nullopt;
    // Bytes that a trickle may add to what the buffer holds.
    std::size_t slack = 0;
};

// The bytes a body of `size` bytes that breaks at the half of what is asked
// for has delivered after `requests` requests.
std::size_t halves(std::size_t size, int requests) {
    // For a size of 100 the sums run 50, 75, 87, 93, 96: each request brings half of what is still
    // missing, rounded down. The rounding has to agree with where the server cuts, since the
    // result is compared with the exact offsets in the Range headers.
    std::size_t received = 0;
    for (int i = 0; i < requests; ++i)
        received += (size - received) / 2;
    return received;
}

// Short names for the tables below. `fetch` here is the failure kind; the helper that fetches a
// URL is called as `testing::fetch`. In the test with a local `Outcome` enum, plain `refused` is
// still this constant, because that enum's own value needs its scope.
constexpr auto fetch = FetchFailure::fetch;
constexpr auto refused = FetchFailure::refused;
constexpr auto auth = FetchFailure::auth;

// Runs one download per row and holds all rows to the same checks: buffer, cache folder, stderr,
// absence of credentials, and the requests as the server saw them. A new kind of answer needs a
// new row and no new code, as long as its body ends at nothing, at the half or within a small
// slack.
TEST_F(TrackDownload, EveryWayTheServerAnswers) {
    const std::string flac = served("tr-1-3");
    // Status 200 and an audio content type around an error envelope. The row expects the message
    // from inside the body, so the download has to look at the first bytes and may not rely on the
    // label.
    const Fault json_as_audio =
        Fault::raw_body(R"({"subsonic-response":{"status":"failed","version":"1.16.1",)"
                        R"("error":{"code":0,"message":"Transcoding failed"}}})",
                        "audio/mpeg");
    // The track without "Accept-Ranges", cut at its half: nothing to resume.
    Fault no_ranges_cut = Fault::raw_body(flac, "audio/flac");
    // With no way to ask for the rest, the break is final at once. The row therefore expects one
    // request and a buffer that keeps the half it got.
    no_ranges_cut.close_after = Fault::half;
    Fault cut_without_ranges = Fault::without_ranges();
    cut_without_ranges.close_after = Fault::half;
    // The head, then not a byte of the body.
    Fault cut_at_once;
    // Used for the requests after a first break. Such a try is answered properly but brings no
    // byte, so it makes no progress, the count of tries runs out, and the buffer stays at exactly
    // the half.
    cut_at_once.close_after = 0;
    Fault stated_3gib;
    // 3 * 2147483648 / 2 = 3221225472 bytes, the figure in the expected line. The download is
    // refused on this number alone, so how many bytes the server would really send plays no part.
    stated_3gib.declared_length = 3 * gib2 / 2;
    // A byte every 100 ms: never the stall limit's second without one.
    Fault trickle = Fault::throttled(1, 100ms);
    // Ten bytes a second against a minimum of 1024, so the rate check fails the transfer after one
    // window of 1500 ms with about 15 bytes received; the row's slack of 64 leaves room for that.
    // Without ranges the failure is final, which keeps the row to one request.
    trickle.no_ranges = true;
    // Builds the client's text for a status and the `Named` that goes with it. Code 502 gives
    // "HTTP status server error (502 Bad Gateway)" and codes below 500 say "client error". An
    // empty phrase leaves its blank behind: 599 gives "(599 )". The caller puts "stream: request
    // failed: " in front of the first part.
    auto status = [](int code, const std::string& reason, FetchFailure kind, std::string said) {
        std::string text =
            std::string(code < 500 ? "HTTP status client error (" : "HTTP status server error (") +
            std::to_string(code) + " " + reason + ")";
        return std::pair<std::string, Named>{text, {kind, said, "network error: " + text}};
    };
    // Rows that break and then retry pair two faults: one for the stream that is used up by the
    // first request, and one that answers all that follow. The report names the last failure, not
    // the first: "cut off, then 502 each time" ends with the 502 text and kind after four
    // requests, although the connection was lost first. The buffer still holds the half from the
    // first request, since the later ones added nothing.
    std::vector<Mode> modes = {
        // First, on a connection of its own: curl sends a request again once
        // when a connection it kept closes without a byte.
        {"closed without a byte",
         "tr-1-3",
         Fault::dropped(),
         "stream: request failed: error sending request",
         {fetch, "the connection was lost", "network error: error sending request"}},
        {"length known", "tr-1-3", std::nullopt, ""},
        {"chunked", "tr-1-3", Fault::chunked_body(), ""},
        {"throttled", "tr-1-3", Fault::throttled(16 * 1024, 5ms), ""},
        {"stalled mid-body",
         "tr-1-3",
         Fault::stalled(Fault::half).once(),
         "stream: download error: timed out (no data for 1 s)",
         {fetch, "the server stopped sending", "network error: timed out (no data for 1 s)"},
         true,
         1 + download_resumes,
         Fault::stalled(0)},
        {"stalled before the head",
         "tr-1-3",
         Fault::held(),
         "stream: request failed: timed out (no data for 1 s)",
         {fetch, "no answer from the server", "network error: timed out (no data for 1 s)"}},
        {"trickling",
         "tr-1-3",
         trickle,
         "stream: download error: too slow (under 1024 bytes/s for 1500 ms)",
         {fetch, "the server stopped sending",
          "network error: too slow (under 1024 bytes/s for 1500 ms)"},
         false,
         1,
         std::nullopt,
         64},
        {"cut off",
         "tr-1-3",
         Fault::close_mid_body().once(),
         "stream: download error: request or response body error",
         {fetch, "the connection was lost", "network error: request or response body error"},
         true,
         1 + download_resumes,
         cut_at_once},
        {"cut off, then 502 each time",
         "tr-1-3",
         Fault::close_mid_body().once(),
         "stream: download error: HTTP status server error (502 Bad Gateway)",
         {fetch, "the server answered 502 Bad Gateway",
          "network error: HTTP status server error (502 Bad Gateway)"},
         true,
         1 + download_resumes,
         Fault::http_status(502)},
        // The song was there a moment ago: its server is away.
        {"cut off, then 404",
         "tr-1-3",
         Fault::close_mid_body().once(),
         "stream: download error: HTTP status client error (404 Not Found)",
         {fetch, "the server answered 404 Not Found",
          "network error: HTTP status client error (404 Not Found)"},
         true,
         1 + download_resumes,
         Fault::http_status(404)},
        {"cut off, then 401 from a proxy",
         "tr-1-3",
         Fault::close_mid_body().once(),
         "stream: download error: HTTP status client error (401 Unauthorized)",
         {auth, "the server refused the sign-in",
          "network error: HTTP status client error (401 Unauthorized)"},
         true,
         2,
         Fault::http_status(401)},
        {"cut off by a server without ranges",
         "tr-1-3",
         cut_without_ranges,
         "stream: download error: request or response body error",
         {fetch, "the connection was lost", "network error: request or response body error"},
         true},
        // Every hop is logged as a request of the stream.
        {"redirects without end",
         "tr-1-3",
         Fault::redirect_forever(),
         "stream: request failed: error following redirect",
         {fetch, "the server's redirects could not be followed",
          "network error: error following redirect"},
         false,
         11},
        {"cut off, no ranges",
         "tr-1-3",
         no_ranges_cut,
         "stream: download error: request or response body error",
         {fetch, "the connection was lost", "network error: request or response body error"},
         true},
        // Refused at its head: not a byte is kept.
        {"a stated length past the cache budget",
         "tr-1-3",
         stated_3gib,
         "stream: download error: stated length of 3221225472 bytes is larger than 2147483648 "
         "bytes",
         {refused, "the song is larger than the 2 GiB the cache can hold",
          "stated length of 3221225472 bytes is larger than 2147483648 bytes"}},
        {"JSON error with 200",
         "tr-9-9",
         std::nullopt,
         "stream: request failed: server error: Song not found",
         {refused, "song not found", "server error: Song not found"}},
        {"JSON error labelled audio",
         "tr-1-3",
         json_as_audio,
         "stream: request failed: server error: Transcoding failed",
         {refused, "transcoding failed", "server error: Transcoding failed"}},
        {"JSON sign-in error",
         "tr-1-3",
         Fault::server_error(40, "Wrong username or password"),
         "stream: request failed: server error: Wrong username or password",
         {auth, "wrong username or password", "server error: Wrong username or password"}},
        {"JSON error of a user not allowed",
         "tr-1-3",
         Fault::server_error(50, "User not authorized for the given operation"),
         "stream: request failed: server error: User not authorized for the given operation",
         {auth, "user not authorized for the given operation",
          "server error: User not authorized for the given operation"}},
        {"JSON error without its message",
         "tr-1-3",
         Fault::envelope_fault(testing::EnvelopeFault::FailedWithoutError),
         "stream: request failed: server error: unknown server error",
         {refused, "the server refused the song", "server error: unknown server error"}},
        {"JSON without an envelope",
         "tr-1-3",
         Fault::raw_body("{}", "application/json"),
         "stream: request failed: reply is not audio: JSON body",
         {fetch, "the server sent something that is not a song", "reply is not audio: JSON body"}},
        {"HTML page",
         "tr-1-3",
         Fault::raw_body("<html><body>Sign in to the Wi-Fi</body></html>"),
         "stream: request failed: reply is not audio: content type text/html",
         {fetch, "the server sent a page, not a song",
          "reply is not audio: content type text/html"}},
        {"HTML labelled binary",
         "tr-1-3",
         Fault::raw_body("\n<!DOCTYPE html><html></html>", "application/octet-stream"),
         "stream: request failed: reply is not audio: HTML or XML body",
         {fetch, "the server sent a page, not a song", "reply is not audio: HTML or XML body"}},
        {"plain text",
         "tr-1-3",
         Fault::raw_body("hello", "text/plain"),
         "stream: request failed: reply is not audio: content type text/plain",
         {fetch, "the server sent something that is not a song",
          "reply is not audio: content type text/plain"}},
        // Nothing a later try would mend.
        {"empty",
         "tr-1-3",
         Fault::raw_body("", "audio/flac"),
         "stream: request failed: empty body",
         {refused, "the server sent an empty song", "empty body"}},
    };
    // Every status as the first answer.
    const struct {
        int code;
        const char* phrase;
        // Expected when the status answers the very first request. 408, 429, 500, 502, 503, 504
        // and 599 are faults a later try may mend; 401, 403 and 407 are the sign-in's; the others
        // are final. 404 and 410 belong to the final ones here because the test server still
        // answers its ping, which makes the absence the song's own.
        FetchFailure kind;
        const char* said;
    } statuses[] = {
        {400, "Bad Request", refused, "the server answered 400 Bad Request"},
        {401, "Unauthorized", auth, "the server refused the sign-in"},
        {403, "Forbidden", auth, "the server refused the sign-in"},
        {404, "Not Found", refused, "song not found"},
        {407, "Proxy Authentication Required", auth, "the server refused the sign-in"},
        {408, "Request Timeout", fetch, "the server answered 408 Request Timeout"},
        {410, "Gone", refused, "the song is gone from the server"},
        {416, "Range Not Satisfiable", refused, "the server answered 416 Range Not Satisfiable"},
        {429, "Too Many Requests", fetch, "the server answered 429 Too Many Requests"},
        {500, "Internal Server Error", fetch, "the server answered 500 Internal Server Error"},
        {501, "Not Implemented", refused, "the server answered 501 Not Implemented"},
        {502, "Bad Gateway", fetch, "the server answered 502 Bad Gateway"},
        {503, "Service Unavailable", fetch, "the server answered 503 Service Unavailable"},
        {504, "Gateway Timeout", fetch, "the server answered 504 Gateway Timeout"},
        {599, "", fetch, "the server answered 599"},
    };
    for (const auto& st : statuses) {
        // The text goes into the expected line and the struct into the expected buffer state, both
        // from one call, so the two cannot drift apart.
        auto [text, named] = status(st.code, st.phrase, st.kind, st.said);
        modes.push_back({"status", "tr-1-3", Fault::http_status(st.code),
                         "stream: request failed: " + text, named});
    }
    // The server's own phrase is the client's text; the listener reads the
    // standard one.
    modes.push_back({"500 with a phrase of its own",
                     "tr-1-3",
                     Fault::http_status(500, "Kaputt", "<html>oops</html>"),
                     "stream: request failed: HTTP status server error (500 Kaputt)",
                     {fetch, "the server answered 500 Internal Server Error",
                      "network error: HTTP status server error (500 Kaputt)"}});

    for (const auto& mode : modes) {
        // The line is part of the trace because the rows made from statuses all share the name
        // "status"; without it a failure would not tell which code it belongs to.
        SCOPED_TRACE(std::string(mode.name) + " " + mode.line);
        // Starts from an empty folder, so that the check of `names()` speaks about this row and
        // not about a track cached by an earlier one.
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
        // Rows without a fault set none below, so one left from the row before would decide their
        // result. The log is cleared too, as the number of requests is checked exactly.
        m_server.clear_faults();
        m_server.clear_requests();
        if (mode.fault)
            m_server.set_fault("stream", *mode.fault);
        // The stream's own fault is used first; this one takes over when that is spent, which is
        // how the first request breaks and the later ones get another answer.
        if (mode.then)
            m_server.set_fault("*", *mode.then);

        DownloadOptions options;
        // The first two values appear in the expected texts ("no data for 1 s", "for 1500 ms") and
        // must change together with them. The stall limit is the shorter, so a server that falls
        // silent is reported as stalled before the rate check can call it slow. The delay of 1 ms
        // turns pauses of 1, 2 and 4 s into milliseconds.
        options.stall_limit = 1s;
        options.rate_window = 1500ms;
        options.retry_delay = 1ms;
        auto [buffer, diagnostics] = download(mode.id, options);
        // Lets go of replies the server is still holding back from this row, so that none is left
        // over when the next one begins.
        m_server.release();

        if (mode.line.empty()) {
            EXPECT_EQ(diagnostics, "");
            EXPECT_FALSE(buffer->failed());
            // Also holds for the chunked row, whose length is known only once the body has ended.
            EXPECT_EQ(buffer->total_len(), flac.size());
            // `value_or` turns a buffer that is not complete into an empty text, so the comparison
            // fails with a message and no missing value is read.
            EXPECT_EQ(text_of(buffer->complete_bytes().value_or(std::vector<std::uint8_t>{})),
                      flac);
            // The list must hold the id and nothing else, so a temporary file left beside the
            // track would fail the row too.
            EXPECT_EQ(names(), std::vector<std::string>{mode.id});
            EXPECT_EQ(testing::file_text(m_dir / mode.id), flac);
        } else {
            // Equality with the whole capture, line end included, also proves that nothing more
            // was written.
            EXPECT_EQ(diagnostics, mode.line + "\n");
            EXPECT_TRUE(buffer->failed());
            EXPECT_EQ(buffer->failure_kind(), mode.named.kind);
            EXPECT_EQ(buffer->failure(), mode.named.reason);
            EXPECT_EQ(buffer->failure_detail(), mode.named.detail);
            // Together with the next line this pins the count exactly when `slack` is 0: either no
            // byte or the half. For the trickle it allows 0 to 64, because how many single bytes
            // arrive in the window depends on timing.
            EXPECT_GE(buffer->received(), mode.half ? flac.size() / 2 : 0u);
            EXPECT_LE(buffer->received(), (mode.half ? flac.size() / 2 : 0u) + mode.slack);
            EXPECT_EQ(names(), std::vector<std::string>{});
            // The reader meets the failure, never a clean end of the track.
            StreamReader reader(buffer);
            // Reads on past the bytes that did arrive. A reader that reported a clean end there
            // would make a broken song look like a short one. The error is the same text for all
            // rows; the reason stays in the buffer.
            auto all = reader.read_to_end();
            ASSERT_FALSE(all);
            EXPECT_EQ(all.error().text, "track download failed");
        }
        // Parts of the signed address: the start of a query, three of its parameters, the user
        // name and password (both "demo") and the host. The buffer's detail is searched as well as
        // stderr, since it holds the client's own words.
        for (const char* secret : {"?", "t=", "s=", "u=", "demo", "127.0.0.1"}) {
            EXPECT_EQ(diagnostics.find(secret), std::string::npos) << secret;
            EXPECT_EQ(buffer->failure_detail().find(secret), std::string::npos) << secret;
        }

        // Plain requests: only the id besides the credentials, no
        // compression; a request for the rest names its first byte.
        auto sent = m_server.requests_for("stream");
        // Fatal, because the loop below judges each request by its position and would say little
        // about a wrong number of them.
        ASSERT_EQ(sent.size(), static_cast<std::size_t>(mode.requests));
        for (std::size_t i = 0; i < sent.size(); ++i) {
            // Compares the full list of pairs, so an extra parameter fails as surely as a wrong
            // id.
            EXPECT_EQ(sent[i].endpoint_pairs(), (QueryPairs{{"id", mode.id}}));
            std::optional<std::string> range;
            for (const auto& header : sent[i].headers) {
                std::string name = header.first;
                // HTTP header names have no fixed case, so they are lowered before the comparison.
                std::transform(name.begin(), name.end(), name.begin(), ::tolower);
                // With a compressed reply the stated length and the offsets of a range would count
                // encoded bytes, while the buffer counts those of the song.
                EXPECT_NE(name, "accept-encoding") << header.second;
                if (name == "range")
                    range = header.second;
            }
            // The first request names no range, and neither do the hops of the redirect row, which
            // has `half` unset. In the retry rows all later requests ask from the same byte,
            // because none of the tries before them brought anything.
            EXPECT_EQ(range, i == 0 || !mode.half
                                 ? std::nullopt
                                 : std::optional<std::string>(
                                       "bytes=" + std::to_string(flac.size() / 2) + "-"));
        }
    }
}

// A break is tried again after 1, 2 and 4 s for every answer of a server
// that may come back (a 404 among them: the song was there a moment ago),
// and ends at the first that says it will not.
TEST_F(TrackDownload, EveryPassingAnswerIsTriedAgainAndNoOther) {
    const std::string flac = served("tr-1-3");
    // Each row gives the first request its half and then the same status to all that follow, so
    // `requests` shows how that status is judged: 4 when it counts as a failed try, 2 when it ends
    // the download at once.
    const struct {
        int status;
        int requests;
        // For 416 the kind describes the first buffer. It fails as `fetch` because the song is
        // begun again in another one; the three requests are the whole song, its rest (416) and
        // the whole song anew (416).
        FetchFailure kind;
    } answers[] = {
        {408, 1 + download_resumes, fetch},
        {429, 1 + download_resumes, fetch},
        {500, 1 + download_resumes, fetch},
        {502, 1 + download_resumes, fetch},
        {503, 1 + download_resumes, fetch},
        {504, 1 + download_resumes, fetch},
        {404, 1 + download_resumes, fetch},
        {410, 1 + download_resumes, fetch},
        {501, 2, refused},
        {400, 2, refused},
        {403, 2, auth},
        // The file is shorter now: the song anew from byte 0, which the
        // server refuses in turn.
        {416, 3, fetch},
    };
    for (const auto& answer : answers) {
        SCOPED_TRACE(answer.status);
        m_server.clear_faults();
        m_server.clear_requests();
        m_server.set_fault("stream", Fault::close_mid_body().once());
        m_server.set_fault("*", Fault::http_status(answer.status));
        DownloadOptions options;
        options.retry_delay = 1ms;
        auto [buffer, diagnostics] = download("tr-1-3", options);
        EXPECT_TRUE(buffer->failed());
        EXPECT_EQ(buffer->failure_kind(), answer.kind);
        // None of the later answers carries audio, so the first half is all there is. For 416 the
        // new start fills a different buffer and leaves this one as it was.
        EXPECT_EQ(buffer->received(), flac.size() / 2);
        EXPECT_EQ(m_server.requests_for("stream").size(),
                  static_cast<std::size_t>(answer.requests));
    }
}

// Uses the default options on purpose, so the real `download_retry_delay` is what gets measured.
// The test takes at least 1 + 2 + 4 = 7 seconds for that reason.
TEST_F(TrackDownload, TheBackOffDoublesFromOneSecond) {
    m_server.set_fault("stream", Fault::close_mid_body().once());
    m_server.set_fault("*", Fault::http_status(503));
    auto [buffer, diagnostics] = download("tr-1-3");
    EXPECT_EQ(buffer->failure(), "the server answered 503 Service Unavailable");
    auto sent = m_server.requests_for("stream");
    // Four requests leave three gaps, as many as there are entries in `pauses`. The assertion is
    // fatal so that the index below stays in range.
    ASSERT_EQ(sent.size(), 1u + download_resumes);
    // The pauses are at least what they should be; a busy machine only makes
    // them longer.
    const std::chrono::milliseconds pauses[] = {1s, 2s, 4s};
    for (std::size_t i = 1; i < sent.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_GE(sent[i].arrived - sent[i - 1].arrived, pauses[i - 1]);
        // The upper bound tells the series from a steeper one. Pauses of 2, 4 and 8 s would pass
        // all the lower bounds, but 8 s is not below 4 + 3 = 7.
        EXPECT_LT(sent[i].arrived - sent[i - 1].arrived, pauses[i - 1] + 3s);
    }
}

// A 404 or 410 is the song's own only when the server says so: in a
// Subsonic error, or by answering its ping. A proxy that lost the server
// answers the ping as it answers the song, and the song is then one the
// server cannot give now, not one it lacks.
TEST_F(TrackDownload, A404IsTheSongsOnlyWhenTheServerItselfAnswers) {
    const std::string proxy_404 = "HTTP status client error (404 Not Found)";
    // Belongs to the diagnostic line alone. The buffer's detail leaves it out, as the expected
    // `Named` values of the four unconfirmed rows show.
    const std::string unconfirmed = "; the server's ping got no Subsonic answer";
    const struct {
        const char* name;
        Fault stream;
        std::optional<Fault> ping; // none: the server's own ping
        // Takes the ping away together with the song, so the rows that set it need neither a
        // stream fault nor a ping fault.
        bool route_lost = false;   // every request answered by a proxy's 404
        std::string line;
        Named named;
        // Zero in the row whose 404 carries a Subsonic error: that body already proves that the
        // server itself spoke, and no ping is spent on it. A ping answered with an error counts as
        // well as one that succeeds, as the row with the sign-in error shows.
        std::size_t pings = 1;
    } cases[] = {
        {"a plain 404, the ping answered",
         Fault::http_status(404, std::nullopt, "404 page not found"),
         std::nullopt,
         false,
         "stream: request failed: " + proxy_404,
         {refused, "song not found", "network error: " + proxy_404}},
        {"a 410, the ping answered with a sign-in error",
         Fault::http_status(410),
         Fault::server_error(40, "Wrong username or password"),
         false,
         "stream: request failed: HTTP status client error (410 Gone)",
         {refused, "the song is gone from the server",
          "network error: HTTP status client error (410 Gone)"}},
        {"a 404 that carries the server's error",
         Fault::http_status(
             404, std::nullopt,
             R"({"subsonic-response":{"status":"failed","error":{"code":70,"message":"Song not found"}}})"),
         std::nullopt,
         false,
         "stream: request failed: server error: Song not found",
         {refused, "song not found", "server error: Song not found"},
         0},
        {"a proxy without a route to the server",
         Fault{},
         std::nullopt,
         true,
         "stream: request failed: " + proxy_404 + unconfirmed,
         {fetch, "the server answered 404 Not Found", "network error: " + proxy_404}},
        {"a 410, the ping 502",
         Fault::http_status(410),
         Fault::http_status(502),
         false,
         "stream: request failed: HTTP status client error (410 Gone)" + unconfirmed,
         {fetch, "the server answered 410 Gone",
          "network error: HTTP status client error (410 Gone)"}},
        {"a 404, the ping a page",
         Fault::http_status(404),
         Fault::raw_body("<html><body>Sign in to the Wi-Fi</body></html>"),
         false,
         "stream: request failed: " + proxy_404 + unconfirmed,
         {fetch, "the server answered 404 Not Found", "network error: " + proxy_404}},
        {"a 404, the ping unanswered",
         Fault::http_status(404),
         Fault::held(),
         false,
         "stream: request failed: " + proxy_404 + unconfirmed,
         {fetch, "the server answered 404 Not Found", "network error: " + proxy_404}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_server.clear_faults();
        m_server.clear_requests();
        m_server.set_fault("stream", c.stream);
        if (c.ping)
            m_server.set_fault("ping", *c.ping);
        if (c.route_lost)
            m_server.lose_route();
        DownloadOptions options;
        options.stall_limit = 1s;
        // An answer is too old as soon as it is given, so each row sends its own ping. With the
        // default, the answer from one row would serve the next and the count of pings would be 0.
        options.ping_kept_for = 0ms;
        auto [buffer, diagnostics] = download("tr-1-3", options);
        // Undoes `lose_route` for the next row. It is called for all rows, including those that
        // never lost the route.
        m_server.find_route();
        m_server.release();
        EXPECT_EQ(diagnostics, c.line + "\n");
        EXPECT_TRUE(buffer->failed());
        EXPECT_EQ(buffer->failure_kind(), c.named.kind);
        EXPECT_EQ(buffer->failure(), c.named.reason);
        EXPECT_EQ(buffer->failure_detail(), c.named.detail);
        // A 404 or 410 to the first request is not tried again by the download itself, not even
        // when the ping leaves it unconfirmed and the kind is `fetch`.
        EXPECT_EQ(m_server.requests_for("stream").size(), 1u);
        EXPECT_EQ(m_server.requests_for("ping").size(), c.pings);
        EXPECT_EQ(names(), std::vector<std::string>{});
    }
}

// A run of songs answered 404 by a proxy costs one ping, and the server's
// answer is asked again once it is a few seconds old.
TEST_F(TrackDownload, ARunOfSongsAnswered404CostsOnePing) {
    // The proxy answers song and ping alike with 404. That failed ping is remembered too: the
    // second and third song reuse it and still end as `fetch`.
    m_server.lose_route();
    for (const char* id : {"tr-1-1", "tr-1-2", "tr-1-3"}) {
        SCOPED_TRACE(id);
        auto [buffer, diagnostics] = download(id);
        EXPECT_EQ(buffer->failure_kind(), fetch);
    }
    EXPECT_EQ(m_server.requests_for("ping").size(), 1u);
    m_server.find_route();
    DownloadOptions options;
    // Makes the remembered answer count as expired, in place of waiting for it to age.
    options.ping_kept_for = 0ms;
    // Now the 404 comes for the song only, while the ping reaches the server again. The same
    // status therefore turns from `fetch` into `refused`.
    m_server.set_fault("stream", Fault::http_status(404));
    auto [buffer, diagnostics] = download("tr-1-1", options);
    EXPECT_EQ(buffer->failure_kind(), refused);
    // The log was not cleared in between: one ping for the three songs before, one for this song.
    EXPECT_EQ(m_server.requests_for("ping").size(), 2u);
}

// A busy server that says when to come back is asked again then, never
// sooner, and never later than a minute: its own back-off is set aside.
TEST_F(TrackDownload, ARetryAfterOfABusyServerSetsTheNextTry) {
    const std::string flac = served("tr-1-3");
    const auto in_two_seconds = [] {
        // Retry-After may hold a number of seconds or an HTTP date. Such a date is written in GMT,
        // hence `gmtime_r` and not the local time.
        std::time_t at = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now()) + 2;
        std::tm utc{};
        gmtime_r(&at, &utc);
        char text[64];
        std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &utc);
        return std::string(text);
    };
    const struct {
        const char* name;
        int status;
        std::string retry_after;
        std::chrono::milliseconds at_least;
        std::chrono::milliseconds below;
    } cases[] = {
        {"429 in seconds", 429, "1", 1s, 30s},
        {"503 as a date", 503, in_two_seconds(), 1s, 30s},
        {"503 past the most", 503, "3600", 1s, 30s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Guards `arrived`, which the server's handler fills while the test's own thread waits for
        // the download. Both are declared before the server, so they outlive it.
        std::mutex mutex;
        std::vector<std::chrono::steady_clock::time_point> arrived;
        // The whole song cut at its half; the rest busy once, then refused,
        // so one wait is measured.
        testing::HttpTestServer server([&](const testing::HttpRequest& request) {
            std::size_t count;
            {
                // The count is taken under the same lock as the entry, so it is the number of this
                // very request.
                std::lock_guard lock(mutex);
                arrived.push_back(std::chrono::steady_clock::now());
                count = arrived.size();
            }
            testing::HttpResponse response;
            response.headers = {{"Content-Type", "audio/flac"}, {"Accept-Ranges", "bytes"}};
            // Request 1 has no range and gets the first half. Request 2 asks for the rest and is
            // told to wait. Request 3 gets a 400, which is not a passing answer and ends the
            // download, so that a single wait lies between the last two arrivals.
            if (!request.header("Range")) {
                response.body = flac;
                response.close_after = flac.size() / 2;
            } else if (count == 2) {
                response = testing::HttpResponse::text(c.status, "busy");
                response.headers.emplace_back("Retry-After", c.retry_after);
            } else {
                response = testing::HttpResponse::text(400, "enough");
            }
            return response;
        });
        auto client = NavidromeClient::create(server.base_url(), "demo", "demo");
        ASSERT_TRUE(client);
        m_client = std::move(*client);
        DownloadOptions options;
        // With the download's own back-off at a millisecond, a pause of a second between two
        // requests can only come from the header.
        options.retry_delay = 1ms;
        // Cuts the 3600 s of the last row to one second. Without the cut the download would
        // outlast the minute that `download()` waits.
        options.asked_wait_most = 1s;
        auto [buffer, diagnostics] = download("tr-1-3", options);
        // The failure names the third reply, which shows that the busy answer was taken as a
        // failed try and did not end the download.
        EXPECT_EQ(buffer->failure(), "the server answered 400 Bad Request");
        std::lock_guard lock(mutex);
        // Fatal because the next lines read `arrived[1]` and `arrived[2]`.
        ASSERT_EQ(arrived.size(), 3u);
        EXPECT_GE(arrived[2] - arrived[1], c.at_least);
        EXPECT_LT(arrived[2] - arrived[1], c.below);
    }
}

// A network that drops every packet: the connect gives up long before a
// stalled transfer would.
TEST_F(TrackDownload, AConnectWithoutAnswerGivesUpAtItsOwnLimit) {
    // Pins the default limits, since the rest of the test runs with a shorter connect limit and
    // would not notice a change to them.
    EXPECT_EQ(DownloadOptions{}.connect_limit, 10s);
    EXPECT_EQ(DownloadOptions{}.stall_limit, 30s);
    m_server.hang_connects();
    DownloadOptions options;
    options.connect_limit = 300ms;
    const auto began = std::chrono::steady_clock::now();
    auto [buffer, diagnostics] = download("tr-1-3", options);
    const auto took = std::chrono::steady_clock::now() - began;
    // The server has to take connects again before the second download below, so this stands ahead
    // of the checks.
    m_server.answer_connects();
    EXPECT_EQ(diagnostics, "stream: request failed: timed out (no answer to the name look-up or "
                           "the connect for 300 ms)\n");
    EXPECT_TRUE(buffer->failed());
    EXPECT_EQ(buffer->failure_kind(), fetch);
    EXPECT_EQ(buffer->failure(), "no answer from the server");
    EXPECT_EQ(buffer->failure_detail(),
              "network error: timed out (no answer to the name look-up or the connect for 300 ms)");
    // Not the stall limit's 30 s.
    EXPECT_LT(took, 20s);
    // No request arrived at all: the limit struck while connecting, before anything of the song
    // was asked for.
    EXPECT_TRUE(m_server.requests_for("stream").empty());

    // Answered again: the same song downloads.
    auto [again, quiet] = download("tr-1-3", options);
    // The second run has a buffer of its own and the same 300 ms limit, so a failed connect leaves
    // nothing behind in the client that would spoil the next download.
    EXPECT_FALSE(again->failed());
    EXPECT_EQ(quiet, "");
}

// Holds the reply at its half to look at the buffer in the middle of a download. With a
// Content-Length the total is known as soon as the first bytes can be read; with a chunked body it
// stays unknown until the body has ended.
TEST_F(TrackDownload, LengthIsAnnouncedWithTheFirstBytesOrAtTheEnd) {
    const std::string flac = served("tr-1-3");
    // Each reply is held back after its first half until the test lets it go.
    for (bool chunked : {false, true}) {
        SCOPED_TRACE(chunked ? "chunked" : "length known");
        m_server.clear_faults();
        Fault fault = Fault::stalled(Fault::half);
        fault.chunked = chunked;
        m_server.set_fault("stream", fault);
        // Started by hand, because `download()` returns only after the end and this test has to
        // look before it.
        auto buffer = StreamBuffer::create();
        auto done = asio::co_spawn(
            m_runtime.executor(),
            download_track(m_client, "tr-1-3", m_dir, m_dir / "tr-1-3", buffer), asio::use_future);
        // Waits until the server has sent the first half and is holding the rest, so the checks
        // that follow do not depend on timing.
        ASSERT_TRUE(m_server.wait_for_held(1, 30s));
        // The first half, as a reader sees it while the download goes on.
        StreamReader reader(buffer);
        std::vector<std::uint8_t> first(flac.size() / 2);
        // Blocks until the whole first half is in the buffer. The length must be known by then if
        // the server stated one, which makes the next check sound.
        ASSERT_TRUE(reader.read_exact(first));
        EXPECT_EQ(buffer->total_len(),
                  chunked ? std::nullopt : std::optional<std::uint64_t>(flac.size()));
        // The file may not appear while bytes are missing; a cached track is taken as whole.
        EXPECT_FALSE(fs::exists(m_dir / "tr-1-3"));

        m_server.release();
        ASSERT_EQ(done.wait_for(60s), std::future_status::ready);
        EXPECT_EQ(buffer->total_len(), flac.size());
        EXPECT_EQ(testing::file_text(m_dir / "tr-1-3"), flac);
        // The next round checks again that no file exists before the release, so this round's file
        // has to go.
        fs::remove(m_dir / "tr-1-3");
    }
}

TEST_F(TrackDownload, ABreakIsMendedFromWhereItStopped) {
    const std::string flac = served("tr-1-3");
    const auto whole = testing::decoded_samples(flac);
    // Two empty lists of samples would compare equal, so the reference must hold something for the
    // later comparison to mean anything.
    ASSERT_GT(whole.size(), 0u);
    Fault cut_at_40 = Fault::close_mid_body().once();
    // Multiplies before dividing, so the only rounding is at the end. A cut away from the half
    // shows that the resume follows the bytes received and not a fixed point.
    cut_at_40.close_after = flac.size() * 4 / 10;
    const std::vector<std::size_t> from_half = {flac.size() / 2};
    // The length of `from` also sets how many requests are expected: one for the start and one per
    // entry. "Two 502s" has three entries with the same offset, since both failed tries bring
    // nothing and the third gets the rest. "Cut five times" has five different ones and passes the
    // limit of three tries only because each brings enough to start the count again.
    struct Break {
        const char* name;
        Fault fault;
        std::optional<Fault> then; // for the requests after the first
        // The first byte asked for by each request after the first.
        std::vector<std::size_t> from;
    } breaks[] = {
        {"cut", Fault::close_mid_body().once(), std::nullopt, from_half},
        {"stalled", Fault::stalled(Fault::half).once(), std::nullopt, from_half},
        // A server restarting behind its proxy.
        {"cut at 40 %, then two 502s", cut_at_40, Fault::http_status(502).limited(2),
         std::vector<std::size_t>(3, cut_at_40.close_after.value())},
        // Each try that brings bytes enough starts the count of tries again.
        {"cut five times",
         Fault::close_mid_body().limited(5),
         std::nullopt,
         {halves(flac.size(), 1), halves(flac.size(), 2), halves(flac.size(), 3),
          halves(flac.size(), 4), halves(flac.size(), 5)}},
    };
    for (const auto& cut : breaks) {
        SCOPED_TRACE(cut.name);
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
        m_server.clear_requests();
        m_server.clear_faults();
        m_server.set_fault("stream", cut.fault);
        if (cut.then)
            m_server.set_fault("*", *cut.then);

        DownloadOptions options;
        options.stall_limit = 1s;
        options.retry_delay = 1ms;
        // The track is 115 KiB: its fifth cut brings under 4 KiB.
        options.progress_bytes = 1024;
        auto buffer = StreamBuffer::create();
        ::testing::internal::CaptureStderr();
        // Run by hand so that the decoder below can read the buffer while the download still fills
        // it. It has to wait out the break as a player would, and sees neither an error nor an
        // early end.
        auto done = asio::co_spawn(
            m_runtime.executor(),
            download_track(m_client, "tr-1-3", m_dir, m_dir / "tr-1-3", buffer, options),
            asio::use_future);
        // The song as it plays: through the break to its real end.
        auto heard = testing::decoded_samples(buffer);
        ASSERT_EQ(done.wait_for(60s), std::future_status::ready);
        // A break that was mended is not reported.
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
        m_server.release();

        EXPECT_FALSE(buffer->failed());
        EXPECT_EQ(heard.size(), whole.size());
        // Compared inside EXPECT_TRUE, so a mismatch prints a short note and not two long lists of
        // samples.
        EXPECT_TRUE(heard == whole) << "the frames differ";
        EXPECT_EQ(testing::file_text(m_dir / "tr-1-3"), flac);
        auto sent = m_server.requests_for("stream");
        ASSERT_EQ(sent.size(), 1 + cut.from.size());
        for (std::size_t i = 1; i < sent.size(); ++i) {
            auto range = std::find_if(sent[i].headers.begin(), sent[i].headers.end(),
                                      [](const auto& header) { return header.first == "Range"; });
            ASSERT_NE(range, sent[i].headers.end());
            // Entry `i - 1` belongs to request `i`, because the first request has no range and no
            // entry.
            EXPECT_EQ(range->second, "bytes=" + std::to_string(cut.from[i - 1]) + "-");
        }
    }
}

// A break at the half, then a request for the rest, answered in each way a
// server or a proxy answers it; the file on the server may have changed
// meanwhile. Only the rest of the same file is taken; anything else starts
// the song again from byte 0 once, and nothing of two files, of a short
// rest or of a long one is ever cached.
TEST_F(TrackDownload, AReplyToARequestForTheRest) {
    const std::string flac = served("tr-1-3");
    // Where the first reply breaks off, and so also the first byte missing: bytes 0 to `half - 1`
    // have arrived.
    const std::size_t half = flac.size() / 2;
    // The file as the server has it after the break.
    enum class Now { same, retagged, longer, shorter };
    std::string retagged = flac;
    // Changes 32 bytes near the end and keeps the length. XOR with a value other than zero alters
    // each of them, so a file pieced together from both versions could not equal either.
    for (std::size_t i = flac.size() - 64; i < flac.size() - 32; ++i)
        retagged[i] = static_cast<char>(retagged[i] ^ 0x5a);
    auto file_now = [&](Now now) {
        switch (now) {
        case Now::same:
            return flac;
        case Now::retagged:
            return retagged;
        case Now::longer:
            return flac + std::string(1000, 'x');
        case Now::shorter:
            // A quarter of the old file, less than the half already received, so the byte asked
            // for lies past its end and a 416 is the fitting answer.
            return flac.substr(0, half / 2);
        }
        return flac;
    };
    // The validators the server sends, of the file before and after.
    enum class Names { none, etag, weak_etag_and_date, date };
    struct Validators {
        std::string etag;
        std::string date;
    };
    // Gives the server's headers before and after the change: the tag goes from "v1" to "v2" and
    // the date moves on ten minutes. The weak form has W/ in front of the quoted tag, which is
    // what the checks further down look at.
    auto validators = [](Names names, bool changed) {
        const std::string version = changed ? "2" : "1";
        const std::string date =
            changed ? "Mon, 06 May 2024 10:10:00 GMT" : "Mon, 06 May 2024 10:00:00 GMT";
        switch (names) {
        case Names::none:
            return Validators{};
        case Names::etag:
            return Validators{"\"v" + version + "\"", ""};
        case Names::weak_etag_and_date:
            return Validators{"W/\"v" + version + "\"", date};
        case Names::date:
            return Validators{"", date};
        }
        return Validators{};
    };
    // The first reply to the request for the rest (later ones are the rest
    // as asked), unless If-Range finds the file changed.
    enum class Range { as_asked, none, from_zero, other_byte, capped };
    enum class Length { short_of, exact, longer_by };
    // `started_over` ends with a second buffer that is whole, `refused` with a second buffer that
    // fails too. `kept` and `failed` have no second buffer: the first fails, in one case because a
    // page came in place of the rest, in the other because the rest ran too long.
    enum class Outcome { resumed, started_over, kept, refused, failed };
    struct Row {
        const char* name;
        int status;
        Range range;
        testing::Framing framing;
        Length length;
        Now now;
        Names names;
        Outcome outcome;
        // What the track cache holds afterwards.
        std::optional<Now> cached;
        // The offsets the requests asked from; none: the whole file.
        std::vector<std::optional<std::size_t>> from;
        // The server keeps to If-Range; a body in place of the rest's.
        bool if_range = true;
        std::string body = {};
        // Every whole file breaks at its half, and every rest is answered so.
        bool again = false;
    };
    using F = testing::Framing;
    const auto none = std::optional<std::size_t>();
    // Where a rest cut to half its size ends. For a file of 100 bytes: 50 + 50 / 2 = 75.
    const std::size_t three_quarters = half + (flac.size() - half) / 2;
    const std::vector<std::optional<std::size_t>> resumed = {none, half};
    // Three requests: the song, its rest, and the song again. A reply with the whole file in place
    // of the rest is not used as the new start; the download asks for byte 0 afresh.
    const std::vector<std::optional<std::size_t>> anew = {none, half, none};
    // Read a row as a sequence. "A changed file, by its ETag": the first reply breaks at the half;
    // the second request carries If-Range "v1", but the tag is now "v2", so the server sends the
    // whole new file; the third request has no range and brings that file complete, which is what
    // gets cached.
    const Row rows[] = {
        {"the rest, by its ETag", 206, Range::as_asked, F::ContentLength, Length::exact, Now::same,
         Names::etag, Outcome::resumed, Now::same, resumed},
        {"the rest, by its date", 206, Range::as_asked, F::ContentLength, Length::exact, Now::same,
         Names::date, Outcome::resumed, Now::same, resumed},
        {"the rest of a server without validators", 206, Range::as_asked, F::ContentLength,
         Length::exact, Now::same, Names::none, Outcome::resumed, Now::same, resumed},
        {"the rest, chunked", 206, Range::as_asked, F::Chunked, Length::exact, Now::same,
         Names::etag, Outcome::resumed, Now::same, resumed},
        // A re-tag inside the tag's padding: the same length, other bytes.
        {"a changed file, by its ETag", 206, Range::as_asked, F::ContentLength, Length::exact,
         Now::retagged, Names::etag, Outcome::started_over, Now::retagged, anew},
        {"a changed file, by its date", 206, Range::as_asked, F::ContentLength, Length::exact,
         Now::retagged, Names::date, Outcome::started_over, Now::retagged, anew},
        {"a weak ETag is no proof, the date is", 206, Range::as_asked, F::ContentLength,
         Length::exact, Now::retagged, Names::weak_etag_and_date, Outcome::started_over,
         Now::retagged, anew},
        {"a changed file from a server that ignores If-Range", 206, Range::as_asked,
         F::ContentLength, Length::exact, Now::retagged, Names::etag, Outcome::started_over,
         Now::retagged, anew, false},
        // A rest that ends cleanly early is a break: the next asks from there.
        {"a short chunked rest",
         206,
         Range::as_asked,
         F::Chunked,
         Length::short_of,
         Now::same,
         Names::etag,
         Outcome::resumed,
         Now::same,
         {none, half, three_quarters}},
        {"a short rest without a length",
         206,
         Range::as_asked,
         F::CloseDelimited,
         Length::short_of,
         Now::same,
         Names::none,
         Outcome::resumed,
         Now::same,
         {none, half, three_quarters}},
        {"a shorter length than asked", 206, Range::as_asked, F::ContentLength, Length::short_of,
         Now::same, Names::etag, Outcome::started_over, Now::same, anew},
        {"a longer length than asked", 206, Range::as_asked, F::ContentLength, Length::longer_by,
         Now::same, Names::etag, Outcome::started_over, Now::same, anew},
        {"a long chunked rest", 206, Range::as_asked, F::Chunked, Length::longer_by, Now::same,
         Names::etag, Outcome::failed, std::nullopt, resumed},
        {"no Content-Range", 206, Range::none, F::ContentLength, Length::exact, Now::same,
         Names::etag, Outcome::started_over, Now::same, anew},
        {"the whole file as a 206", 206, Range::from_zero, F::ContentLength, Length::exact,
         Now::same, Names::etag, Outcome::started_over, Now::same, anew},
        {"the rest from another byte", 206, Range::other_byte, F::ContentLength, Length::exact,
         Now::same, Names::etag, Outcome::started_over, Now::same, anew},
        {"a capped range", 206, Range::capped, F::ContentLength, Length::exact, Now::same,
         Names::etag, Outcome::started_over, Now::same, anew},
        {"the rest of a longer file", 206, Range::as_asked, F::ContentLength, Length::exact,
         Now::longer, Names::none, Outcome::started_over, Now::longer, anew},
        {"416 for a file now shorter", 416, Range::as_asked, F::ContentLength, Length::exact,
         Now::shorter, Names::none, Outcome::started_over, Now::shorter, anew},
        {"the whole file in place of the rest", 200, Range::as_asked, F::ContentLength,
         Length::exact, Now::same, Names::none, Outcome::started_over, Now::same, anew},
        // The bytes so far stay the song's: a later try may bring the rest.
        {"a portal's page in place of the rest", 200, Range::as_asked, F::ContentLength,
         Length::exact, Now::same, Names::etag, Outcome::kept, std::nullopt, resumed, true,
         "<html>Sign in to the Wi-Fi</html>"},
        // The song anew breaks too, and its rest is answered the same way.
        {"the whole file again, twice",
         200,
         Range::as_asked,
         F::ContentLength,
         Length::exact,
         Now::same,
         Names::none,
         Outcome::refused,
         std::nullopt,
         {none, half, none, half},
         true,
         "",
         true},
        {"416, twice",
         416,
         Range::as_asked,
         F::ContentLength,
         Length::exact,
         Now::same,
         Names::none,
         Outcome::refused,
         std::nullopt,
         {none, half, none, half},
         true,
         "",
         true},
    };
    // The offset is the same in both lines of the rows that fail twice, since the song breaks at
    // its half the second time as well.
    const std::string not_resumed =
        "the server did not resume the download at byte " + std::to_string(half);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
        std::mutex mutex;
        // Counts the replies with the whole file. It also marks the moment of change: while it is
        // 0 the old file and its validators are served, afterwards the row's own.
        int wholes = 0;
        int rests = 0;
        std::vector<std::optional<std::string>> ranges; // of every request
        std::vector<std::optional<std::string>> if_ranges;
        testing::HttpTestServer server([&](const testing::HttpRequest& request) {
            // Held for the whole handler, because the two counters decide the reply and must match
            // the request being answered.
            std::lock_guard lock(mutex);
            const auto range = request.header("Range");
            ranges.push_back(range);
            if_ranges.push_back(request.header("If-Range"));
            // The file changes once the first reply broke off.
            const bool changed = wholes > 0 && row.now != Now::same;
            const std::string file = changed ? file_now(row.now) : flac;
            const Validators named = validators(row.names, changed);
            testing::HttpResponse response;
            response.headers = {{"Content-Type", "audio/flac"}, {"Accept-Ranges", "bytes"}};
            if (!named.etag.empty())
                response.headers.emplace_back("ETag", named.etag);
            if (!named.date.empty())
                response.headers.emplace_back("Last-Modified", named.date);
            response.body = file;
            const auto if_range = request.header("If-Range");
            // Plays a server's side of If-Range. A tag counts only if it is strong, that is if it
            // begins with a quote; a date must be equal. A request without the header passes as
            // the same file, which is why the rows without validators reach the range replies even
            // when the file has changed.
            const bool same_file = !if_range ||
                                   (*if_range == named.etag && named.etag.starts_with("\"")) ||
                                   *if_range == named.date;
            // With `if_range` false a failed match is ignored and the new file's bytes go out as a
            // normal 206. Their length and range fit perfectly, so the ETag in that reply is the
            // one sign the download has that they belong to another file.
            if (!range || (row.if_range && !same_file)) {
                // The first whole file breaks at its half, later ones arrive complete. With
                // `again` they break too, so the fresh start also has to ask for a rest and gets
                // the second refusal.
                if (wholes++ == 0 || row.again)
                    response.close_after = half;
                return response;
            }
            // Skips the six characters of "bytes="; `stoull` then stops at the dash, so
            // "bytes=500-" gives 500.
            const std::size_t from = std::stoull(range->substr(6));
            // After the row's special reply, later requests for the rest are answered correctly.
            // The rows with a short rest rely on this to complete from the three-quarter mark.
            if (rests++ > 0 && !row.again) {
                response.status = 206;
                // The last position in a Content-Range is inclusive, hence the size minus one.
                response.headers.emplace_back("Content-Range",
                                              "bytes " + std::to_string(from) + "-" +
                                                  std::to_string(file.size() - 1) + "/" +
                                                  std::to_string(file.size()));
                response.body = file.substr(from);
                return response;
            }
            response.status = row.status;
            response.framing = row.framing;
            if (row.status == 416) {
                response.headers.emplace_back("Content-Range",
                                              "bytes */" + std::to_string(file.size()));
                response.body.clear();
                return response;
            }
            if (row.status == 200) {
                if (!row.body.empty()) {
                    // Overwrites the Content-Type, which stands first in the list of headers set
                    // above. Moving it there would break this line.
                    response.headers[0].second = "text/html";
                    response.body = row.body;
                }
                return response;
            }
            std::size_t first = from;
            std::size_t last = file.size() - 1;
            if (row.range == Range::from_zero)
                first = 0;
            if (row.range == Range::other_byte)
                first = 10;
            // Inclusive again, so 4096 bytes in all, while the total after the slash is still that
            // of the full file.
            if (row.range == Range::capped)
                last = from + 4095;
            if (row.range != Range::none)
                response.headers.emplace_back(
                    "Content-Range", "bytes " + std::to_string(first) + "-" + std::to_string(last) +
                                         "/" + std::to_string(file.size()));
            response.body = file.substr(first, last - first + 1);
            // Done after the Content-Range is written, so the header still promises the full rest.
            // With a Content-Length the mismatch shows in the head and the song starts over. With
            // a chunked or close-delimited body it shows only at the end: a short one is resumed
            // from where it stopped, a long one fails the buffer.
            if (row.length == Length::short_of)
                response.body.resize(response.body.size() / 2);
            if (row.length == Length::longer_by)
                response.body += std::string(100, 'x');
            return response;
        });
        auto client = NavidromeClient::create(server.base_url(), "demo", "demo");
        ASSERT_TRUE(client);
        m_client = std::move(*client);
        DownloadOptions options;
        options.retry_delay = 1ms;
        std::vector<std::shared_ptr<StreamBuffer>> restarted;
        // Collects the replacement buffers in order. It runs on the runtime, and the list is read
        // only after `download()` has returned.
        options.restarted = [&](std::shared_ptr<StreamBuffer> fresh) {
            restarted.push_back(std::move(fresh));
        };
        auto [buffer, diagnostics] = download("tr-1-3", options);

        // Every request for the rest asks from the first byte missing, with
        // the first reply's strong ETag, else its date.
        std::vector<std::optional<std::string>> asked;
        for (const auto& from : row.from)
            asked.push_back(from
                                ? std::optional<std::string>("bytes=" + std::to_string(*from) + "-")
                                : std::nullopt);
        // Compares the whole sequence, so a request too many, one missing or one out of order
        // fails here.
        EXPECT_EQ(ranges, asked);
        const Validators first = validators(row.names, false);
        // A weak tag begins with W/ and not with a quote, so the date takes its place. With
        // neither, the text is empty and no If-Range is expected.
        const std::string proof = first.etag.starts_with("\"") ? first.etag : first.date;
        for (std::size_t i = 0; i < ranges.size() && i < if_ranges.size(); ++i) {
            SCOPED_TRACE(i);
            // If-Range makes sense only beside a Range, so the requests for the whole song must
            // not carry it, even when a validator is known.
            EXPECT_EQ(if_ranges[i], ranges[i] && !proof.empty() ? std::optional<std::string>(proof)
                                                                : std::nullopt);
        }
        // A row without `cached` expects no file at all, not an empty one.
        EXPECT_EQ(testing::file_text(m_dir / "tr-1-3"),
                  row.cached ? std::optional<std::string>(file_now(*row.cached)) : std::nullopt);

        const auto bytes_of = [](const std::shared_ptr<StreamBuffer>& b) {
            return text_of(b->complete_bytes().value_or(std::vector<std::uint8_t>{}));
        };
        switch (row.outcome) {
        case Outcome::resumed:
            EXPECT_EQ(diagnostics, "");
            EXPECT_FALSE(buffer->failed());
            // All rows that resume keep the file unchanged, so the result can be held against the
            // first version.
            EXPECT_EQ(bytes_of(buffer), flac);
            EXPECT_TRUE(restarted.empty());
            break;
        case Outcome::started_over:
            // The old bytes stay as they are, for whoever reads them.
            EXPECT_EQ(diagnostics, "stream: download error: " + not_resumed + "\n");
            EXPECT_EQ(buffer->failure_kind(), fetch);
            EXPECT_EQ(buffer->failure(), "the song is fetched again from its start");
            EXPECT_EQ(buffer->received(), half);
            // Fatal, as the next lines read the first entry. Exactly one new buffer also shows
            // that the song was begun again just once.
            ASSERT_EQ(restarted.size(), 1u);
            EXPECT_FALSE(restarted[0]->failed());
            // The new buffer must hold the file as the server has it now, with nothing of the old
            // half in it.
            EXPECT_EQ(bytes_of(restarted[0]), file_now(row.cached.value_or(Now::same)));
            break;
        case Outcome::kept:
            EXPECT_EQ(diagnostics,
                      "stream: download error: reply is not audio: content type text/html\n");
            EXPECT_EQ(buffer->failure_kind(), fetch);
            EXPECT_EQ(buffer->received(), half);
            // The buffer failed but is not marked complete, and it keeps its half, so a resume
            // from that byte remains possible.
            EXPECT_FALSE(buffer->complete_len());
            EXPECT_TRUE(restarted.empty());
            break;
        case Outcome::refused:
            // Two lines because there are two buffers: the first is reported when the song starts
            // over, the second when its rest is refused as well.
            EXPECT_EQ(diagnostics, "stream: download error: " + not_resumed + "\n" +
                                       "stream: download error: " + not_resumed + "\n");
            ASSERT_EQ(restarted.size(), 1u);
            EXPECT_EQ(restarted[0]->failure_kind(), refused);
            EXPECT_EQ(restarted[0]->failure(), "the server did not resume");
            EXPECT_EQ(restarted[0]->received(), half);
            break;
        case Outcome::failed:
            EXPECT_EQ(diagnostics, "stream: download error: body longer than its stated length\n");
            EXPECT_EQ(buffer->failure_kind(), fetch);
            EXPECT_EQ(buffer->failure(), "the server sent more than the song's stated length");
            EXPECT_TRUE(restarted.empty());
            break;
        }
    }
}

// A server that breaks off again and again: tries that bring a few KiB each
// are counted, and the download ends; tries of 64 KiB each go on to the end.
TEST_F(TrackDownload, OnlyATryThatBringsEnoughStartsTheCountOfTriesAgain) {
    const std::string wav = served("tr-2-2");
    const struct {
        const char* name;
        // How much every reply brings before the connection breaks. The two values lie on either
        // side of `download_progress_bytes`, the second exactly on it, so the limit itself counts
        // as progress.
        std::size_t each;
        bool whole;
    } flaps[] = {
        {"4 KiB each time", 4 * 1024, false},
        {"64 KiB each time", download_progress_bytes, true},
    };
    for (const auto& flap : flaps) {
        SCOPED_TRACE(flap.name);
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
        m_server.clear_faults();
        m_server.clear_requests();
        // Not limited to a number of uses, so every request for this track is cut, the last ones
        // included.
        Fault cut = Fault::close_mid_body();
        cut.close_after = flap.each;
        m_server.set_fault("stream", cut);
        DownloadOptions options;
        options.retry_delay = 1ms;
        auto [buffer, diagnostics] = download("tr-2-2", options);
        // The whole case rounds up: a song of 200 KiB in pieces of 64 KiB takes (200 + 63) / 64 =
        // 4 requests, the last for 8 KiB. The other case ends after the first request and three
        // tries.
        const std::size_t requests =
            flap.whole ? (wav.size() + flap.each - 1) / flap.each : 1 + download_resumes;
        EXPECT_EQ(m_server.requests_for("stream").size(), requests);
        if (flap.whole) {
            EXPECT_EQ(diagnostics, "");
            EXPECT_FALSE(buffer->failed());
            EXPECT_EQ(testing::file_text(m_dir / "tr-2-2"), wav);
        } else {
            EXPECT_EQ(diagnostics, "stream: download error: request or response body error\n");
            EXPECT_EQ(buffer->failure(), "the connection was lost");
            // The pieces are kept although they do not count as progress: four requests of 4 KiB
            // leave 16384 bytes.
            EXPECT_EQ(buffer->received(), requests * flap.each);
            EXPECT_EQ(names(), std::vector<std::string>{});
        }
    }
}

TEST_F(TrackDownload, ARestWhoseStatedLengthIsPastTheBudgetIsRefused) {
    const std::string flac = served("tr-1-3");
    const std::size_t half = flac.size() / 2;
    // Atomic because the server's handler raises it while the test's thread reads it at the end.
    std::atomic<int> requests{0};
    // The first reply states no length; the rest claims 3 GiB in all.
    testing::HttpTestServer server([&](const testing::HttpRequest&) {
        testing::HttpResponse response;
        response.headers = {{"Content-Type", "audio/flac"}, {"Accept-Ranges", "bytes"}};
        // A chunked reply states no length, so the limit cannot be applied at the first head. The
        // size first shows in the Content-Range of the second reply.
        if (requests++ == 0) {
            response.framing = testing::Framing::Chunked;
            response.body = flac;
            response.close_after = half;
            return response;
        }
        response.status = 206;
        // The range runs to the real last byte, while the total claims 3221225472. Such a reply
        // would also count as a range cut short, which starts the song over; the single line
        // expected below shows that the limit is judged first.
        response.headers.emplace_back("Content-Range", "bytes " + std::to_string(half) + "-" +
                                                           std::to_string(flac.size() - 1) + "/" +
                                                           std::to_string(3 * gib2 / 2));
        response.body = flac.substr(half);
        return response;
    });
    auto client = NavidromeClient::create(server.base_url(), "demo", "demo");
    ASSERT_TRUE(client);
    m_client = std::move(*client);
    DownloadOptions options;
    options.retry_delay = 1ms;
    auto [buffer, diagnostics] = download("tr-1-3", options);
    EXPECT_EQ(diagnostics, "stream: download error: stated length of 3221225472 bytes is larger "
                           "than 2147483648 bytes\n");
    EXPECT_TRUE(buffer->failed());
    EXPECT_EQ(buffer->failure_kind(), refused);
    EXPECT_EQ(buffer->failure(), "the song is larger than the 2 GiB the cache can hold");
    EXPECT_EQ(buffer->received(), half);
    // The refused total is not announced to readers, and the half received before stays.
    EXPECT_EQ(buffer->total_len(), std::nullopt);
    // The refusal is final: neither a further try nor a fresh start follows.
    EXPECT_EQ(requests.load(), 2);
    EXPECT_EQ(names(), std::vector<std::string>{});
}

TEST_F(TrackDownload, ABodyWithoutEndFailsWithinItsLimit) {
    m_server.set_fault("stream", Fault::endless_body());
    DownloadOptions options;
    // 4 * 1024 * 1024 = 4194304, the figure in the expected line. The small limit ends the test
    // quickly, as the body itself never does.
    options.max_len = 4 * 1024 * 1024;
    auto [buffer, diagnostics] = download("tr-1-3", options);
    EXPECT_EQ(diagnostics, "stream: download error: body larger than 4194304 bytes\n");
    EXPECT_TRUE(buffer->failed());
    EXPECT_EQ(buffer->failure_kind(), refused);
    EXPECT_EQ(buffer->failure(), "the song is larger than the 2 GiB the cache can hold");
    // Filled up to the limit and not a byte beyond it, even if the last piece to arrive went past
    // it.
    EXPECT_EQ(buffer->received(), options.max_len);
    EXPECT_EQ(names(), std::vector<std::string>{});
    StreamReader reader(buffer);
    // Goes to the first byte that was not kept. A read there has nothing to give and must return
    // the failure, where a clean end would pass the cut song off as complete.
    reader.seek(SeekFrom::start(options.max_len)).value();
    std::vector<std::uint8_t> more(1);
    auto read = reader.read(more);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().text, "track download failed");
}

TEST_F(TrackDownload, ABrokenDownloadLeavesTheOlderCopyAlone) {
    testing::write_file(m_dir / "tr-1-3", "older copy");
    // Every reply is cut, so the download never completes. The pieces after the first are each
    // half of what remained, all under 64 KiB for this track, so the tries are used up.
    m_server.set_fault("stream", Fault::close_mid_body());
    DownloadOptions options;
    options.retry_delay = 1ms;
    auto [buffer, diagnostics] = download("tr-1-3", options);
    EXPECT_TRUE(buffer->failed());
    EXPECT_EQ(testing::file_text(m_dir / "tr-1-3"), "older copy");
    // The older copy stays and no partial file appears beside it.
    EXPECT_EQ(names(), std::vector<std::string>{"tr-1-3"});
}

TEST_F(TrackDownload, AFinishedDownloadReplacesTheCopyAndPrunes) {
    const std::string flac = served("tr-1-3");
    testing::write_file(m_dir / "tr-1-3", "stale copy");
    // An old file that, with the new track, takes the folder over budget.
    int fd = ::open((m_dir / "old").c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    // Sets the length without writing data, so on file systems with sparse files the 2 GiB take
    // almost no space. The file equals the budget by itself; the new track is what takes the
    // folder past it.
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(gib2)), 0);
    ::close(fd);
    // An hour older than the new track, so the prune has a clear order to go by and removes this
    // file, not the one just written.
    ASSERT_TRUE(testing::set_modified(m_dir / "old", -3600s));

    auto [buffer, diagnostics] = download("tr-1-3");
    EXPECT_EQ(diagnostics, "");
    EXPECT_EQ(testing::file_text(m_dir / "tr-1-3"), flac);
    EXPECT_EQ(names(), std::vector<std::string>{"tr-1-3"});
}

TEST_F(TrackDownload, TheEmptyIdIsDownloadedButNeverCached) {
    // The server refuses it (a missing parameter is an error envelope).
    auto buffer = StreamBuffer::create();
    ::testing::internal::CaptureStderr();
    // Called directly because `download()` would pass `m_dir / ""` as the file. Here the folder is
    // given and the file is not, which is how a track is downloaded without being cached.
    auto done =
        asio::co_spawn(m_runtime.executor(),
                       download_track(m_client, "", m_dir, std::nullopt, buffer), asio::use_future);
    ASSERT_EQ(done.wait_for(60s), std::future_status::ready);
    std::string diagnostics = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(buffer->failed());
    // Compares the start only; what follows is the server's own wording.
    EXPECT_TRUE(diagnostics.starts_with("stream: request failed: server error: ")) << diagnostics;
    EXPECT_EQ(names(), std::vector<std::string>{});
}

TEST_F(TrackDownload, AnAddressThatDoesNotParseIsABadUrl) {
    // Set on the client directly, since the address has to be wrong at the time of the download
    // and not when the client is created.
    m_client.server = "not a url";
    auto [buffer, diagnostics] = download("tr-1-3");
    EXPECT_TRUE(buffer->failed());
    EXPECT_TRUE(
        diagnostics.starts_with("stream: bad url: unexpected response: invalid server url: "))
        << diagnostics;
    EXPECT_EQ(std::count(diagnostics.begin(), diagnostics.end(), '\n'), 1);
    // `auth` although nobody refused a sign-in: the address is part of what the user enters to
    // sign in, and trying again would not mend it.
    EXPECT_EQ(buffer->failure_kind(), auth);
    EXPECT_EQ(buffer->failure(), "the server address cannot be used");
    EXPECT_TRUE(m_server.requests_for("stream").empty());
}

TEST_F(TrackDownload, NoServerIsARequestFailure) {
    // A port on which nothing listens refuses the connect at once, unlike `hang_connects`, where
    // no answer comes and the limit has to end the wait.
    auto client = NavidromeClient::create(
        "http://127.0.0.1:" + std::to_string(testing::closed_loopback_port()), "demo", "demo");
    ASSERT_TRUE(client);
    m_client = std::move(*client);
    auto [buffer, diagnostics] = download("tr-1-3");
    EXPECT_TRUE(buffer->failed());
    EXPECT_EQ(diagnostics, "stream: request failed: error sending request\n");
    EXPECT_EQ(buffer->failure_kind(), fetch);
    // The diagnostic line and the detail are the same as for a connection closed without a byte.
    // The reason differs: here no connection came about, there it was lost.
    EXPECT_EQ(buffer->failure(), "the server could not be reached");
    EXPECT_EQ(buffer->failure_detail(), "network error: error sending request");
}

} // namespace
} // namespace lumisong
