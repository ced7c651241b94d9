/*
 * Finds a song's lyrics by trying the sources in a fixed order until one yields a result. The
 * steps share one pattern: build an address, send a single bounded GET, decode the body strictly
 * and convert it to structured entries. A failure at any point ends the step with an empty list or
 * nullopt, and control falls through to the next. The public steps take their arguments by
 * reference, so they depend on public_lyrics keeping the client, services and query in its own
 * frame while it awaits them.
 */
#include "lyrics/lyrics_lookup.h"

#include "lyrics/lrc_parser.h"
#include "lyrics/lrclib_response.h"
#include "lyrics/unique_keys.h"
#include "navidrome/subsonic.h"
#include "net/http_client.h"
#include "net/url.h"

#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

namespace lumisong::lyrics {

namespace {

using Lyrics = std::vector<StructuredLyrics>;

std::string without_trailing_slashes(std::string text) {
    while (text.ends_with('/'))
        text.pop_back();
    return text;
}

// The music server's request uses this directly, so it gets the limits but not the user agent
// header.
net::HttpRequest limited_request(std::string url, const LyricsServices& services) {
    net::HttpRequest request;
    request.url = std::move(url);
    request.connect_timeout = services.connect_timeout;
    request.total_timeout = services.total_timeout;
    request.max_body_bytes = services.max_body_bytes;
    return request;
}

// A request to a public service: the user agent is its only header.
net::HttpRequest public_request(std::string url, const LyricsServices& services) {
    net::HttpRequest request = limited_request(std::move(url), services);
    request.headers.push_back("User-Agent: " + services.user_agent);
    return request;
}

// The body of a completed request; nullopt on any transport failure, and on
// a status outside 2xx unless `any_status`.
asio::awaitable<std::optional<std::string>> fetch_body(net::HttpClient& http,
                                                       net::HttpRequest request, bool any_status) {
    auto executor = co_await asio::this_coro::executor;
    auto response = co_await http.async_get(std::move(request), executor, asio::use_awaitable);
    if (!response)
        co_return std::nullopt;
    // Only 200 to 299 pass, so a redirect status that arrives here counts as a failure just like a
    // 404.
    if (!any_status && (response->head.status < 200 || response->head.status > 299))
        co_return std::nullopt;
    co_return std::move(response->body);
}

// Step 2: the music server. Every failure is an empty list.
asio::awaitable<Lyrics> server_lyrics(NavidromeClient client, std::string song_id,
                                      LyricsServices services) {
    // The client is a by-value parameter, so it stays in this coroutine's frame while the request
    // is pending.
    auto url = build_url(client, "getLyricsBySongId", {{"id", std::move(song_id)}});
    if (!url)
        co_return Lyrics{};
    auto executor = co_await asio::this_coro::executor;
    auto response = co_await client.transport->async_get(limited_request(std::move(*url), services),
                                                         executor, asio::use_awaitable);
    // Looser than fetch_body: only 400 to 599 are refused by status, and any other answer is left
    // to the envelope check.
    if (!response || (response->head.status >= 400 && response->head.status <= 599))
        co_return Lyrics{};
    auto payload = read_envelope(response->body, "lyricsList");
    if (!payload)
        co_return Lyrics{};
    // The envelope itself is untyped; its payload's records must not name a
    // field twice.
    auto checked = parse_checked_json(response->body, "/subsonic-response/lyricsList");
    // An entry such as {"synced":true,"synced":false} drops the whole answer instead of letting
    // one of the two values win.
    if (!checked || checked->repeats)
        co_return Lyrics{};
    // The typed read is all or nothing: one line without a value, or with a start of 1.5, loses
    // the entire list.
    auto list = json::read<LyricsList>(*payload);
    if (!list)
        co_return Lyrics{};
    co_return std::move(list->structured_lyrics);
}

std::optional<std::string> service_url(const std::string& base, std::string_view path,
                                       const QueryPairs& pairs) {
    auto url = net::parse_url(without_trailing_slashes(base) + std::string(path));
    if (!url)
        return std::nullopt;
    // Pairs are added after parsing and in the given order, so a "&" in a title is encoded instead
    // of starting a new pair: "T&x~" becomes "T%26x%7E".
    net::append_query_pairs(*url, pairs);
    return url->text();
}

// Step 4: LRCLIB's exact lookup.
asio::awaitable<std::optional<Lyrics>>
lrclib_get(net::HttpClient& http, const LyricsServices& services, const LyricsQuery& query) {
    QueryPairs pairs{{"artist_name", query.artist}, {"track_name", query.title}};
    // Only "" leaves the album out; an album of " " is sent as it is.
    if (!query.album.empty())
        pairs.emplace_back("album_name", query.album);
    if (query.duration)
        pairs.emplace_back("duration", std::to_string(*query.duration));
    auto url = service_url(services.lrclib_base, "/api/get", pairs);
    if (!url)
        co_return std::nullopt;
    auto body = co_await fetch_body(http, public_request(std::move(*url), services), false);
    if (!body)
        co_return std::nullopt;
    auto record = decode_lrclib_record(*body);
    if (!record)
        co_return std::nullopt;
    // A record whose texts are both blank or unset converts to nullopt, which hands over to the
    // search.
    co_return lrclib_to_structured(std::move(*record));
}

// Step 5: LRCLIB's search; its status is not looked at, the body decides.
asio::awaitable<std::optional<Lyrics>>
lrclib_search(net::HttpClient& http, const LyricsServices& services, const LyricsQuery& query) {
    // Album and duration are left out, so a song that the exact lookup missed because of them can
    // still be found.
    auto url = service_url(services.lrclib_base, "/api/search",
                           {{"track_name", query.title}, {"artist_name", query.artist}});
    if (!url)
        co_return std::nullopt;
    auto body = co_await fetch_body(http, public_request(std::move(*url), services), true);
    if (!body)
        co_return std::nullopt;
    auto records = decode_lrclib_records(*body);
    if (!records)
        co_return std::nullopt;
    auto chosen = choose_search_record(std::move(*records));
    if (!chosen)
        co_return std::nullopt;
    co_return lrclib_to_structured(std::move(*chosen));
}

// Step 6: the second service.
asio::awaitable<std::optional<Lyrics>>
second_service(net::HttpClient& http, const LyricsServices& services, const LyricsQuery& query) {
    auto url = second_service_url(services.second_base, query.artist, query.title);
    if (!url)
        co_return std::nullopt;
    auto body = co_await fetch_body(http, public_request(std::move(*url), services), false);
    if (!body)
        co_return std::nullopt;
    auto answer = decode_second_response(*body);
    // No value means an undecodable body and unset lyrics mean a valid answer without any; both
    // end the step.
    if (!answer || !answer->lyrics)
        co_return std::nullopt;
    co_return plain_to_structured(*answer->lyrics);
}

// Steps 3 to 6 on one client of their own, which ends with this call.
asio::awaitable<Lyrics> public_lyrics(LyricsServices services, LyricsQuery query) {
    auto created = net::HttpClient::create();
    if (!created)
        co_return Lyrics{};
    std::shared_ptr<net::HttpClient> http = std::move(*created);
    // What counts is that the optional is set, not that it holds lines: a synced text of "[ar:x]"
    // gives an entry without lines and still ends the walk here.
    if (auto found = co_await lrclib_get(*http, services, query))
        co_return std::move(*found);
    if (auto found = co_await lrclib_search(*http, services, query))
        co_return std::move(*found);
    if (auto found = co_await second_service(*http, services, query))
        co_return std::move(*found);
    co_return Lyrics{};
}

} // namespace

std::optional<std::string> second_service_url(const std::string& base, const std::string& artist,
                                              const std::string& title) {
    std::string path =
        "/v1/" + net::encode_path_segment(artist) + "/" + net::encode_path_segment(title);
    auto url = net::parse_url(without_trailing_slashes(base) + path);
    // A ".." as artist would fold "/v1/../x" into "/x", and the suffix no longer matches. A suffix
    // and not the whole path is compared because the base may have a path of its own.
    if (!url || !url->path.ends_with(path))
        return std::nullopt;
    return url->text();
}

asio::awaitable<std::vector<StructuredLyrics>>
fetch_lyrics(NavidromeClient client, LyricsServices services, LyricsQuery query) {
    // The song id and the services are copied because the public steps may still need them; the
    // client is moved since nothing later uses it.
    Lyrics from_server = co_await server_lyrics(std::move(client), query.song_id, services);
    if (!from_server.empty())
        co_return from_server;
    co_return co_await public_lyrics(std::move(services), std::move(query));
}

} // namespace lumisong::lyrics
