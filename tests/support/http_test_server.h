#pragma once

// A loopback HTTP/1.1 server for tests, written on raw sockets so that a test
// can make any byte-level fault a real server or network makes: any status
// line (non-standard reason phrases included), raw bytes in place of a reply,
// a connection closed mid-body, a body that stalls, trickles or announces more
// bytes than it sends, chunked or length-delimited framing, and a reply held
// back until the test releases it.
//
//     HttpTestServer server([](const HttpRequest& request) {
//         if (request.path == "/slow") {
//             HttpResponse response = HttpResponse::text(200, "hello");
//             response.hold = true; // sent once the test calls release_held()
//             return response;
//         }
//         return HttpResponse::text(404, "", "text/plain", "Gone Fishing");
//     });
//     // ... point a client at server.base_url() + "/slow" on another thread ...
//     server.wait_for_held(1, std::chrono::seconds(10));
//     server.release_held();
//
// Ownership and threads: the server owns one accept thread and one thread per
// open connection; all of them end in stop() (or the destructor), which never
// waits on a client: stalled and held replies are abandoned and their sockets
// shut down. Every public method may be called from any thread. The handler is
// called on the connection threads, possibly several at once, so it must be
// thread-safe; it must return promptly (no waiting on the test), since stop()
// joins the threads that run it. Delays, holds and stalls belong in the
// HttpResponse, where the server can cut them short.
//
// Edges: it listens on 127.0.0.1 only; port 0 takes an ephemeral port. A
// request it cannot parse gets "400 Bad Request" and a closed connection.
// Request bodies need Content-Length (chunked request bodies are refused with
// 411). Connections are kept alive (HTTP/1.1) unless the request or the
// response says "Connection: close" or the reply's framing or fault ends it.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lumisong::testing {

using QueryPairs = std::vector<std::pair<std::string, std::string>>;
using HeaderList = std::vector<std::pair<std::string, std::string>>;

// Decodes an application/x-www-form-urlencoded query ("+" is a blank, %XX a
// byte; a malformed escape stays as it is; empty pieces are skipped), in order,
// repeated names kept.
QueryPairs decode_query(std::string_view raw_query);

// Percent-decodes one component ("+" stays "+").
std::string percent_decode(std::string_view text);

// The application/x-www-form-urlencoded byte serializer: letters, digits and
// "*-._" kept, a blank as "+", every other byte as %XX (upper-case hex).
std::string form_encode(std::string_view text);

struct HttpRequest {
    std::string method;    // "GET"
    std::string target;    // the request-target as sent: "/rest/ping?u=demo&..."
    std::string path;      // target up to "?", not decoded
    std::string raw_query; // target after "?", not decoded; empty when none
    QueryPairs query;      // decode_query(raw_query)
    std::string version;   // "HTTP/1.1"
    HeaderList headers;    // as sent, in order
    std::string body;

    // First header of that name (case-insensitive), or nullopt.
    std::optional<std::string> header(std::string_view name) const;
    // First decoded query value of that name (case-sensitive), or nullopt.
    std::optional<std::string> param(std::string_view name) const;
    // Every decoded value of that name, in order.
    std::vector<std::string> params(std::string_view name) const;
};

// How the body's end is shown to the client.
enum class Framing {
    ContentLength,  // "Content-Length: N" (see HttpResponse::content_length)
    Chunked,        // "Transfer-Encoding: chunked"
    CloseDelimited, // no length at all: the body ends when the connection closes
};

// A reply and the faults to apply while sending it. Faults act in this order:
// delay, hold, drop or raw, head, then the body with stall, throttle and
// close_after, then endless.
struct HttpResponse {
    // Body byte counts given as this value mean "half of the body".
    static constexpr std::size_t half = static_cast<std::size_t>(-1);

    int status = 200;
    std::optional<std::string> reason; // nullopt: the standard phrase (empty when none)
    HeaderList headers;                // sent as given, before the framing header
    std::string body;
    Framing framing = Framing::ContentLength;
    // The Content-Length to announce in place of body.size(). Any other value
    // than the true size ends the connection after the body: a larger one is a
    // body cut off early.
    std::optional<std::uint64_t> content_length;
    bool close = false; // "Connection: close", then close after the reply

    std::chrono::milliseconds delay{0}; // before the first byte
    bool hold = false;                  // nothing is sent until release_held()
    bool drop = false;                  // close without sending a single byte
    std::optional<std::string> raw;     // sent verbatim in place of the reply, then close
    // Body bytes to send before a stall. The stall lasts stall_for, or when that
    // is zero, until release_held(). The head is always sent first.
    std::optional<std::size_t> stall_after;
    std::chrono::milliseconds stall_for{0};
    // Body bytes to send before the connection is closed (shut down both ways).
    std::optional<std::size_t> close_after;
    // After the body, its bytes again and again until the client goes (or
    // the server stops): a reply without end. For Chunked or CloseDelimited
    // framing.
    bool endless = false;
    // Send the body throttle_bytes at a time, throttle_interval apart.
    std::size_t throttle_bytes = 0;
    std::chrono::milliseconds throttle_interval{0};

    // A reply with a Content-Type header.
    static HttpResponse text(int status, std::string body,
                             std::string content_type = "text/plain; charset=utf-8",
                             std::optional<std::string> reason = std::nullopt);
    static HttpResponse json(std::string body, int status = 200);
    static HttpResponse redirect(int status, std::string location);
};

// A loopback port with nothing listening on it (bound, read and closed), for
// "connection refused" tests. Another process could take it meanwhile; on a
// test machine that is rare enough.
std::uint16_t closed_loopback_port();

// The standard reason phrase of a status code, or "" for a code without one.
std::string_view standard_reason_phrase(int status);

class HttpTestServer {
public:
    using Handler = std::function<HttpResponse(const HttpRequest&)>;

    // Starts listening on 127.0.0.1:port (0: an ephemeral port) and accepting
    // at once. Throws std::system_error when the socket cannot be set up.
    explicit HttpTestServer(Handler handler, std::uint16_t port = 0);
    ~HttpTestServer(); // stop()

    HttpTestServer(const HttpTestServer&) = delete;
    HttpTestServer& operator=(const HttpTestServer&) = delete;

    std::uint16_t port() const { return m_port; }
    // "http://127.0.0.1:PORT", without a trailing slash.
    std::string base_url() const;

    // Stops accepting, wakes every delayed, held, stalled or throttled reply,
    // shuts down every connection and joins all threads. Idempotent.
    void stop();

    // Releases every reply that is held or stalled until release right now.
    // Replies that reach their hold or stall later wait for the next release.
    void release_held();
    // Replies waiting in a hold or an open-ended stall right now.
    std::size_t held() const;
    // Waits until at least `count` replies are held; false on timeout or stop.
    bool wait_for_held(std::size_t count, std::chrono::milliseconds timeout) const;

    // Every connect hangs from now on, as if the network lost the server:
    // the listen queue is shrunk and filled, so the kernel drops every
    // further SYN, and the open connections are shut down so that none is
    // used again. answer_connects() takes connects again (a waiting one is
    // answered when its client sends its SYN again); so does the end of
    // `lasting` when it is not zero. Idempotent. Called by the handler, it
    // leaves the connection of the request being answered for its reply.
    void hang_connects(std::chrono::milliseconds lasting = {});
    void answer_connects();
    bool connects_hang() const;

    // Connections accepted so far (to see keep-alive at work).
    std::size_t connections_accepted() const;
    // Requests parsed so far, on all connections.
    std::size_t requests_received() const;

private:
    struct State;
    struct Connection;

    void accept_loop();
    void serve_connection(Connection& connection);
    void join_answer_timer();

    std::shared_ptr<State> m_state;
    std::uint16_t m_port = 0;
};

} // namespace lumisong::testing
