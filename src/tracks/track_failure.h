#pragma once

// Why a track's bytes could not be had, in the words the listener reads and
// with the kind that decides what the player does next:
// - refused: the server answered that this song cannot be had; the next
//   song may well play;
// - auth: the server would not let us in; every song would fail the same
//   way until the sign-in changes;
// - fetch: no answer, a timeout, a break, a busy or broken server, a reply
//   that is no song; the same song may well play later.
// Every failure of a track's download, and every error of the track source
// before a buffer exists, is classified here, so the buffer, the engine and
// the commands all name one fault the same way.

#include "base/result.h"
#include "decode/stream_buffer.h"

#include <optional>
#include <string>
#include <string_view>

namespace lumisong {

namespace net {
struct HttpError;
struct HttpHead;
} // namespace net

// The faults, one per plain reason (the table in track_failure.cpp).
enum class TrackFault {
    not_found,      // HTTP 404
    gone,           // HTTP 410
    no_route,       // HTTP 404 or 410 from an address the server does not answer behind
    refused_status, // another 4xx, and 501
    sign_in_status, // HTTP 401, 403, 407
    busy_status,    // HTTP 408, 429, 5xx
    server_error,   // a Subsonic error about the song
    sign_in_error,  // a Subsonic error about the account or the client
    too_large,      // stated or sent past the cache's limit
    empty,          // a song's reply without a byte
    not_resumed,    // a request for the rest answered from elsewhere in the file
    started_over,   // the rest belongs to another file: the download starts again
    no_answer,      // a connect or a request that got no answer in time
    unreachable,    // no connection could be made
    connection_lost,
    stalled,   // the body stopped coming
    page,      // an HTML or XML page in place of the song
    not_audio, // any other reply that is no song
    longer_than_stated,
    redirects,     // redirects that cannot be followed
    bad_address,   // the server's address cannot be used
    stopped,       // the download was cancelled
    not_logged_in, // the track source's own errors
    invalid_song_id,
};

struct TrackFailure {
    FetchFailure kind = FetchFailure::fetch;
    std::string reason; // plain, lower case, for the listener
    std::string detail; // the client's own text: "network error: ...", "server error: ..."
};

// The kind and plain reason of a fault; `said` fills the reasons that quote
// the server (its status line, its message).
TrackFailure track_failure(TrackFault fault, std::string detail = {}, std::string_view said = {});

// A final HTTP status from 400 to 599; `resuming`: the request asked for the
// rest of the track (a 404 or 410 to that is the server's absence, not the
// song's: it was there a moment ago).
TrackFailure status_failure(const net::HttpHead& head, bool resuming);

// A 404 or 410 whose server does not answer its ping as a Subsonic server:
// a proxy or a router in front of a server that is away, not a song that is.
TrackFailure route_failure(const net::HttpHead& head);

// A Subsonic error envelope in place of the song, from its code and its
// message, each absent when the envelope has none.
TrackFailure subsonic_failure(std::optional<int> code, std::optional<std::string> message);

// The client's text of a status ("HTTP status server error (502 Bad
// Gateway)"), the server's own phrase kept.
std::string status_text(const net::HttpHead& head);

// The track source's errors that come before any buffer ("not logged in",
// "invalid song id"); anything else is a fetch failure in its own words.
TrackFailure source_failure(const Error& error);

// Fails `buffer` with the failure.
void fail_buffer(StreamBuffer& buffer, TrackFailure failure);

} // namespace lumisong
