#pragma once

// An HTTP(S) client on libcurl's multi interface. One transport thread per
// client drives every transfer, so a stalled server holds only its own
// request, never a pool that other commands wait on. Copies of a client
// share one connection pool (the shared_ptr of HttpClient).
//
// Only http and https are spoken, on the first request and on redirects; at
// most 10 redirects are followed. No compressed transfer encoding is asked
// for, so lengths match the bytes on the wire.
//
// Threads: any thread may start requests. Buffered requests complete on the
// executor of their completion handler (never on the transport thread);
// streaming callbacks run on the transport thread and must be quick.
// Destroying the client fails every transfer still running ("cancelled").

#include "base/result.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/post.hpp>

namespace lumisong::net {

enum class HttpFailure {
    Builder,   // the request cannot be built: no host, a scheme other than http(s)
    Send,      // connecting, TLS, sending or receiving the head failed
    Redirect,  // too many redirects, a loop, or a redirect to a refused address
    Body,      // the head arrived, the body could not be read
    Timeout,   // a time limit of the request ran out
    TooLarge,  // the body exceeded the request's size limit
    Cancelled, // the client was destroyed, or a callback stopped the transfer
};

struct HttpHead {
    int status = 0;
    std::string reason;       // the server's phrase, or the standard one
    std::string content_type; // empty when not sent
    std::optional<std::uint64_t> content_length;
    std::string url; // the address that answered (after redirects), redacted
    // "Accept-Ranges: bytes": the server answers byte-range requests.
    bool accepts_ranges = false;
    // Of "Content-Range: bytes FIRST-LAST/TOTAL" (a 206 reply): the offset of
    // the body's first byte, and the whole length when it is not "*".
    std::optional<std::uint64_t> range_first;
    std::optional<std::uint64_t> range_total;
    // ... and the offset of its last byte.
    std::optional<std::uint64_t> range_last;
    // The file's validators, as sent ("ETag" with its quotes and any "W/",
    // "Last-Modified"); empty when not sent.
    std::string etag;
    std::string last_modified;
    // "Retry-After": how long from the head's arrival the server asks to be
    // left alone, from its seconds or its date (a date past is 0).
    std::optional<std::chrono::seconds> retry_after;
};

struct HttpError {
    HttpFailure kind = HttpFailure::Send;
    std::string url;              // redacted: no user information or query
    std::optional<HttpHead> head; // the final head, when it arrived before the failure
    // A connection to the server (or its proxy) stood: false when the
    // connect was refused, failed or never answered.
    bool connected = false;
    // A Timeout of the request's minimum rate, not of a time limit.
    bool too_slow = false;
};

struct HttpResponse {
    HttpHead head;
    std::string body;
};

struct HttpRequest {
    std::string url;                  // absolute, already normalised
    std::vector<std::string> headers; // "Name: value"
    // Limits; none by default (a request may run as long as its server talks).
    std::optional<std::chrono::milliseconds> connect_timeout;
    std::optional<std::chrono::milliseconds> total_timeout;
    // Fails the transfer (Timeout) when no byte arrived for this long, counted
    // from the start and checked about once a second.
    std::optional<std::chrono::seconds> stall_timeout;
    // Fails the transfer (Timeout, too_slow) when a window of this length
    // brought fewer than `bytes` body bytes: a server that trickles a byte
    // now and then never trips the stall limit. Windows follow one another
    // from the start; checked with the stall limit.
    struct MinimumRate {
        std::uint64_t bytes = 0;
        std::chrono::milliseconds window{0};
    };
    std::optional<MinimumRate> min_rate;
    std::optional<std::size_t> max_body_bytes;
    // Redirects go to https addresses only, whatever the first one was.
    bool https_redirects_only = false;
};

// Streaming callbacks, all on the transport thread. on_head runs once, before
// the first on_data, with the final head (after redirects). Returning false
// from either stops the transfer (on_done then gets Cancelled).
struct HttpStreamHandlers {
    std::function<bool(const HttpHead&)> on_head;
    std::function<bool(std::span<const char>)> on_data;
    std::function<void(Result<HttpHead, HttpError>)> on_done;
};

// The longest the transport thread sleeps while no transfer runs: every new
// transfer wakes it, and a wake that a libcurl version loses costs no more.
inline constexpr std::chrono::seconds idle_wait_limit{60};

// The seconds of a Retry-After value: delta-seconds, or an HTTP date
// ("Sun, 06 Nov 1994 08:49:37 GMT") counted from `now`; nothing when it is
// neither.
std::optional<std::chrono::seconds> retry_after_value(std::string_view value,
                                                      std::chrono::system_clock::time_point now);

// The standard reason phrase of a status code ("Not Found"), or "".
std::string_view standard_reason_phrase(int status);

// Call once in main, before any thread starts; later calls do nothing.
void init_http_globally();

class HttpClient {
public:
    // Fails only when libcurl cannot set up a multi handle or the thread.
    static Result<std::shared_ptr<HttpClient>> create();
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // Starts a streaming GET. on_done is always called exactly once.
    void stream(HttpRequest request, HttpStreamHandlers handlers);

    using Completion = std::function<void(Result<HttpResponse, HttpError>)>;
    // Starts a buffered GET; `done` runs on the transport thread.
    void get_raw(HttpRequest request, Completion done);

    // A buffered GET for asio: completes on the handler's executor (or on
    // `fallback` when the handler has none).
    template <class Token>
    auto async_get(HttpRequest request, asio::any_io_executor fallback, Token&& token) {
        return asio::async_initiate<Token, void(Result<HttpResponse, HttpError>)>(
            [this](auto handler, HttpRequest request, asio::any_io_executor fallback) {
                auto executor = asio::get_associated_executor(handler, fallback);
                auto shared = std::make_shared<decltype(handler)>(std::move(handler));
                get_raw(std::move(request),
                        [shared, executor](Result<HttpResponse, HttpError> result) {
                            asio::post(executor, [shared, result = std::move(result)]() mutable {
                                (*shared)(std::move(result));
                            });
                        });
            },
            token, std::move(request), std::move(fallback));
    }

private:
    struct Impl;
    explicit HttpClient(std::shared_ptr<Impl> impl);
    std::shared_ptr<Impl> m_impl;
};

} // namespace lumisong::net
