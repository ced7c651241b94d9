#include "art/art_scheme.h"

#include "art/art_cache.h"
#include "art/art_image.h"
#include "art/art_request.h"
#include "base/blocking_io.h"
#include "base/runtime.h"
#include "navidrome/subsonic.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <type_traits>

#include <asio/async_result.hpp>
#include <asio/post.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

namespace lumisong {

namespace {

// Why a reply that is not an image failed: the server's own message when it
// sent an error envelope, else a short description.
NavidromeError not_an_image(const std::string& body) {
    auto envelope = read_envelope(body, "");
    if (!envelope && envelope.error().kind == NavidromeError::Kind::Server)
        return std::move(envelope.error());
    return NavidromeError::unexpected(body.empty() ? "empty cover image" : "not an image");
}

asio::awaitable<NavidromeResult<std::string>> fetch_cover(NavidromeClient client, std::string id,
                                                          std::uint32_t size) {
    auto url = cover_url(client, id, size);
    if (!url)
        co_return tl::unexpected(std::move(url.error()));
    auto request = limited_request(client, std::move(*url));
    request.max_body_bytes = std::min<std::size_t>(largest_cover_bytes, client.limits.reply_bytes);
    auto executor = co_await asio::this_coro::executor;
    auto response =
        co_await client.transport->async_get(std::move(request), executor, asio::use_awaitable);
    if (!response)
        co_return tl::unexpected(network_error_from(response.error()));
    if (response->head.status >= 400 && response->head.status <= 599)
        co_return tl::unexpected(status_error(response->head, response->head.url));
    if (!looks_like_image(response->body))
        co_return tl::unexpected(not_an_image(response->body));
    co_return std::move(response->body);
}

void report_fetch_failure(const std::string& id, const NavidromeError& error) {
    // One write, so lines of requests failing at once never interleave.
    std::string line = "art: fetch failed for " + id + ": " + error.text() + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
}

void start_serving(asio::any_io_executor runtime, SignedInClient& signed_in, std::string uri,
                   ArtReply& reply, std::uint64_t cache_budget, std::function<void()> done) {
    spawn_detached(std::move(runtime), serve_art(signed_in, std::move(uri), std::move(reply),
                                                 cache_budget, std::move(done)));
}

} // namespace

asio::awaitable<void> serve_art(SignedInClient& signed_in, std::string uri, ArtReply reply,
                                std::uint64_t cache_budget, std::function<void()> done) {
    // Runs however the task ends, also when it is dropped unfinished.
    struct Finally {
        std::function<void()> call;
        ~Finally() {
            if (call)
                call();
        }
    } finally{std::move(done)};
    ArtRequest request = read_art_request(uri);
    if (!valid_cover_id(request.id)) {
        art_response(reply, 400, {});
        co_return;
    }

    // A look-up on the quick lane: a shown cover never waits for a track's
    // write.
    auto cached = co_await quick_io([&request]() -> std::optional<std::string> {
        auto file = cover_cache_file(request.id, request.size);
        if (!file)
            return std::nullopt;
        return read_fresh_cover(*file, std::chrono::system_clock::now());
    });
    if (cached) {
        art_response(reply, 200, std::move(*cached));
        co_return;
    }

    auto client = signed_in.copy();
    if (!client) {
        art_response(reply, 503, {});
        co_return;
    }
    auto fetched = co_await fetch_cover(std::move(*client), request.id, request.size);
    if (!fetched) {
        report_fetch_failure(request.id, fetched.error());
        art_response(reply, 404, {});
        co_return;
    }

    // The image is answered as it has arrived; storing it (and pruning,
    // when that takes the folder past its budget) follows. The folder is
    // looked up again: it may have been removed meanwhile. A copy that cannot
    // be stored is only lost.
    art_response(reply, 200, *fetched);
    (void)co_await blocking_io([&request, &fetched, cache_budget] {
        auto file = cover_cache_file(request.id, request.size);
        return file && keep_cover(*file, *fetched, cache_budget, art_cache_total());
    });
}

void spawn_art_request(asio::any_io_executor runtime, SignedInClient& signed_in, std::string uri,
                       std::unique_ptr<ArtResponder> responder, std::uint64_t cache_budget,
                       std::function<void()> done) {
    ArtReply reply(std::move(responder));
    try {
        start_serving(std::move(runtime), signed_in, std::move(uri), reply, cache_budget,
                      std::move(done));
    } catch (...) {
        // Whoever holds the reply now (this frame or the task's) answers 500.
    }
}

} // namespace lumisong
