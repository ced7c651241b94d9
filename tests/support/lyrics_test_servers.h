#pragma once

// Loopback stand-ins for the two public lyrics services, in their reply
// shapes: LRCLIB ("/api/get" with the exact lookup, "/api/search" with up to
// 20 matches, records of id, name, trackName, artistName, albumName, a
// float duration, instrumental, plainLyrics and syncedLyrics, null when
// missing; a 404 TrackNotFound body) and the second service
// ("/v1/<artist>/<title>" with {"lyrics": text} or 404 {"error": ...}).
//
//     TestLrclibServer lrclib;                       // a few made-up tracks
//     lrclib.set_reply("/api/get", HttpResponse::json("{}", 500));
//     ... look something up against lrclib.base_url() ...
//     EXPECT_EQ(lrclib.requests_for("/api/search").size(), 1u);
//
// Matching is by artist and title, case-insensitive; the exact lookup also
// checks a given album (case-insensitive) and a given duration (within 2 s).
// A scripted reply replaces a path's own answer for every request until it
// is cleared (holds and stalls are HttpResponse's own).
//
// Ownership and threads: each server owns its HttpTestServer; every method
// may be called from any thread, also while requests are served.

#include "support/http_test_server.h"

#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace lumisong::testing {

struct LrclibTrack {
    std::string artist;
    std::string title;
    std::string album;
    double duration = 0;
    std::optional<std::string> synced; // LRC text
    std::optional<std::string> plain;
    bool instrumental = false;
};

// The tracks a TestLrclibServer starts with: "Ferncroft" / "Northern Lights"
// (album "Aurora", 215 s) with both texts in LRCLIB's style (a blank after
// each tag, an empty timed line, an empty end-marker line), "Ferncroft" /
// "Northern Lights (Instrumental)" with neither, and "Ferncroft" / "Plain
// Song" with plain text only.
std::vector<LrclibTrack> sample_lrclib_tracks();

// The JSON of one LRCLIB record.
std::string lrclib_record_json(const LrclibTrack& track, int id);

class TestLrclibServer {
public:
    explicit TestLrclibServer(std::vector<LrclibTrack> tracks = sample_lrclib_tracks());

    std::string base_url() const { return m_http.base_url(); }
    HttpTestServer& http() { return m_http; }

    void add_track(LrclibTrack track);
    // Replaces the answer of "/api/get" or "/api/search" until cleared.
    void set_reply(const std::string& path, HttpResponse response);
    void clear_replies();

    std::vector<HttpRequest> requests() const;
    std::vector<HttpRequest> requests_for(const std::string& path) const;

private:
    HttpResponse handle(const HttpRequest& request);

    mutable std::mutex m_mutex;
    std::vector<LrclibTrack> m_tracks;                           // protected by m_mutex
    std::vector<std::pair<std::string, HttpResponse>> m_replies; // protected by m_mutex
    std::vector<HttpRequest> m_log;                              // protected by m_mutex
    HttpTestServer m_http; // last: it calls into the members above
};

class TestSecondLyricsServer {
public:
    TestSecondLyricsServer();

    std::string base_url() const { return m_http.base_url(); }
    HttpTestServer& http() { return m_http; }

    // Lyrics for an artist and a title as the path carries them, decoded.
    void add_lyrics(std::string artist, std::string title, std::string lyrics);
    // Replaces every answer until cleared.
    void set_reply(HttpResponse response);
    void clear_reply();

    std::vector<HttpRequest> requests() const;

private:
    HttpResponse handle(const HttpRequest& request);

    struct Entry {
        std::string artist, title, lyrics;
    };
    mutable std::mutex m_mutex;
    std::vector<Entry> m_entries;        // protected by m_mutex
    std::optional<HttpResponse> m_reply; // protected by m_mutex
    std::vector<HttpRequest> m_log;      // protected by m_mutex
    HttpTestServer m_http;
};

} // namespace lumisong::testing
