#include "tracks/track_failure.h"

#include "net/http_client.h"
#include "tracks/track_reply.h"

#include <array>

namespace lumisong {

namespace {

struct Words {
    TrackFault fault;
    FetchFailure kind;
    // The reason; "{}" stands for what the server said.
    const char* reason;
    // The reason when the server said nothing worth quoting.
    const char* unsaid;
};

// Every reason a listener can read for a song whose bytes could not be had.
constexpr std::array<Words, 24> table{{
    {TrackFault::not_found, FetchFailure::refused, "song not found", nullptr},
    {TrackFault::gone, FetchFailure::refused, "the song is gone from the server", nullptr},
    {TrackFault::no_route, FetchFailure::fetch, "the server answered {}", nullptr},
    {TrackFault::refused_status, FetchFailure::refused, "the server answered {}", nullptr},
    {TrackFault::sign_in_status, FetchFailure::auth, "the server refused the sign-in", nullptr},
    {TrackFault::busy_status, FetchFailure::fetch, "the server answered {}", nullptr},
    {TrackFault::server_error, FetchFailure::refused, "{}", "the server refused the song"},
    {TrackFault::sign_in_error, FetchFailure::auth, "{}", "the server refused the sign-in"},
    {TrackFault::too_large, FetchFailure::refused,
     "the song is larger than the 2 GiB the cache can hold", nullptr},
    {TrackFault::empty, FetchFailure::refused, "the server sent an empty song", nullptr},
    {TrackFault::not_resumed, FetchFailure::refused, "the server did not resume", nullptr},
    {TrackFault::started_over, FetchFailure::fetch, "the song is fetched again from its start",
     nullptr},
    {TrackFault::no_answer, FetchFailure::fetch, "no answer from the server", nullptr},
    {TrackFault::unreachable, FetchFailure::fetch, "the server could not be reached", nullptr},
    {TrackFault::connection_lost, FetchFailure::fetch, "the connection was lost", nullptr},
    {TrackFault::stalled, FetchFailure::fetch, "the server stopped sending", nullptr},
    {TrackFault::page, FetchFailure::fetch, "the server sent a page, not a song", nullptr},
    {TrackFault::not_audio, FetchFailure::fetch, "the server sent something that is not a song",
     nullptr},
    {TrackFault::longer_than_stated, FetchFailure::fetch,
     "the server sent more than the song's stated length", nullptr},
    {TrackFault::redirects, FetchFailure::fetch, "the server's redirects could not be followed",
     nullptr},
    // Every song would fail the same way: as a sign-in fault, the player
    // stands rather than stepping through them all.
    {TrackFault::bad_address, FetchFailure::auth, "the server address cannot be used", nullptr},
    {TrackFault::stopped, FetchFailure::fetch, "the download was stopped", nullptr},
    {TrackFault::not_logged_in, FetchFailure::auth, "not logged in", nullptr},
    {TrackFault::invalid_song_id, FetchFailure::refused, "invalid song id", nullptr},
}};

// One row per fault, in the order of the enum.
constexpr bool rows_in_order() {
    for (std::size_t i = 0; i < table.size(); ++i)
        if (static_cast<std::size_t>(table[i].fault) != i)
            return false;
    return static_cast<std::size_t>(TrackFault::invalid_song_id) + 1 == table.size();
}
static_assert(rows_in_order());

const Words& words_of(TrackFault fault) {
    return table[static_cast<std::size_t>(fault)];
}

// "Song not found" reads "song not found" in a sentence; "LDAP users ..."
// keeps its capitals.
std::string sentence_case(std::string text) {
    if (text.size() >= 1 && text[0] >= 'A' && text[0] <= 'Z' &&
        !(text.size() >= 2 && text[1] >= 'A' && text[1] <= 'Z'))
        text[0] = static_cast<char>(text[0] - 'A' + 'a');
    return text;
}

// The status as a listener may read it: the standard phrase when the code
// has one, else the server's own.
std::string plain_status(const net::HttpHead& head) {
    std::string phrase(net::standard_reason_phrase(head.status));
    if (phrase.empty())
        phrase = printable(head.reason, 60);
    return phrase.empty() ? std::to_string(head.status)
                          : std::to_string(head.status) + " " + phrase;
}

// Subsonic error codes that concern the account or the client rather than
// the song: a client or server too old (20, 30), wrong credentials or an
// unusable way of signing in (40 to 44), a user not allowed to do this (50),
// an account whose trial is over (60).
bool sign_in_code(int code) {
    switch (code) {
    case 20:
    case 30:
    case 40:
    case 41:
    case 42:
    case 43:
    case 44:
    case 50:
    case 60:
        return true;
    default:
        return false;
    }
}

} // namespace

TrackFailure track_failure(TrackFault fault, std::string detail, std::string_view said) {
    const Words& words = words_of(fault);
    std::string reason = words.reason;
    if (auto slot = reason.find("{}"); slot != std::string::npos) {
        if (said.empty() && words.unsaid)
            reason = words.unsaid;
        else
            reason.replace(slot, 2, said);
    }
    return {words.kind, std::move(reason), std::move(detail)};
}

std::string status_text(const net::HttpHead& head) {
    std::string reason = head.reason.empty() ? std::string(net::standard_reason_phrase(head.status))
                                             : printable(head.reason, 100);
    std::string kind =
        head.status < 500 ? "HTTP status client error (" : "HTTP status server error (";
    return kind + std::to_string(head.status) + " " + reason + ")";
}

TrackFailure status_failure(const net::HttpHead& head, bool resuming) {
    std::string detail = "network error: " + status_text(head);
    switch (head.status) {
    case 401:
    case 403:
    case 407: // a proxy's own login
        return track_failure(TrackFault::sign_in_status, std::move(detail));
    case 404:
    case 410:
        if (resuming)
            return route_failure(head);
        return track_failure(head.status == 404 ? TrackFault::not_found : TrackFault::gone,
                             std::move(detail));
    case 408:
    case 429:
        return track_failure(TrackFault::busy_status, std::move(detail), plain_status(head));
    case 501: // no later try will find it implemented
        return track_failure(TrackFault::refused_status, std::move(detail), plain_status(head));
    case 416:
        if (resuming)
            return track_failure(TrackFault::not_resumed, std::move(detail));
        break;
    default:
        break;
    }
    if (head.status >= 500)
        return track_failure(TrackFault::busy_status, std::move(detail), plain_status(head));
    return track_failure(TrackFault::refused_status, std::move(detail), plain_status(head));
}

TrackFailure route_failure(const net::HttpHead& head) {
    return track_failure(TrackFault::no_route, "network error: " + status_text(head),
                         plain_status(head));
}

TrackFailure subsonic_failure(std::optional<int> code, std::optional<std::string> message) {
    std::string shown = printable(message.value_or(""), 300);
    std::string detail = "server error: " + (message ? shown : "unknown server error");
    const TrackFault fault =
        code && sign_in_code(*code) ? TrackFault::sign_in_error : TrackFault::server_error;
    return track_failure(fault, std::move(detail), sentence_case(shown));
}

TrackFailure source_failure(const Error& error) {
    if (error.text == "not logged in")
        return track_failure(TrackFault::not_logged_in);
    if (error.text == "invalid song id")
        return track_failure(TrackFault::invalid_song_id);
    return {FetchFailure::fetch, error.text, {}};
}

void fail_buffer(StreamBuffer& buffer, TrackFailure failure) {
    buffer.fail(std::move(failure.reason), failure.kind, std::move(failure.detail));
}

} // namespace lumisong
