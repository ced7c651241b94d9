#pragma once

// The `art` URI scheme: cover images for the page, served from a one-day
// disk cache or fetched from the server's getCoverArt with the signed-in
// client.
//
//   art://localhost/<cover id>?size=<pixels>
//
// The path without its leading "/"s is the cover id, never percent-decoded;
// the size is the query "size=N" (default 300, see cover_size_from_query).
// Every answer has "content-type" ("image/png" when the body starts with
// 0x89, else "image/jpeg") and "cache-control" "public, max-age=86400"; the
// body is empty unless the status is 200.
//
//   400  the id is empty or holds a character other than A-Z a-z 0-9 - _
//        (nothing on disk or the network is touched)
//   200  a fresh cached copy (also while nobody is signed in), or the fetched
//        image, answered as it has arrived; its store (and the prune, when
//        the store takes the cache past its budget) follows
//   503  no fresh copy and nobody signed in
//   404  no fresh copy and the fetch failed: an HTTP or network failure, or a
//        reply that is not an image (a Subsonic error envelope sent with
//        status 200, an HTML page, an empty body); one line "art: fetch
//        failed for <id>: <error text>" goes to stderr, naming no request
//        address query or credentials, and nothing is stored
//   500  the task failed or was destroyed before it answered (see ArtReply)
//
// Threads: the handler only starts a task on the runtime and returns at once;
// the task does its disk work off the runtime's workers and never on the
// caller's thread: the look-up on the quick lane, the store and the prune on
// the long one (base/blocking_io.h). Requests never wait for each other;
// two for the same cover may both fetch it, and the later stored copy wins.
// Files are written whole under a temporary name and renamed, so no request
// ever reads a part of a copy.

#include "art/art_cache.h"
#include "art/art_reply.h"
#include "navidrome/signed_in_client.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

namespace lumisong {

// The scheme's handler: the window host calls it once per request, on its
// main thread (any thread will do), with the request's whole address as the
// web view gives it (webkit_uri_scheme_request_get_uri). Starts serve_art as
// a task on `runtime` and returns at once; the answer comes later through
// `responder`, exactly once. When the task cannot even start, the responder
// is answered 500 on the calling thread. `signed_in` must outlive every
// request (the app's state lives as long as the process). A stored copy that
// takes the cache past `cache_budget` is followed by a prune (keep_cover).
// `done`, for tests, is called on the runtime as the task's last step.
void spawn_art_request(asio::any_io_executor runtime, SignedInClient& signed_in, std::string uri,
                       std::unique_ptr<ArtResponder> responder,
                       std::uint64_t cache_budget = art_cache_budget,
                       std::function<void()> done = nullptr);

// Answers one request through `reply` as described above.
asio::awaitable<void> serve_art(SignedInClient& signed_in, std::string uri, ArtReply reply,
                                std::uint64_t cache_budget = art_cache_budget,
                                std::function<void()> done = nullptr);

} // namespace lumisong
