/*
 * Runs a real HttpTestServer on loopback and checks, through curl, what a client sees of its
 * replies and faults. In the fixture tests the test thread stores a reply, then fetches; the
 * server's handler, on a connection thread, records the request and answers with a copy of the
 * stored reply, both under one mutex. Tests of held or stalled replies fetch on a second thread,
 * because the test thread has to release the reply or destroy the server meanwhile. The last two
 * tests do without the fixture: one destroys its server midway, the other calls the encoders
 * directly.
 */
#include "support/curl_fetch.h"
#include "support/http_test_server.h"

#include <atomic>
#include <future>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

namespace lumisong::testing {
namespace {

using namespace std::chrono_literals;

// A server whose reply the test sets; it remembers the last request.
class HttpTestServerTest : public ::testing::Test {
protected:
    void reply_with(HttpResponse response) {
        std::lock_guard lock(m_mutex);
        m_response = std::move(response);
    }
    // Hands out a copy made under the lock, so the caller can inspect it while a connection thread
    // overwrites m_last.
    HttpRequest last_request() {
        std::lock_guard lock(m_mutex);
        return m_last;
    }
    std::string url(const std::string& target = "/x") const { return m_server.base_url() + target; }

    // The order of these members matters: m_server comes last, so the mutex and the reply exist
    // before its threads can call the handler, and it is destroyed first, joining those threads
    // while the members they use are still alive.
    std::mutex m_mutex;
    HttpResponse m_response = HttpResponse::text(200, "hello"); // protected by m_mutex
    HttpRequest m_last;                                         // protected by m_mutex
    HttpTestServer m_server{[this](const HttpRequest& request) {
        std::lock_guard lock(m_mutex);
        m_last = request;
        // The copy is made before the lock is let go and sent afterwards, so a held or stalled
        // reply does not block reply_with(). The stored reply stays in place and answers further
        // requests until it is replaced.
        return m_response;
    }};
};

// The alphabet over and over: index 25 is 'z' and index 26 is 'a' again. Unlike a single repeated
// letter, this lets a comparison notice pieces that arrive out of order.
std::string body_of(std::size_t size) {
    std::string body;
    for (std::size_t i = 0; i < size; ++i)
        body.push_back(static_cast<char>('a' + i % 26));
    return body;
}

TEST_F(HttpTestServerTest, RequestIsParsedWithPairsInOrder) {
    // Six pieces between the ampersands give five pairs: the empty one vanishes, while "c", which
    // has no "=", becomes a name with an empty value.
    auto result = fetch(url("/rest/ping.view?b=2&a=1&a=%C3%A9+x&&c&d=%zz"));
    ASSERT_EQ(result.code, CURLE_OK);
    // The handler stores the request before its reply is sent, so a finished fetch means that
    // m_last is already set.
    HttpRequest request = last_request();
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.path, "/rest/ping.view");
    EXPECT_EQ(request.raw_query, "b=2&a=1&a=%C3%A9+x&&c&d=%zz");
    EXPECT_EQ(request.query,
              (QueryPairs{{"b", "2"}, {"a", "1"}, {"a", "\xC3\xA9 x"}, {"c", ""}, {"d", "%zz"}}));
    EXPECT_EQ(request.params("a"), (std::vector<std::string>{"1", "\xC3\xA9 x"}));
    // curl adds the Host header itself; asking for it in lower case also checks that the lookup
    // ignores case.
    EXPECT_TRUE(request.header("host").has_value());
}

TEST_F(HttpTestServerTest, StatusLineCarriesTheGivenReason) {
    struct Case {
        const char* name;
        int status;
        // nullopt and "" differ: nullopt asks for the standard phrase, which is empty for 599,
        // while "" leaves the phrase out even for 500, which has one.
        std::optional<std::string> reason;
        std::string seen;
    } cases[] = {
        {"standard phrase", 404, std::nullopt, "Not Found"},
        {"own phrase", 404, "Gone Fishing", "Gone Fishing"},
        {"unknown code, no phrase", 599, std::nullopt, ""},
        {"empty phrase for a known code", 500, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        reply_with(HttpResponse::text(c.status, "body", "text/plain", c.reason));
        auto result = fetch(url());
        EXPECT_EQ(result.code, CURLE_OK);
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(result.reason, c.seen);
        EXPECT_EQ(result.body, "body");
    }
}

TEST_F(HttpTestServerTest, EveryFramingDeliversTheWholeBody) {
    const std::string body = body_of(5000);
    struct Case {
        const char* name;
        Framing framing;
        // The interval stays zero, so 700 just cuts the body without slowing it: 5000 bytes make
        // seven pieces of 700 and one of 100.
        std::size_t throttle;
        bool has_length;
    } cases[] = {
        {"content length", Framing::ContentLength, 0, true},
        {"chunked", Framing::Chunked, 0, false},
        {"chunked in small chunks", Framing::Chunked, 700, false},
        {"until close", Framing::CloseDelimited, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HttpResponse response = HttpResponse::text(200, body);
        response.framing = c.framing;
        response.throttle_bytes = c.throttle;
        reply_with(response);
        auto result = fetch(url());
        EXPECT_EQ(result.code, CURLE_OK);
        EXPECT_EQ(result.body, body);
        EXPECT_EQ(result.header("Content-Length").has_value(), c.has_length);
        // A missing header is nullopt, which never equals "chunked", so the left side is false for
        // the other two framings.
        EXPECT_EQ(result.header("Transfer-Encoding") == std::optional<std::string>("chunked"),
                  c.framing == Framing::Chunked);
    }
}

TEST_F(HttpTestServerTest, BrokenRepliesFailTheTransfer) {
    const std::string body = body_of(4000);
    struct Case {
        const char* name;
        HttpResponse response;
        CURLcode code;
        // How many body bytes reach the client before the fault; the body seen must be exactly
        // that prefix. Half of 4000 gives 2000 in the first case, and 0 stands for an empty body.
        std::size_t received;
    } cases[] = {
        {"closed mid-body",
         [&] {
             auto r = HttpResponse::text(200, body);
             r.close_after = HttpResponse::half;
             return r;
         }(),
         CURLE_PARTIAL_FILE, 2000},
        {"longer length than body",
         [&] {
             auto r = HttpResponse::text(200, body);
             // One more than the 4000 bytes sent: curl receives the entire text but still reports
             // a partial file, because the connection ends while it waits for the last byte.
             r.content_length = 4001;
             return r;
         }(),
         CURLE_PARTIAL_FILE, 4000},
        {"chunked cut off",
         [&] {
             auto r = HttpResponse::text(200, body);
             r.framing = Framing::Chunked;
             // No length was announced here, so curl can tell the cut just from the missing final
             // chunk.
             r.close_after = 1000;
             return r;
         }(),
         CURLE_PARTIAL_FILE, 1000},
        {"dropped before the head",
         [] {
             HttpResponse r;
             r.drop = true;
             return r;
         }(),
         CURLE_GOT_NOTHING, 0},
        // curl takes a reply without a status line for HTTP/0.9, which it refuses.
        {"garbage in place of a reply",
         [] {
             HttpResponse r;
             r.raw = "hello\r\n\r\n";
             return r;
         }(),
         CURLE_UNSUPPORTED_PROTOCOL, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        reply_with(c.response);
        auto result = fetch(url());
        EXPECT_EQ(result.code, c.code) << curl_easy_strerror(result.code);
        EXPECT_EQ(result.body, body.substr(0, c.received));
    }
}

TEST_F(HttpTestServerTest, HeldReplyWaitsForRelease) {
    HttpResponse response = HttpResponse::text(200, "late");
    response.hold = true;
    reply_with(response);
    // The fetch blocks until the release, so on this thread release_held() would never be reached.
    auto pending = std::async(std::launch::async, [&] { return fetch(url()); });
    // The release must not come first: it frees replies that are waiting at that moment, and one
    // that reached its hold later would stay there.
    ASSERT_TRUE(m_server.wait_for_held(1, 10s));
    EXPECT_EQ(pending.wait_for(0s), std::future_status::timeout);
    m_server.release_held();
    auto result = pending.get();
    EXPECT_EQ(result.code, CURLE_OK);
    EXPECT_EQ(result.body, "late");
    EXPECT_EQ(m_server.held(), 0u);
}

TEST_F(HttpTestServerTest, StallAfterSomeBytesThenRelease) {
    const std::string body = body_of(3000);
    HttpResponse response = HttpResponse::text(200, body);
    // With stall_for left at zero the stall is open-ended, so it counts as held and
    // wait_for_held() sees it. The other 2000 bytes follow after the release.
    response.stall_after = 1000;
    reply_with(response);
    auto pending = std::async(std::launch::async, [&] { return fetch(url()); });
    ASSERT_TRUE(m_server.wait_for_held(1, 10s));
    m_server.release_held();
    auto result = pending.get();
    EXPECT_EQ(result.code, CURLE_OK);
    EXPECT_EQ(result.body, body);
}

TEST_F(HttpTestServerTest, ThrottledBodyTakesItsIntervals) {
    const std::string body = body_of(1000);
    HttpResponse response = HttpResponse::text(200, body);
    response.throttle_bytes = 100;
    response.throttle_interval = 5ms;
    reply_with(response);
    // Started before the fetch, so connecting and transferring can add to the measured time but
    // not shorten it.
    auto start = std::chrono::steady_clock::now();
    auto result = fetch(url());
    // The server sleeps nine times between ten pieces: a lower bound only.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 45ms);
    EXPECT_EQ(result.code, CURLE_OK);
    EXPECT_EQ(result.body, body);
}

TEST_F(HttpTestServerTest, ConnectionsAreKeptAliveUnlessClosed) {
    // Both fetches share one Fetcher, and a single accepted connection proves that the second
    // reused the first one's.
    Fetcher fetcher;
    EXPECT_EQ(fetcher.fetch(url()).code, CURLE_OK);
    EXPECT_EQ(fetcher.fetch(url()).code, CURLE_OK);
    EXPECT_EQ(m_server.connections_accepted(), 1u);

    // The third request still travels on the first connection, whose reply then closes it. The
    // fourth has to connect anew, which makes two connections for four requests.
    HttpResponse closing = HttpResponse::text(200, "bye");
    closing.close = true;
    reply_with(closing);
    EXPECT_EQ(fetcher.fetch(url()).code, CURLE_OK);
    EXPECT_EQ(fetcher.fetch(url()).code, CURLE_OK);
    EXPECT_EQ(m_server.connections_accepted(), 2u);
    EXPECT_EQ(m_server.requests_received(), 4u);
}

TEST_F(HttpTestServerTest, RedirectIsFollowed) {
    // A second server on its own port, so following the redirect means leaving the first one. Its
    // echo of the request-target shows that the query survived the hop.
    HttpTestServer target(
        [](const HttpRequest& request) { return HttpResponse::text(200, "at " + request.target); });
    reply_with(HttpResponse::redirect(302, target.base_url() + "/there?q=1"));
    FetchOptions options;
    options.follow_redirects = true;
    auto result = fetch(url(), options);
    EXPECT_EQ(result.code, CURLE_OK);
    EXPECT_EQ(result.body, "at /there?q=1");
}

TEST(HttpTestServer, StopEndsStalledAndHeldRepliesWithoutWaiting) {
    // Held by pointer so that the test can destroy it while both fetches are still running.
    auto server = std::make_unique<HttpTestServer>([](const HttpRequest& request) {
        HttpResponse response = HttpResponse::text(200, body_of(2000));
        if (request.path == "/hold")
            response.hold = true;
        else
            response.stall_after = 100;
        return response;
    });
    // Copied out beforehand, since the fetching threads must not touch the server object once it
    // is being destroyed.
    const std::string base = server->base_url();
    auto held = std::async(std::launch::async, [&] { return fetch(base + "/hold"); });
    auto stalled = std::async(std::launch::async, [&] { return fetch(base + "/stall"); });
    // Waits for two because the hold and the open-ended stall both count; stopping sooner could
    // catch a request before its fault and change the curl codes below.
    ASSERT_TRUE(server->wait_for_held(2, 10s));
    server.reset(); // must not wait for any client
    // The held reply had not sent a byte, while the stalled one had sent its head, announcing 2000
    // bytes, and 100 of them. That is why the two codes differ.
    EXPECT_EQ(held.get().code, CURLE_GOT_NOTHING);
    auto cut = stalled.get();
    EXPECT_EQ(cut.code, CURLE_PARTIAL_FILE);
    EXPECT_EQ(cut.body.size(), 100u);
}

TEST(HttpTestServer, FormEncodingRoundTrips) {
    const std::string text = "a b&c=d/é*-._~";
    // The letter é is two bytes in UTF-8 and becomes two escapes; "~" is escaped too, as it is not
    // among the kept characters.
    EXPECT_EQ(form_encode(text), "a+b%26c%3Dd%2F%C3%A9*-._%7E");
    // The text's own "&" and "=" are escaped, so the decoder splits at the "=" after "k" and finds
    // one pair.
    EXPECT_EQ(decode_query("k=" + form_encode(text)), (QueryPairs{{"k", text}}));
}

} // namespace
} // namespace lumisong::testing
