#include "tracks/track_download.h"

#include "base/blocking_io.h"
#include "net/http_client.h"
#include "tracks/track_cache.h"
#include "tracks/track_reply.h"

#include <cstdio>
#include <span>
#include <vector>

#include <asio/async_result.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

namespace lumisong {

namespace {

// A JSON reply is read this far for its error message; a longer one is cut.
constexpr std::size_t largest_json_reply = 64 * 1024;
// White space this long before any other byte is no track either.
constexpr std::size_t largest_blank_start = 4096;

void report(const std::string& line) {
    // One write, so lines of downloads failing at once never interleave.
    std::string text = line + "\n";
    std::fwrite(text.data(), 1, text.size(), stderr);
}

std::string printable(std::string_view text) {
    std::string out;
    for (char c : text.substr(0, 100))
        out.push_back(c >= 0x20 && c <= 0x7e ? c : '?');
    return out;
}

std::string status_text(const net::HttpHead& head) {
    std::string reason = head.reason.empty() ? std::string(net::standard_reason_phrase(head.status))
                                             : printable(head.reason);
    std::string kind =
        head.status < 500 ? "HTTP status client error (" : "HTTP status server error (";
    return kind + std::to_string(head.status) + " " + reason + ")";
}

bool refused_status(int status) {
    return status >= 400 && status <= 599;
}

// Answers of a server that is restarting, overloaded, or behind a proxy that
// cannot reach it for a while: worth asking again after a pause.
bool passing_status(int status) {
    switch (status) {
    case 408:
    case 429:
    case 500:
    case 502:
    case 503:
    case 504:
        return true;
    default:
        return false;
    }
}

// How the client names a failure of the HTTP exchange itself.
std::string network_reason(const std::string& why) {
    return "network error: " + why;
}

// The HTTP client's failure in words, without the address.
std::string failure_text(const net::HttpError& error, std::chrono::seconds stall_limit) {
    if (error.head && refused_status(error.head->status))
        return status_text(*error.head);
    switch (error.kind) {
    case net::HttpFailure::Builder:
        return "builder error";
    case net::HttpFailure::Send:
        return "error sending request";
    case net::HttpFailure::Redirect:
        return "error following redirect";
    case net::HttpFailure::Body:
    case net::HttpFailure::TooLarge:
        return "request or response body error";
    case net::HttpFailure::Timeout:
        return "timed out (no data for " + std::to_string(stall_limit.count()) + " s)";
    case net::HttpFailure::Cancelled:
        return "cancelled";
    }
    return "error sending request";
}

// What the transport thread learns of one transfer. The callbacks touch it
// on the transport thread only; the task reads it after the transfer's end,
// which the post of on_done orders after every callback.
struct Transfer {
    enum class Body { Undecided, Audio, Json, Refused, TooLong };

    std::shared_ptr<StreamBuffer> buffer;
    DownloadCancel cancel;
    std::uint64_t limit = track_cache_budget; // the most bytes a track may have
    bool head_seen = false;
    std::optional<std::uint64_t> announced;
    bool accepts_ranges = false;   // the first reply said so
    std::uint64_t resume_from = 0; // a request for the rest from here; 0: the first one
    Body body = Body::Undecided;
    std::string refusal;             // why the reply is no track, for Refused and TooLong
    bool refused_by_status = false;  // the refusal is an HTTP status
    bool passing = false;            // ... one that may pass: worth another try
    std::vector<std::uint8_t> start; // the bytes before the verdict
    std::string json;                // a JSON reply, up to largest_json_reply

    bool cancelled() const { return cancel && cancel->load(); }

    // The next request asks for the bytes from `from` on.
    void resume_at(std::uint64_t from) {
        head_seen = false;
        resume_from = from;
        body = Body::Undecided;
        refusal.clear();
        refused_by_status = false;
        passing = false;
    }

    bool on_head(const net::HttpHead& head) {
        head_seen = true;
        if (cancelled())
            return false;
        if (resume_from > 0)
            return on_resumed_head(head);
        if (refused_status(head.status))
            return refuse_status(head);
        if (json_content_type(head.content_type)) {
            body = Body::Json; // read on for the server's error message
            return true;
        }
        if (!track_content_type(head.content_type))
            return refuse("reply is not audio: content type " +
                          shown_media_type(head.content_type));
        if (head.content_length && *head.content_length > limit)
            return too_long(*head.content_length);
        announced = head.content_length;
        accepts_ranges = head.accepts_ranges;
        return true;
    }

    // Only the rest of the same track goes on: a reply from elsewhere than
    // the first byte missing, or of another length, would splice two files.
    bool on_resumed_head(const net::HttpHead& head) {
        if (refused_status(head.status))
            return refuse_status(head);
        bool rest = head.status == 206 && head.range_first == resume_from &&
                    (!announced || !head.range_total || head.range_total == announced) &&
                    (!announced || !head.content_length ||
                     *head.content_length == *announced - resume_from);
        if (!rest)
            return refuse("the server did not resume the download at byte " +
                          std::to_string(resume_from));
        if (!announced && head.range_total) {
            if (*head.range_total > limit)
                return too_long(*head.range_total);
            announced = head.range_total;
            buffer->set_total_len(*announced);
        }
        body = Body::Audio;
        return true;
    }

    bool keep(std::span<const std::uint8_t> bytes) {
        if (buffer->push(bytes))
            return true;
        body = Body::TooLong;
        refusal = announced ? "body longer than its stated length"
                            : "body larger than " + std::to_string(limit) + " bytes";
        return false;
    }

    bool on_data(std::span<const char> chunk) {
        if (cancelled())
            return false;
        std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(chunk.data()),
                                            chunk.size());
        switch (body) {
        case Body::Audio:
            return keep(bytes);
        case Body::Json:
            return keep_json(bytes);
        case Body::Refused:
        case Body::TooLong:
            return false;
        case Body::Undecided:
            break;
        }
        start.insert(start.end(), bytes.begin(), bytes.end());
        switch (body_start(start)) {
        case BodyStart::Unknown:
            if (start.size() > largest_blank_start)
                return refuse("reply is not audio: text body");
            return true;
        case BodyStart::Json:
            body = Body::Json;
            bytes = start;
            return keep_json(bytes);
        case BodyStart::Markup:
            return refuse("reply is not audio: HTML or XML body");
        case BodyStart::Audio:
            break;
        }
        // The length goes in with the first bytes, so a reply that turns out
        // to be no track never announces one.
        body = Body::Audio;
        if (announced)
            buffer->set_total_len(*announced);
        auto first = std::move(start);
        start = {};
        return keep(first);
    }

    bool keep_json(std::span<const std::uint8_t> bytes) {
        std::size_t room = largest_json_reply - json.size();
        json.append(reinterpret_cast<const char*>(bytes.data()), std::min(room, bytes.size()));
        return json.size() < largest_json_reply;
    }

    bool refuse(std::string why) {
        body = Body::Refused;
        refusal = std::move(why);
        return false;
    }

    bool refuse_status(const net::HttpHead& head) {
        refused_by_status = true;
        passing = passing_status(head.status);
        return refuse(status_text(head));
    }

    // A length that no track kept here may have: refused before a byte is
    // taken, so a server's claim never decides how much memory it gets.
    bool too_long(std::uint64_t stated) {
        body = Body::TooLong;
        refusal = "stated length of " + std::to_string(stated) + " bytes is larger than " +
                  std::to_string(limit) + " bytes";
        return false;
    }
};

// Streams the request; resumes the task on its own executor once on_done ran.
auto stream_transfer(net::HttpClient& client, net::HttpRequest request,
                     std::shared_ptr<Transfer> transfer, asio::any_io_executor home) {
    return asio::async_initiate<const asio::use_awaitable_t<>&,
                                void(Result<net::HttpHead, net::HttpError>)>(
        [&client](auto handler, net::HttpRequest request, std::shared_ptr<Transfer> transfer,
                  asio::any_io_executor home) {
            auto shared = std::make_shared<decltype(handler)>(std::move(handler));
            net::HttpStreamHandlers handlers;
            handlers.on_head = [transfer](const net::HttpHead& head) {
                return transfer->on_head(head);
            };
            handlers.on_data = [transfer](std::span<const char> chunk) {
                return transfer->on_data(chunk);
            };
            handlers.on_done = [shared, home](Result<net::HttpHead, net::HttpError> outcome) {
                asio::post(home, [shared, outcome = std::move(outcome)]() mutable {
                    (*shared)(std::move(outcome));
                });
            };
            client.stream(std::move(request), std::move(handlers));
        },
        asio::use_awaitable, std::move(request), std::move(transfer), std::move(home));
}

// How one request of a transfer ended.
struct Ending {
    bool failed = false;
    // A break that a request for the rest may mend.
    bool resumable = false;
    std::string line;   // for a failure: the line to write
    std::string reason; // for a failure: why, for the buffer (and the listener)
};

constexpr const char* request_failed = "stream: request failed: ";
constexpr const char* download_error = "stream: download error: ";

Ending failed(bool resumable, const char* stage, const std::string& why, bool network) {
    return {true, resumable, stage + why, network ? network_reason(why) : why};
}

Ending ending(const Transfer& transfer, const Result<net::HttpHead, net::HttpError>& outcome,
              std::chrono::seconds stall_limit) {
    using Body = Transfer::Body;
    const bool resuming = transfer.resume_from > 0;
    if (transfer.body == Body::Refused)
        return failed(resuming && transfer.passing, resuming ? download_error : request_failed,
                      transfer.refusal, transfer.refused_by_status);
    if (transfer.body == Body::TooLong)
        return failed(false, download_error, transfer.refusal, false);
    if (transfer.body == Body::Json)
        return failed(false, request_failed, json_reply_reason(transfer.json), false);
    if (!outcome) {
        const auto& error = outcome.error();
        bool head_arrived = transfer.head_seen || error.head.has_value();
        bool refused = error.head && refused_status(error.head->status);
        std::string why = failure_text(error, stall_limit);
        // Bytes of the track arrived, or are there from before: the rest may
        // still come. A stop of ours (a cancel) is no break.
        bool resumable = (transfer.body == Body::Audio || resuming) && !refused &&
                         error.kind != net::HttpFailure::Cancelled;
        if ((head_arrived && !refused) || resuming)
            return failed(resumable, download_error, why, true);
        return failed(false, request_failed, why, true);
    }
    if (transfer.body == Body::Undecided)
        return failed(false, request_failed,
                      std::string("reply is not audio: ") +
                          (transfer.start.empty() ? "empty body" : "text body"),
                      false);
    return {};
}

asio::awaitable<void> run_download(NavidromeClient client, std::string song_id,
                                   std::optional<std::filesystem::path> dir,
                                   std::optional<std::filesystem::path> file,
                                   std::shared_ptr<StreamBuffer> buffer, DownloadOptions options) {
    auto url = build_url(client, "stream", {{"id", song_id}});
    if (!url) {
        report("stream: bad url: " + url.error().text());
        buffer->fail(url.error().text());
        co_return;
    }
    if (!client.transport) {
        report("stream: request failed: builder error");
        buffer->fail(network_reason("builder error"));
        co_return;
    }

    buffer->limit_to(options.max_len);
    auto transfer = std::make_shared<Transfer>();
    transfer->buffer = buffer;
    transfer->cancel = options.cancel;
    transfer->limit = options.max_len;
    auto home = co_await asio::this_coro::executor;
    Ending end;
    // Tries since bytes last arrived: a long download over a network that
    // drops now and then goes on for as long as each try brings some.
    int tries = 0;
    for (;;) {
        const std::uint64_t had = buffer->received();
        net::HttpRequest request;
        request.url = *url;
        request.connect_timeout = options.stall_limit;
        request.stall_timeout = options.stall_limit;
        if (transfer->resume_from > 0)
            request.headers.push_back("Range: bytes=" + std::to_string(transfer->resume_from) +
                                      "-");
        Result<net::HttpHead, net::HttpError> outcome = tl::unexpected(net::HttpError{});
        try {
            outcome =
                co_await stream_transfer(*client.transport, std::move(request), transfer, home);
        } catch (...) {
            // The transfer could not start (out of memory); end the buffer anyway.
            buffer->fail(network_reason("error sending request"));
            report("stream: request failed: error sending request");
            co_return;
        }
        end = ending(*transfer, outcome, options.stall_limit);
        if (buffer->received() > had)
            tries = 0;
        // A body that broke off just after its last byte needs no more.
        if (!end.failed || !end.resumable || !transfer->accepts_ranges ||
            tries == download_resumes || buffer->complete_len() || transfer->cancelled())
            break;
        asio::steady_timer pause(home);
        pause.expires_after(options.retry_delay * (1 << tries));
        ++tries;
        auto [error] = co_await pause.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
        if (error || transfer->cancelled())
            break;
        transfer->resume_at(buffer->received());
    }
    if (end.failed) {
        buffer->fail(end.reason);
        if (!transfer->cancelled())
            report(end.line);
    } else {
        buffer->finish();
    }

    // Every announced byte arrived (also when the body broke off just after):
    // the track is whole and goes to the cache, straight from the buffer's
    // chunks, which stay in place while the buffer is held here.
    auto chunks = buffer->complete_chunks();
    if (!chunks || !dir)
        co_return;
    co_await blocking_io([&] {
        // A disk that refuses only loses the copy; the prune runs anyway.
        if (file)
            (void)store_track(*file, *chunks);
        prune_track_cache(*dir);
        return true;
    });
}

} // namespace

asio::awaitable<void> download_track(NavidromeClient client, std::string song_id,
                                     std::optional<std::filesystem::path> dir,
                                     std::optional<std::filesystem::path> file,
                                     std::shared_ptr<StreamBuffer> buffer,
                                     DownloadOptions options) {
    auto ended = options.ended;
    co_await run_download(std::move(client), std::move(song_id), std::move(dir), std::move(file),
                          std::move(buffer), std::move(options));
    if (ended)
        ended();
}

} // namespace lumisong
