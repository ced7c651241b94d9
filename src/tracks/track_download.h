#pragma once

// The download of one track from the server's stream endpoint into its
// StreamBuffer, chunk by chunk as the bytes arrive, through the signed-in
// client's transport; then the whole track into the track cache and a prune.
//
// Every transfer ends its buffer with exactly one of finish() or fail(), and
// writes at most one diagnostic line on standard error per buffer:
//   "stream: bad url: " + the client's error text
//   "stream: request failed: " + why (no connection, an HTTP status from 400
//       to 599, a reply that is not audio or empty, no answer to the name
//       look-up or the connect, or no byte for the stall limit before the
//       head)
//   "stream: download error: " + why (the body broke off, stalled,
//       trickled or ended short of its length, and could not be resumed; it
//       went on past its length or limit; the rest could not continue the
//       file; or its stated length is past the limit, refused before any
//       byte is kept)
// None of them holds the request's address: its query carries credentials.
// The buffer fails with the kind and plain reason of track_failure.h, and
// the client's own words as its detail ("network error: HTTP status server
// error (502 Bad Gateway)").
//
// A 404 or 410 is the song's absence only when its body is the server's own
// Subsonic error, or when the server answers its ping (server_ping.h): a
// proxy that has lost the server answers everything 404, and the song is
// then a fetch failure, tried again like a 502. A 404 or 410 to a request
// for the rest is always a failed try: the song was there a moment ago.
//
// A body that breaks off, stalls or trickles (fewer than download_min_rate
// bytes a second over a download_rate_window) after its first bytes, or ends
// cleanly short of its stated length, from a server that answers byte
// ranges, is asked for again from the first byte missing after a back-off of
// download_retry_delay that doubles each time, or after the wait a 429 or
// 503 asks for in its Retry-After (at most download_asked_wait_most). A
// request for the rest that fails to connect or is answered 404, 408, 410,
// 429, 500, 502, 503 or 504 (a server restarting behind its proxy) is a
// failed try like a break; any other refusal ends the download. Up to
// download_resumes tries follow one another without progress; each that
// brings download_progress_bytes starts the count again. Readers only wait
// longer meanwhile; the buffer fails only when every try has failed. A
// failed buffer is never cached, whole or not.
//
// A request for the rest carries "If-Range" with the first reply's strong
// ETag, else its Last-Modified, so a server whose file changed meanwhile
// sends the new file whole. Only the rest of the same file is taken: a reply
// that cannot continue it (a whole file in place of the rest, a 206 without
// Content-Range, from another byte, with another length or a range cut
// short, naming another file, or a 416 for a file now shorter) starts the
// song again from byte 0, once per download, into a new buffer handed to
// `restarted`; the old buffer then fails (fetch, "the song is fetched again
// from its start") and nothing of it is cached. A second such reply refuses
// the song. A rest that runs past the stated length fails the buffer.
//
// A buffer that already holds bytes (a failed download revived by the track
// source) is resumed, never restarted: the first request asks for the rest
// from its first missing byte, with the validator kept in the buffer, and
// has no tries of its own until it brings progress (the caller's later tries
// are the next ones).

#include "decode/stream_buffer.h"
#include "navidrome/navidrome_client.h"
#include "navidrome/server_ping.h"
#include "tracks/track_cache.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <asio/awaitable.hpp>

namespace lumisong {

// A download that receives no byte for this long fails its buffer, so a
// stalled server never keeps the engine waiting on it.
inline constexpr std::chrono::seconds download_stall_limit{30};
// A connect that gets no answer (a network that drops every packet) gives up
// sooner: nothing of the song can have come yet. The name look-up counts in
// it.
inline constexpr std::chrono::seconds download_connect_limit{10};
// A Retry-After longer than this is cut to it.
inline constexpr std::chrono::seconds download_asked_wait_most{60};

// A transfer slower than this over a whole window fails as stalled: a server
// that trickles a byte now and then never trips the stall limit.
inline constexpr std::uint64_t download_min_rate = 1024; // bytes a second
inline constexpr std::chrono::milliseconds download_rate_window{30'000};

inline constexpr int download_resumes = 3;
inline constexpr std::chrono::milliseconds download_retry_delay{1000};
// A try that brought this much made progress: the count of tries starts
// again, so a flapping server that sends a little each time is given up on.
inline constexpr std::uint64_t download_progress_bytes = 64 * 1024;

// Set from any thread to stop a download at its next byte: its buffer fails
// and nothing is cached.
using DownloadCancel = std::shared_ptr<std::atomic<bool>>;

// Test-only settings, but for `cancel` and `restarted`, which the track
// source sets.
struct DownloadOptions {
    std::chrono::seconds stall_limit = download_stall_limit;
    std::chrono::milliseconds connect_limit = download_connect_limit;
    std::chrono::milliseconds retry_delay = download_retry_delay;
    std::uint64_t min_rate = download_min_rate;
    std::chrono::milliseconds rate_window = download_rate_window;
    std::uint64_t progress_bytes = download_progress_bytes;
    // How long, and up to how many bytes in all, the track source keeps
    // broken downloads for a resume (see track_source.h).
    std::chrono::milliseconds kept_for = std::chrono::minutes(10);
    std::uint64_t kept_budget = 256ull << 20;
    std::chrono::milliseconds asked_wait_most = download_asked_wait_most;
    // How long the server's answer to a ping stays good for the next 404.
    std::chrono::milliseconds ping_kept_for = ping_answer_kept;
    // The most bytes a track may have, stated or not.
    std::uint64_t max_len = track_cache_budget;
    // Called on the runtime as the download's last step, after the cache
    // write and the prune, for tests that wait for a detached download.
    std::function<void()> ended;
    DownloadCancel cancel;
    // Called on the runtime with the new buffer when the song starts again
    // from byte 0, before the old buffer fails; the download fills the new
    // buffer from then on.
    std::function<void(std::shared_ptr<StreamBuffer>)> restarted;
};

// Fills `buffer` from its first missing byte on with the stream of
// `song_id`, never stopping early unless cancelled or past the buffer's
// bound (a track that nobody reads any more is still downloaded and cached).
// When every announced byte has arrived the track is written to `file` (when
// there is one) and `dir` is pruned (when there is one), off the runtime's
// workers. Runs as a detached task on the runtime; the caller makes sure no
// other download writes the buffer meanwhile.
asio::awaitable<void> download_track(NavidromeClient client, std::string song_id,
                                     std::optional<std::filesystem::path> dir,
                                     std::optional<std::filesystem::path> file,
                                     std::shared_ptr<StreamBuffer> buffer,
                                     DownloadOptions options = {});

} // namespace lumisong
