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
//        image, answered once it is stored
//   503  no fresh copy and nobody signed in
//   404  no fresh copy and the fetch failed: an HTTP or network failure, or a
//        reply that is not an image (a Subsonic error envelope sent with
//        status 200, an HTML page, an empty body); one line "art: fetch
//        failed for <id>: <error text>" goes to stderr, naming no request
//        address query or credentials, and nothing is stored
//   500  the task failed or was destroyed before it answered (see ArtReply)
//
// Threads: the handler only starts a task on the runtime and returns at once;
// the task does its disk work on a small pool of its own, off the runtime's
// workers and never on the caller's thread. Requests never wait for each
// other; two for the same cover may both fetch it, and the later stored copy
// wins. Files are written whole under a temporary name and renamed, so no
// request ever reads a part of a copy.

#include "art/art_reply.h"

#include <memory>
#include <string>
#include <string_view>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

namespace lumisong {

class AppHandle;
struct AppState;

// The scheme's handler, called by the window host once per request, on its
// main thread (any thread will do), with the request's whole address as the
// web view gives it (webkit_uri_scheme_request_get_uri) and the responder of
// that request. Returns at once; the answer comes later through `responder`,
// exactly once. `app` and `state` must outlive every request (they live as
// long as the process).
void art_protocol_handler(AppHandle& app, AppState& state, std::string_view uri,
                          std::unique_ptr<ArtResponder> responder);

// Starts serve_art as a task on `runtime` and returns at once. When the task
// cannot even start, the responder is answered 500 on the calling thread.
void spawn_art_request(asio::any_io_executor runtime, AppState& state, std::string uri,
                       std::unique_ptr<ArtResponder> responder);

// Answers one request through `reply` as described above.
asio::awaitable<void> serve_art(AppState& state, std::string uri, ArtReply reply);

} // namespace lumisong
