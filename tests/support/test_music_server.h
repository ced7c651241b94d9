#pragma once

// A Subsonic-compatible music server on 127.0.0.1 for tests and for the
// README's run command: a small generated library (two music folders, eight
// albums, seven artists, eighteen songs with real audio files), token
// authentication, mutable playlists, favourites, ratings, scrobbles and
// shares, a request log and scripted faults per endpoint.
//
//     TestMusicServer server;                      // user "demo", password "demo"
//     client.login(server.base_url(), "demo", "demo");
//     server.set_fault("getAlbum", Fault::http_status(500, "Kaputt").once());
//     ... client.get_album("al-1") fails with the 500 ...
//     auto sent = server.requests_for("getAlbum");
//     EXPECT_EQ(sent.back().endpoint_pairs(), (QueryPairs{{"id", "al-1"}}));
//
//     server.set_fault("getArtists", Fault::http_status(500).when("musicFolderId", "2"));
//     server.set_fault("getGenres", Fault::with_payload(R"({"genre":[{"value":""}]})"));
//
//     server.set_fault("getAlbum", Fault::held());     // replies wait ...
//     ... start a request on another thread ...
//     server.wait_for_held(1, std::chrono::seconds(10));
//     server.release();                                // ... until released
//
// The library (full table in test_music_server_library.cpp). Folders: 1
// "Music", 2 "Archive" (there is no folder 0: musicFolderId=0 lists nothing).
//   ar-1 Aurora Lane (folders 1, 2; image URL) al-1 Northern Lights (1), al-2 Harbour Songs (2)
//   ar-2 Élan (image URL)                      al-3 Café Nights (1, starred)
//   ar-3 Nightjar                              al-4 Low Tide (1)
//   ar-4 NIGHTJAR                              al-5 LOUD (2)
//   ar-5 The Quiet Hours (starred)             al-6 Small Rooms (1)
//   ar-6 10 Rivers                             al-7 Delta (2)
//   ar-7 Zephyr Street                         al-8 Overpass (2)
// Songs "tr-A-N" (album A, track N): two or three per album, 18 in all, each
// streaming a real file: tr-1-1 and tr-1-2 are the two halves of one tone
// (MP3 with LAME gapless info, the gapless pair), tr-1-3 FLAC, tr-2-1 AAC in
// MP4, tr-2-2 WAV, tr-3-2 24-bit 48 kHz FLAC. Lyrics: tr-1-1 synced and
// unsynced, tr-3-1 unsynced, tr-8-1 synced with an offset. Genres: Rock,
// Electronic, Jazz, Hip-Hop, Folk (in that order). Playlists: pl-1 "Morning
// Mix" (4 entries, tr-1-1 twice), pl-2 "Empty Shelf" (no entry member), pl-3
// "Road Trip" (owner "other": changes are refused with code 50); new ones are
// pl-4, pl-5, ... Starred at start: ar-5, al-3, tr-1-3, tr-3-1; rated: ar-5,
// al-1, tr-1-1, tr-4-1. Cover ids: "cov-" and any album, song, artist or
// playlist id (odd albums and all artists PNG, even albums and playlists
// JPEG); an unknown cover is HTTP 404. Shares: sh-1, sh-2, ...
//
// Endpoints answer under "/rest/<name>" and "/rest/<name>.view", after the
// optional path prefix. Every /rest request needs u, t, s, v, c and f (a plain
// p instead of t and s is accepted too); t must be md5(password + s). A wrong
// user or token answers HTTP 200 with status "failed" and error code 40
// ("Wrong username or password"); a missing parameter error code 10; an
// unknown id error code 70 ("Album not found" and the like). An unknown
// endpoint is HTTP 404.
//
// Outside /rest: "/img/<cover id>" serves the image without authentication
// (the artists' artistImageUrl points there), "/share/<id>" a small page, and
// "/__test/..." the control endpoints (see test_music_server_control.cpp):
//   POST /__test/fault           {"endpoint": "getAlbum", "status": 500, ...}
//   POST /__test/clear-faults
//   GET  /__test/requests        [{"method","endpoint","path","query","hop","pairs":[[n,v],...],
//                                  "headers":[[n,v],...]}]
//   POST /__test/clear-requests
//   POST /__test/release         releases held and stalled replies
//   POST /__test/connects        {"hang": true, "forMs": N}: every connect hangs for N ms
//   POST /__test/route           {"lost": true, "forMs": N}: every request answered 404 for N ms
//   GET  /__test/held            {"held": N}
//   GET  /__test/scrobbles       [{"id","submission","time"}]
//   POST /__test/reset           faults, log and library back to the start
//
// Ownership and threads: the object owns its HTTP server and its threads; the
// destructor stops them (held replies are abandoned). Every method may be
// called from any thread, also while requests are served. State is under one
// lock that is never held while a reply is sent.

#include "support/http_test_server.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumisong::testing {

class MusicLibrary;
struct EndpointReply;

// Ways to spoil the "subsonic-response" envelope of a JSON reply.
enum class EnvelopeFault {
    Failed,              // status "failed", error {code, message}
    FailedWithoutError,  // status "failed", no error member
    FailedMessageNumber, // status "failed", error.message is a number
    FailedEmptyMessage,  // status "failed", error.message ""
    StatusUpperOk,       // status "OK"
    StatusTrue,          // status true
    PayloadMissing,      // status "ok", the payload member left out
    PayloadNull,         // the payload member is null
    PayloadWrongType,    // the payload member is a string
    RecordMissingField,  // the first object in the payload holding `missing_field` loses it
    NotAnObject,         // "subsonic-response" is a number
};

// The kebab-case names used by the control endpoint ("failed-without-error").
std::optional<EnvelopeFault> envelope_fault_from_name(std::string_view name);
std::string_view envelope_fault_name(EnvelopeFault fault);

enum class RedirectLocation { Absolute, Relative };

// A scripted fault for one endpoint. Fields that replace the reply: status
// (with reason and body), body alone, raw, envelope, redirects. Fields that
// change how the endpoint's own reply (or the replacement) is delivered:
// delay, hold, drop, chunked, declared_length, stall, close_after, throttle,
// endless; and, of the stream's own reply, no_ranges and extra_bytes.
// Several fields may be combined.
struct Fault {
    static constexpr std::size_t half = HttpResponse::half;

    // -1: applies until cleared; N > 0: to the next N requests of the endpoint.
    int times = -1;
    // Requests that match but are let through first (e.g. 1: the second request fails).
    int skip = 0;
    // Only requests carrying every one of these decoded pairs match
    // (e.g. {{"musicFolderId", "2"}}); others pass as if there were no fault.
    QueryPairs only_with;

    std::optional<int> status;         // the HTTP status in place of the reply's
    std::optional<std::string> reason; // its reason phrase (nullopt: the standard one)
    std::optional<std::string> body;   // the body in place of the reply's
    std::string content_type;          // for `body`; empty: HTML when it starts with "<", else JSON
    std::optional<std::string> raw;    // bytes sent in place of the whole reply, then close

    // JSON text put in place of the payload member of the real, successful
    // envelope (for replies with records of the test's own making).
    std::optional<std::string> payload;

    std::optional<EnvelopeFault> envelope;
    int error_code = 0;                           // for EnvelopeFault::Failed
    std::string error_message = "fault injected"; // for EnvelopeFault::Failed
    std::string missing_field = "id";             // for EnvelopeFault::RecordMissingField

    int redirect_hops = 0;      // redirects before the real reply (11 exceeds a limit of 10)
    bool redirect_loop = false; // two URLs that redirect to each other for ever
    RedirectLocation redirect_location = RedirectLocation::Absolute;
    int redirect_status = 302;

    std::chrono::milliseconds delay{0};
    bool hold = false;
    bool drop = false;                            // close without a byte
    bool close = false;                           // "Connection: close", then close
    bool chunked = false;                         // chunked framing, no Content-Length
    std::optional<std::uint64_t> declared_length; // Content-Length to announce (larger: cut off)
    bool cut_off = false;                   // announce one byte more than the body, then close
    std::optional<std::size_t> stall_after; // body bytes (or `half`) before a stall
    std::chrono::milliseconds stall_for{0}; // 0: the stall lasts until release()
    std::optional<std::size_t> close_after; // body bytes (or `half`) before the close
    std::size_t throttle_bytes = 0;
    std::chrono::milliseconds throttle_interval{0};
    bool endless = false; // chunked, the body over and over without end
    // For stream: Range ignored and no "Accept-Ranges" said, as a server
    // that only sends whole files.
    bool no_ranges = false;
    // For stream: the song's file longer by this many bytes, ranges and
    // all, as a file that changed on the server.
    std::size_t extra_bytes = 0;

    static Fault http_status(int status, std::optional<std::string> reason = std::nullopt,
                             std::string body = "");
    static Fault raw_body(std::string body, std::string content_type = "");
    static Fault raw_bytes(std::string bytes);
    static Fault with_payload(std::string json_text);
    static Fault envelope_fault(EnvelopeFault kind);
    static Fault server_error(int code, std::string message); // EnvelopeFault::Failed
    static Fault missing(std::string field);                  // EnvelopeFault::RecordMissingField
    static Fault redirect(int hops, RedirectLocation location = RedirectLocation::Absolute);
    static Fault redirect_forever();
    static Fault delayed(std::chrono::milliseconds delay);
    static Fault held();
    static Fault dropped();
    static Fault close_mid_body(); // the head, half the body, then a close
    static Fault cut_off_body();   // Content-Length one byte more than the body, then a close
    static Fault stalled(std::size_t after_bytes = half, std::chrono::milliseconds duration = {});
    static Fault throttled(std::size_t bytes, std::chrono::milliseconds interval);
    static Fault chunked_body();
    static Fault endless_body(); // the reply's body repeated without end, chunked
    static Fault without_ranges();
    static Fault grown(std::size_t extra_bytes);

    // This fault for the next `count` requests only.
    Fault once() const { return limited(1); }
    Fault limited(int count) const;
    // This fault only for requests that carry the pair name=value.
    Fault when(std::string name, std::string value) const;
    // This fault after `count` matching requests have passed untouched.
    Fault after(int count) const;
};

// One request as it arrived (control requests are not logged).
struct LoggedRequest {
    std::string method;
    std::string endpoint;  // "getAlbum" (".view" dropped); empty outside /rest
    std::string path;      // as sent, with any prefix
    std::string raw_query; // as sent, not decoded (to check the client's encoding)
    QueryPairs pairs;      // decoded, in the order sent, repeats kept
    HeaderList headers;    // as sent
    int hop = 0;           // 0, or the redirect hop that this request follows
    std::chrono::steady_clock::time_point arrived; // when its head was read

    // The pairs other than u, t, s, v, c, f and p, in order.
    QueryPairs endpoint_pairs() const;
    std::optional<std::string> param(std::string_view name) const;
};

struct Scrobble {
    std::string id;
    bool submission = true;
    std::optional<std::string> time; // the `time` pair as sent
};

struct TestMusicServerOptions {
    std::string user = "demo";
    std::string password = "demo";
    // The generated fixtures folder (holding library/); empty: fixture_dir().
    std::filesystem::path fixtures;
    // A path prefix such as "/nd" (no trailing slash) for reverse-proxy tests.
    std::string prefix;
    // "user:password": every request but the control ones must bring it as
    // HTTP basic authentication, as a proxy's login in front of the server
    // asks; 401 without it. Empty: none asked.
    std::string basic_login;
    std::uint16_t port = 0;
    // A generated library of this many songs in place of the table above
    // (test_library_generator.h); 0 keeps the table.
    std::size_t generate_songs = 0;
    std::uint64_t seed = 1;
};

class TestMusicServer {
public:
    explicit TestMusicServer(TestMusicServerOptions options = {});
    ~TestMusicServer();

    TestMusicServer(const TestMusicServer&) = delete;
    TestMusicServer& operator=(const TestMusicServer&) = delete;

    // "http://127.0.0.1:PORT" followed by the prefix: the address to sign in with.
    std::string base_url() const;
    // "http://127.0.0.1:PORT", without the prefix.
    std::string origin() const;
    std::uint16_t port() const;
    const TestMusicServerOptions& options() const { return m_options; }

    // The fault for an endpoint name ("getAlbum", "stream"), or "*" for every
    // /rest endpoint whose own fault is missing or does not match. Replaces
    // any earlier fault of that name.
    void set_fault(const std::string& endpoint, Fault fault);
    void clear_fault(const std::string& endpoint);
    void clear_faults();

    // Releases every reply held or stalled right now (see HttpTestServer).
    void release();
    std::size_t held() const;
    bool wait_for_held(std::size_t count, std::chrono::milliseconds timeout) const;

    std::vector<LoggedRequest> requests() const;
    std::vector<LoggedRequest> requests_for(std::string_view endpoint) const;
    void clear_requests();
    // Waits until the log holds at least `count` requests; false on timeout.
    bool wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const;

    std::vector<Scrobble> scrobbles() const;

    // Every connect hangs, as if the network lost the server, until
    // answer_connects() or the end of `lasting` when it is not zero (see
    // HttpTestServer::hang_connects).
    void hang_connects(std::chrono::milliseconds lasting = {});
    void answer_connects();

    // Every request but the control ones is answered as by a reverse proxy
    // that has lost its route to the server (404, "404 page not found" in
    // plain text; the ping too), until find_route() or the end of `lasting`
    // when it is not zero. The requests are still logged.
    void lose_route(std::chrono::milliseconds lasting = {});
    void find_route();

    // Faults, the request log and the library back to their first state;
    // held replies are released, connects answered.
    void reset();

    // The underlying HTTP server (connection counts, keep-alive checks).
    HttpTestServer& http() { return *m_http; }

private:
    HttpResponse handle(const HttpRequest& request);
    HttpResponse handle_control(const HttpRequest& request);
    HttpResponse handle_rest(const HttpRequest& request, const std::string& endpoint, int hop,
                             const std::string& original_target);
    HttpResponse hop_redirect(int next, const std::string& spec_text, const std::string& target,
                              bool relative, int status) const;
    EndpointReply authenticate(const HttpRequest& request) const;
    std::optional<Fault> take_fault(const std::string& endpoint, const HttpRequest& request);

    TestMusicServerOptions m_options;

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_logged;
    std::vector<LoggedRequest> m_log;                    // protected by m_mutex
    std::vector<std::pair<std::string, Fault>> m_faults; // protected by m_mutex
    std::unique_ptr<MusicLibrary> m_library;             // protected by m_mutex
    // While set and ahead, no request reaches the library.
    std::optional<std::chrono::steady_clock::time_point> m_route_back; // protected by m_mutex

    std::unique_ptr<HttpTestServer> m_http; // last: it calls into the members above
};

// The authenticated URL of a /rest endpoint of `server`, built as a Subsonic
// client builds it: u, t, s, v, c, f first (t = md5(password + salt)), then
// `pairs`, all form-encoded. For tests that talk to the server without the
// product's client.
std::string signed_rest_url(const TestMusicServer& server, std::string_view endpoint,
                            const QueryPairs& pairs = {}, std::string_view salt = "c0ffee12ab34");
// The same for a server reached by address (a lumisong-test-server process).
std::string signed_rest_url(std::string_view base_url, std::string_view user,
                            std::string_view password, std::string_view endpoint,
                            const QueryPairs& pairs = {}, std::string_view salt = "c0ffee12ab34");

} // namespace lumisong::testing
