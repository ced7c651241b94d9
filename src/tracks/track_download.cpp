#include "tracks/track_download.h"

#include "base/blocking_io.h"
#include "navidrome/envelope.h"
#include "navidrome/server_ping.h"
#include "net/http_client.h"
#include "tracks/track_cache.h"
#include "tracks/track_failure.h"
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

bool refused_status(int status) {
    return status >= 400 && status <= 599;
}

// Answers of a server that is restarting, overloaded, or behind a proxy that
// cannot reach it for a while: worth asking again after a pause. A 404 or 410
// to a request for the rest is one too: the song was there a moment ago.
bool passing_status(int status, bool resuming) {
    switch (status) {
    case 408:
    case 429:
    case 500:
    case 502:
    case 503:
    case 504:
        return true;
    case 404:
    case 410:
        return resuming;
    default:
        return false;
    }
}

// The wait a busy server asked for.
std::optional<std::chrono::seconds> wait_asked_for(const net::HttpHead& head) {
    if (head.status == 429 || head.status == 503)
        return head.retry_after;
    return std::nullopt;
}

// How the client names a failure of the HTTP exchange itself.
std::string network_reason(const std::string& why) {
    return "network error: " + why;
}

std::string shown_duration(std::chrono::milliseconds limit) {
    if (limit.count() % 1000 == 0)
        return std::to_string(limit.count() / 1000) + " s";
    return std::to_string(limit.count()) + " ms";
}

struct Limits {
    std::chrono::seconds stall;
    std::chrono::milliseconds connect;
    std::uint64_t min_rate;
    std::chrono::milliseconds rate_window;
};

// The HTTP client's failure in words, without the address, and what it was.
std::pair<std::string, TrackFault> failure_text(const net::HttpError& error, Limits limits) {
    if (error.kind == net::HttpFailure::Timeout && error.too_slow)
        return {"too slow (under " + std::to_string(limits.min_rate) + " bytes/s for " +
                    shown_duration(limits.rate_window) + ")",
                error.head ? TrackFault::stalled : TrackFault::no_answer};
    switch (error.kind) {
    case net::HttpFailure::Builder:
        return {"builder error", TrackFault::bad_address};
    case net::HttpFailure::Send:
        return {"error sending request",
                error.connected ? TrackFault::connection_lost : TrackFault::unreachable};
    case net::HttpFailure::Redirect:
        return {"error following redirect", TrackFault::redirects};
    case net::HttpFailure::Body:
        return {"request or response body error", TrackFault::connection_lost};
    case net::HttpFailure::TooLarge:
        return {"request or response body error", TrackFault::too_large};
    case net::HttpFailure::Timeout:
        if (!error.connected) {
            // The stall limit counts from the start too, connect included.
            auto waited = std::min<std::chrono::milliseconds>(limits.connect, limits.stall);
            return {"timed out (no answer to the name look-up or the connect for " +
                        shown_duration(waited) + ")",
                    TrackFault::no_answer};
        }
        return {"timed out (no data for " + std::to_string(limits.stall.count()) + " s)",
                error.head ? TrackFault::stalled : TrackFault::no_answer};
    case net::HttpFailure::Cancelled:
        return {"cancelled", TrackFault::stopped};
    }
    return {"error sending request", TrackFault::unreachable};
}

bool weak_etag(const std::string& etag) {
    return etag.starts_with("W/") || etag.starts_with("w/");
}

FileValidator validator_of(const net::HttpHead& head) {
    return {weak_etag(head.etag) ? std::string() : head.etag, head.last_modified};
}

// The value of If-Range: the ETag when there is one, since a date only
// tells a change a second or more after the last.
std::string if_range(const FileValidator& validator) {
    return validator.etag.empty() ? validator.last_modified : validator.etag;
}

// Whether a reply names another file than `kept` does, by the validator
// both of them name.
bool other_file(const FileValidator& kept, const net::HttpHead& head) {
    const FileValidator theirs = validator_of(head);
    if (!kept.etag.empty() && !theirs.etag.empty())
        return theirs.etag != kept.etag;
    if (!kept.last_modified.empty() && !theirs.last_modified.empty())
        return theirs.last_modified != kept.last_modified;
    return false;
}

// What the transport thread learns of one transfer. The callbacks touch it
// on the transport thread only; the task reads it after the transfer's end,
// which the post of on_done orders after every callback.
struct Transfer {
    // Missing: a 404 or 410, read on for a Subsonic error.
    enum class Body { Undecided, Audio, Json, Missing, Refused, TooLong, StartOver };

    std::shared_ptr<StreamBuffer> buffer;
    DownloadCancel cancel;
    std::uint64_t limit = track_cache_budget; // the most bytes a track may have
    bool head_seen = false;
    std::optional<std::uint64_t> announced;
    bool accepts_ranges = false;   // the first reply said so
    FileValidator validator;       // of the first reply
    std::uint64_t resume_from = 0; // a request for the rest from here; 0: the first one
    // Where the rest being received says it ends, when it says so.
    std::optional<std::uint64_t> rest_end;
    Body body = Body::Undecided;
    std::string refusal;  // why the reply is no track, for Refused, TooLong, StartOver
    TrackFailure verdict; // ... and for the buffer
    bool passing = false; // a refused status that may pass: worth another try
    std::optional<std::chrono::seconds> asked_wait; // ... after this, the server said
    std::optional<net::HttpHead> missing;           // the head of a 404 or 410
    bool whole_in_place_of_rest = false;            // a 200 to a request for the rest
    std::vector<std::uint8_t> start;                // the bytes before the verdict
    std::string json;                               // a JSON reply, up to largest_json_reply

    bool cancelled() const { return cancel && cancel->load(); }

    // The next request asks for the bytes from `from` on.
    void resume_at(std::uint64_t from) {
        head_seen = false;
        resume_from = from;
        rest_end.reset();
        body = Body::Undecided;
        refusal.clear();
        verdict = {};
        passing = false;
        asked_wait.reset();
        missing.reset();
        whole_in_place_of_rest = false;
        start.clear();
        json.clear();
    }

    // The next request asks for the whole song, into `fresh`.
    void start_over_into(std::shared_ptr<StreamBuffer> fresh) {
        buffer = std::move(fresh);
        announced.reset();
        accepts_ranges = false;
        validator = {};
        resume_at(0);
    }

    bool on_head(const net::HttpHead& head) {
        head_seen = true;
        if (cancelled())
            return false;
        // The file is shorter now than the bytes already had.
        if (resume_from > 0 && head.status == 416)
            return start_over();
        if ((head.status == 404 || head.status == 410) && resume_from == 0) {
            // The server's own word on the song, or a proxy's page: the body
            // and the server's ping tell (see ending and run_download).
            body = Body::Missing;
            missing = head;
            return true;
        }
        if (refused_status(head.status))
            return refuse_status(head);
        if (resume_from > 0 && head.status != 200)
            return on_rest_head(head);
        if (json_content_type(head.content_type)) {
            body = Body::Json; // read on for the server's error message
            return true;
        }
        if (!track_content_type(head.content_type)) {
            std::string type = shown_media_type(head.content_type);
            bool page = type == "text/html" || type == "application/xhtml+xml" ||
                        type == "text/xml" || type == "application/xml";
            return refuse("reply is not audio: content type " + type,
                          page ? TrackFault::page : TrackFault::not_audio);
        }
        if (resume_from > 0) {
            // A whole file in place of the rest (a server's answer to
            // If-Range when the file changed): the song anew once its first
            // bytes show it is a song, not a portal's page.
            whole_in_place_of_rest = true;
            return true;
        }
        if (head.content_length && *head.content_length > limit)
            return too_long(*head.content_length);
        announced = head.content_length;
        accepts_ranges = head.accepts_ranges;
        validator = validator_of(head);
        return true;
    }

    std::string not_resumed() const {
        return "the server did not resume the download at byte " + std::to_string(resume_from);
    }

    bool start_over() {
        body = Body::StartOver;
        refusal = not_resumed();
        verdict = track_failure(TrackFault::started_over, refusal);
        return false;
    }

    // Only the rest of the same file goes on, from the first byte missing to
    // the file's end: anything else would splice two files or leave a hole,
    // and the song from its start mends it.
    bool on_rest_head(const net::HttpHead& head) {
        if (head.status != 206 || head.range_first != resume_from || other_file(validator, head))
            return start_over();
        const auto total = head.range_total ? head.range_total : announced;
        if (announced && total != announced)
            return start_over(); // the rest of a file of another length
        if (total && *total > limit)
            return too_long(*total);
        const auto end =
            head.range_last ? std::optional<std::uint64_t>(*head.range_last + 1) : total;
        if (end && (*end <= resume_from || (total && *end != *total)))
            return start_over(); // a range cut short
        if (end && head.content_length && *head.content_length != *end - resume_from)
            return start_over();
        rest_end = end;
        if (!announced && head.range_total) {
            announced = head.range_total;
            buffer->set_total_len(*announced);
        }
        accepts_ranges = true;
        body = Body::Audio;
        return true;
    }

    bool keep(std::span<const std::uint8_t> bytes) {
        if (buffer->push(bytes))
            return true;
        body = Body::TooLong;
        if (announced) {
            refusal = "body longer than its stated length";
            verdict = track_failure(TrackFault::longer_than_stated, refusal);
        } else {
            refusal = "body larger than " + std::to_string(limit) + " bytes";
            verdict = track_failure(TrackFault::too_large, refusal);
        }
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
        case Body::Missing:
            return keep_json(bytes);
        case Body::Refused:
        case Body::TooLong:
        case Body::StartOver:
            return false;
        case Body::Undecided:
            break;
        }
        start.insert(start.end(), bytes.begin(), bytes.end());
        switch (body_start(start)) {
        case BodyStart::Unknown:
            if (start.size() > largest_blank_start)
                return refuse("reply is not audio: text body", TrackFault::not_audio);
            return true;
        case BodyStart::Json:
            body = Body::Json;
            bytes = start;
            return keep_json(bytes);
        case BodyStart::Markup:
            return refuse("reply is not audio: HTML or XML body", TrackFault::page);
        case BodyStart::Audio:
            break;
        }
        if (whole_in_place_of_rest)
            return start_over();
        // The length goes in with the first bytes, so a reply that turns out
        // to be no track never announces one.
        body = Body::Audio;
        if (announced)
            buffer->set_total_len(*announced);
        buffer->set_validator(validator);
        auto first = std::move(start);
        start = {};
        return keep(first);
    }

    bool keep_json(std::span<const std::uint8_t> bytes) {
        std::size_t room = largest_json_reply - json.size();
        json.append(reinterpret_cast<const char*>(bytes.data()), std::min(room, bytes.size()));
        return json.size() < largest_json_reply;
    }

    bool refuse(std::string why, TrackFault fault) {
        body = Body::Refused;
        refusal = std::move(why);
        verdict = track_failure(fault, refusal);
        return false;
    }

    bool refuse_status(const net::HttpHead& head) {
        body = Body::Refused;
        passing = passing_status(head.status, resume_from > 0);
        asked_wait = wait_asked_for(head);
        refusal = status_text(head);
        verdict = status_failure(head, resume_from > 0);
        return false;
    }

    // A length that no track kept here may have: refused before a byte is
    // taken, so a server's claim never decides how much memory it gets.
    bool too_long(std::uint64_t stated) {
        body = Body::TooLong;
        refusal = "stated length of " + std::to_string(stated) + " bytes is larger than " +
                  std::to_string(limit) + " bytes";
        verdict = track_failure(TrackFault::too_large, refusal);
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
    // The reply belongs to the song anew: start again from byte 0.
    bool start_over = false;
    std::string line;     // for a failure: the line to write
    TrackFailure failure; // for a failure: for the buffer (and the listener)
    // A 404 or 410 without a Subsonic error: the song's only if the server
    // answers its ping.
    bool ask_ping = false;
    // The next try no sooner than this, as the server asked.
    std::optional<std::chrono::seconds> asked_wait;
};

constexpr const char* request_failed = "stream: request failed: ";
constexpr const char* download_error = "stream: download error: ";

Ending failed(bool resumable, const char* stage, const std::string& why, TrackFailure failure) {
    return {true, resumable, false, stage + why, std::move(failure), false, std::nullopt};
}

// The error member of a Subsonic error envelope: its code and message, each
// when it has one.
std::pair<std::optional<int>, std::optional<std::string>> subsonic_error(const std::string& body) {
    json::Value document;
    try {
        document = json::Value::parse(body, nullptr, false);
    } catch (const std::exception&) {
        return {}; // numbers beyond double's range throw even so
    }
    const json::Value* error = &document;
    for (const char* key : {"subsonic-response", "error"}) {
        if (!error->is_object() || !error->contains(key))
            return {};
        error = &(*error)[key];
    }
    if (!error->is_object())
        return {};
    std::pair<std::optional<int>, std::optional<std::string>> found;
    if (auto code = error->find("code"); code != error->end())
        if (auto number = json::read<std::int32_t>(*code))
            found.first = *number;
    if (auto message = error->find("message"); message != error->end() && message->is_string())
        found.second = message->get<std::string>();
    return found;
}

// A 404 or 410: the server's error when it sent one, else the song's absence,
// to be confirmed by a ping.
Ending missing_ending(const net::HttpHead& head, const std::string& body) {
    if (auto envelope = read_envelope(body, "");
        !envelope && envelope.error().kind == NavidromeError::Kind::Server) {
        auto [code, message] = subsonic_error(body);
        return failed(false, request_failed, json_reply_reason(body),
                      subsonic_failure(code, message));
    }
    Ending end = failed(false, request_failed, status_text(head), status_failure(head, false));
    end.ask_ping = true;
    return end;
}

Ending json_ending(const std::string& body) {
    auto envelope = read_envelope(body, "");
    if (!envelope && envelope.error().kind == NavidromeError::Kind::Server) {
        auto [code, message] = subsonic_error(body);
        return failed(false, request_failed, json_reply_reason(body),
                      subsonic_failure(code, message));
    }
    const std::string why = "reply is not audio: JSON body";
    return failed(false, request_failed, why, track_failure(TrackFault::not_audio, why));
}

Ending ending(const Transfer& transfer, const Result<net::HttpHead, net::HttpError>& outcome,
              Limits limits) {
    using Body = Transfer::Body;
    const bool resuming = transfer.resume_from > 0;
    if (transfer.body == Body::StartOver) {
        Ending end = failed(false, download_error, transfer.refusal, transfer.verdict);
        end.start_over = true;
        return end;
    }
    if (transfer.body == Body::Refused) {
        Ending end =
            failed(resuming && transfer.passing, resuming ? download_error : request_failed,
                   transfer.refusal, transfer.verdict);
        end.asked_wait = transfer.asked_wait;
        return end;
    }
    if (transfer.body == Body::Missing) {
        if (transfer.cancelled())
            return failed(false, request_failed, "cancelled",
                          track_failure(TrackFault::stopped, network_reason("cancelled")));
        return missing_ending(*transfer.missing, transfer.json);
    }
    if (transfer.body == Body::TooLong)
        return failed(false, download_error, transfer.refusal, transfer.verdict);
    if (transfer.body == Body::Json)
        return json_ending(transfer.json);
    if (!outcome) {
        const auto& error = outcome.error();
        bool head_arrived = transfer.head_seen || error.head.has_value();
        bool refused = error.head && refused_status(error.head->status);
        if (refused) {
            // A head of 400 to 599 whose body then failed.
            Ending end = failed(resuming && passing_status(error.head->status, resuming),
                                resuming ? download_error : request_failed,
                                status_text(*error.head), status_failure(*error.head, resuming));
            end.asked_wait = wait_asked_for(*error.head);
            return end;
        }
        auto [why, fault] = failure_text(error, limits);
        TrackFailure failure = track_failure(fault, network_reason(why));
        // Bytes of the track arrived, or are there from before: the rest may
        // still come. A stop of ours (a cancel) is no break.
        bool resumable =
            (transfer.body == Body::Audio || resuming) && error.kind != net::HttpFailure::Cancelled;
        // Redirects end before the song's own head.
        if ((head_arrived && error.kind != net::HttpFailure::Redirect) || resuming)
            return failed(resumable, download_error, why, std::move(failure));
        return failed(false, request_failed, why, std::move(failure));
    }
    if (transfer.body == Body::Undecided) {
        // Audio by its type, and not a byte: the file on the server is empty,
        // and will be at every later try.
        if (transfer.start.empty() && !resuming)
            return failed(false, request_failed, "empty body",
                          track_failure(TrackFault::empty, "empty body"));
        const std::string why = std::string("reply is not audio: ") +
                                (transfer.start.empty() ? "empty body" : "text body");
        return failed(false, request_failed, why, track_failure(TrackFault::not_audio, why));
    }
    // A body that ends cleanly before its stated end (a chunked rest, or one
    // without a length) broke off: the song is longer than what came.
    const auto stated = transfer.rest_end ? transfer.rest_end : transfer.announced;
    if (stated && transfer.buffer->received() < *stated) {
        const std::string why = "body ended before its stated length";
        return failed(true, download_error, why,
                      track_failure(TrackFault::connection_lost, network_reason(why)));
    }
    return {};
}

asio::awaitable<void> run_download(NavidromeClient client, std::string song_id,
                                   std::optional<std::filesystem::path> dir,
                                   std::optional<std::filesystem::path> file,
                                   std::shared_ptr<StreamBuffer> buffer, DownloadOptions options) {
    auto url = build_url(client, "stream", {{"id", song_id}});
    if (!url) {
        report("stream: bad url: " + url.error().text());
        fail_buffer(*buffer, track_failure(TrackFault::bad_address, url.error().text()));
        co_return;
    }
    if (!client.transport) {
        report("stream: request failed: builder error");
        fail_buffer(*buffer,
                    track_failure(TrackFault::bad_address, network_reason("builder error")));
        co_return;
    }

    buffer->limit_to(options.max_len);
    auto transfer = std::make_shared<Transfer>();
    transfer->buffer = buffer;
    transfer->cancel = options.cancel;
    transfer->limit = options.max_len;
    // Tries since bytes last arrived: a long download over a network that
    // drops now and then goes on for as long as each try brings some.
    int tries = 0;
    if (const std::uint64_t had = buffer->received(); had > 0) {
        // The rest of a download that failed before: this request is the
        // caller's try, not the first of a series of our own.
        transfer->announced = buffer->total_len();
        transfer->accepts_ranges = true;
        transfer->validator = buffer->validator();
        transfer->resume_at(had);
        tries = download_resumes;
    }
    auto home = co_await asio::this_coro::executor;
    const Limits limits{options.stall_limit, options.connect_limit, options.min_rate,
                        options.rate_window};
    bool started_over = false;
    Ending end;
    for (;;) {
        const std::uint64_t had = buffer->received();
        net::HttpRequest request;
        request.url = *url;
        request.connect_timeout = options.connect_limit;
        request.stall_timeout = options.stall_limit;
        request.min_rate = net::HttpRequest::MinimumRate{
            options.min_rate * static_cast<std::uint64_t>(options.rate_window.count()) / 1000,
            options.rate_window};
        if (transfer->resume_from > 0) {
            request.headers.push_back("Range: bytes=" + std::to_string(transfer->resume_from) +
                                      "-");
            if (auto validator = if_range(transfer->validator); !validator.empty())
                request.headers.push_back("If-Range: " + validator);
        }
        Result<net::HttpHead, net::HttpError> outcome = tl::unexpected(net::HttpError{});
        try {
            outcome =
                co_await stream_transfer(*client.transport, std::move(request), transfer, home);
        } catch (...) {
            // The transfer could not start (out of memory); end the buffer anyway.
            fail_buffer(*buffer, track_failure(TrackFault::unreachable,
                                               network_reason("error sending request")));
            report("stream: request failed: error sending request");
            co_return;
        }
        end = ending(*transfer, outcome, limits);
        if (end.ask_ping && !transfer->cancelled() &&
            !co_await server_answers(
                client, {options.connect_limit, options.stall_limit, options.ping_kept_for})) {
            end.failure = route_failure(*transfer->missing);
            end.line += "; the server's ping got no Subsonic answer";
        }
        if (buffer->received() >= had + options.progress_bytes)
            tries = 0;
        if (end.start_over && !started_over && !transfer->cancelled()) {
            // The song anew, from its first byte, into a buffer of its own:
            // the bytes so far belong to another file, or to nothing.
            started_over = true;
            report(end.line);
            auto fresh = StreamBuffer::create();
            fresh->limit_to(options.max_len);
            if (options.restarted)
                options.restarted(fresh);
            fail_buffer(*buffer, end.failure);
            buffer = fresh;
            transfer->start_over_into(std::move(fresh));
            tries = 0;
            continue;
        }
        if (end.start_over) {
            // A second time: the server claims ranges it does not serve.
            end.failure = track_failure(TrackFault::not_resumed, end.failure.detail);
            break;
        }
        // A body that broke off just after its last byte needs no more.
        if (!end.failed || !end.resumable || !transfer->accepts_ranges ||
            tries >= download_resumes || buffer->complete_len() || transfer->cancelled())
            break;
        asio::steady_timer pause(home);
        pause.expires_after(end.asked_wait ? std::min<std::chrono::milliseconds>(
                                                 *end.asked_wait, options.asked_wait_most)
                                           : options.retry_delay * (1 << tries));
        ++tries;
        auto [error] = co_await pause.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
        if (error || transfer->cancelled())
            break;
        transfer->resume_at(buffer->received());
    }
    // A break just after the last stated byte lost nothing.
    if (end.failed && end.resumable && buffer->complete_len())
        end = {};
    if (end.failed) {
        // Nothing of a failed buffer is cached, even with every stated byte:
        // what came may be of two files, or more than the song.
        fail_buffer(*buffer, end.failure);
        if (!transfer->cancelled())
            report(end.line);
        co_return;
    }
    buffer->finish();

    // The track is whole and goes to the cache, straight from the buffer's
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
