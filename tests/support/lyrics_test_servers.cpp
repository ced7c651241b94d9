/*
 * Answers lyrics lookups over loopback HTTP from data held in memory, for two kinds of lyrics
 * service. Each server gives its HttpTestServer a lambda that forwards to handle(), which logs the
 * request, returns a scripted reply if one is set, and otherwise searches the stored tracks or
 * entries. Setters, log readers and handle() share one mutex per server, so a test can change the
 * data between or during requests.
 */
#include "support/lyrics_test_servers.h"

#include <algorithm>
#include <cmath>

#include <nlohmann/json.hpp>

namespace lumisong::testing {

namespace {

using OrderedJson = nlohmann::ordered_json;

// Folds A to Z only. Other bytes pass unchanged, so accented letters that differ in case do not
// match.
std::string lowered(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

bool same_text(std::string_view a, std::string_view b) {
    return lowered(a) == lowered(b);
}
// An empty needle is found in every text.
bool contains_text(std::string_view haystack, std::string_view needle) {
    return lowered(haystack).find(lowered(needle)) != std::string::npos;
}

// A missing text becomes null instead of a missing key, so every record has the same nine keys. An
// empty string stays an empty string.
OrderedJson optional_text(const std::optional<std::string>& text) {
    return text ? OrderedJson(*text) : OrderedJson(nullptr);
}

HttpResponse not_found() {
    return HttpResponse::json(
        R"({"message":"Failed to find specified track","name":"TrackNotFound","statusCode":404})",
        404);
}

HttpResponse validation_error(const std::string& message) {
    OrderedJson body{{"message", message}, {"name", "ValidationError"}, {"statusCode", 400}};
    return HttpResponse::json(body.dump(), 400);
}

} // namespace

std::vector<LrclibTrack> sample_lrclib_tracks() {
    LrclibTrack lights;
    lights.artist = "Ferncroft";
    lights.title = "Northern Lights";
    lights.album = "Aurora";
    lights.duration = 215.0;
    // The blank line at 00:49.72 pairs with the empty line of the plain text, and the last tag,
    // 205.72 s, lies within the 215 s duration.
    lights.synced =
        "[00:17.12] First light on the water\n[00:20.41] Second light on the hill\n[00:49.72] \n"
        "[01:02.50] Northern lights until I'm still\n[03:25.72] ";
    lights.plain =
        "First light on the water\nSecond light on the hill\n\nNorthern lights until I'm still\n";
    LrclibTrack instrumental;
    instrumental.artist = "Ferncroft";
    instrumental.title = "Northern Lights (Instrumental)";
    instrumental.album = "Aurora";
    instrumental.duration = 239.84;
    instrumental.instrumental = true;
    LrclibTrack plain;
    plain.artist = "Ferncroft";
    plain.title = "Plain Song";
    plain.album = "N/A";
    // With the tolerance of the exact lookup, a request for 3 seconds still finds this track and
    // one for 4 does not.
    plain.duration = 1.0;
    plain.plain = "Only words\nand no times";
    return {lights, instrumental, plain};
}

std::string lrclib_record_json(const LrclibTrack& track, int id) {
    // The title goes out under both `name` and `trackName`. The ordered JSON type keeps the keys
    // in the order written here.
    OrderedJson record{{"id", id},
                       {"name", track.title},
                       {"trackName", track.title},
                       {"artistName", track.artist},
                       {"albumName", track.album},
                       {"duration", track.duration},
                       {"instrumental", track.instrumental},
                       {"plainLyrics", optional_text(track.plain)},
                       {"syncedLyrics", optional_text(track.synced)}};
    return record.dump();
}

// The lambda keeps `this`, which stays valid because the mutex member makes the server neither
// copyable nor movable.
TestLrclibServer::TestLrclibServer(std::vector<LrclibTrack> tracks)
    : m_tracks(std::move(tracks)),
      m_http([this](const HttpRequest& request) { return handle(request); }) {}

void TestLrclibServer::add_track(LrclibTrack track) {
    std::lock_guard lock(m_mutex);
    m_tracks.push_back(std::move(track));
}

void TestLrclibServer::set_reply(const std::string& path, HttpResponse response) {
    std::lock_guard lock(m_mutex);
    // Dropping the old entry first keeps one reply per path. handle() takes the first entry that
    // fits, so an older one left in front would win.
    std::erase_if(m_replies, [&](const auto& entry) { return entry.first == path; });
    m_replies.emplace_back(path, std::move(response));
}

void TestLrclibServer::clear_replies() {
    std::lock_guard lock(m_mutex);
    m_replies.clear();
}

std::vector<HttpRequest> TestLrclibServer::requests() const {
    std::lock_guard lock(m_mutex);
    return m_log;
}

std::vector<HttpRequest> TestLrclibServer::requests_for(const std::string& path) const {
    std::vector<HttpRequest> out;
    // requests() returns a copy of the log, so moving elements out of it leaves the log itself
    // whole.
    for (auto& request : requests())
        if (request.path == path)
            out.push_back(std::move(request));
    return out;
}

HttpResponse TestLrclibServer::handle(const HttpRequest& request) {
    std::vector<LrclibTrack> tracks;
    {
        std::lock_guard lock(m_mutex);
        // Logged before an answer is chosen, so requests that get a scripted reply or an error are
        // counted too.
        m_log.push_back(request);
        for (const auto& [path, response] : m_replies)
            if (path == request.path)
                return response;
        // Matching works on a copy, so the lock is not held while the JSON is built. A track added
        // meanwhile shows up from the next request on.
        tracks = m_tracks;
    }
    if (request.path == "/api/get") {
        auto artist = request.param("artist_name");
        auto title = request.param("track_name");
        if (!artist || !title)
            return validation_error("track_name and artist_name are required");
        auto album = request.param("album_name");
        auto duration = request.param("duration");
        // The first track that passes every check wins, so among duplicates the one added earlier
        // is returned.
        for (std::size_t i = 0; i < tracks.size(); ++i) {
            const auto& track = tracks[i];
            if (!same_text(track.artist, *artist) || !same_text(track.title, *title))
                continue;
            if (album && !same_text(track.album, *album))
                continue;
            // For a track of 215 s, 213 and 217 pass and 217.5 does not. atof() turns text that is
            // no number into 0, which fits only tracks of at most 2 s.
            if (duration && std::abs(std::atof(duration->c_str()) - track.duration) > 2.0)
                continue;
            // The id is the position plus one, so the first track has id 1. Both lookups number
            // alike, and since tracks are only appended, an id keeps its track.
            return HttpResponse::json(lrclib_record_json(track, static_cast<int>(i) + 1));
        }
        return not_found();
    }
    if (request.path == "/api/search") {
        auto title = request.param("track_name");
        auto query = request.param("q");
        if (!title && !query)
            return validation_error("q or track_name is required");
        // The artist only narrows a search by title. A search by `q` ignores it, and `q` is
        // ignored when a title is given.
        auto artist = request.param("artist_name");
        std::string body = "[";
        int found = 0;
        // The limit counts matches, not tracks looked at, so a late match is still found after
        // many misses.
        for (std::size_t i = 0; i < tracks.size() && found < 20; ++i) {
            const auto& track = tracks[i];
            // `q` must appear as one piece in the artist, a space and the title: "ferncroft north"
            // finds "Northern Lights", but "lights ferncroft" does not.
            bool match = title ? contains_text(track.title, *title) &&
                                     (!artist || contains_text(track.artist, *artist))
                               : contains_text(track.artist + " " + track.title, *query);
            if (!match)
                continue;
            if (found++ > 0)
                body += ",";
            body += lrclib_record_json(track, static_cast<int>(i) + 1);
        }
        // No match gives an empty array, not the 404 of the exact lookup.
        return HttpResponse::json(body + "]");
    }
    return not_found();
}

TestSecondLyricsServer::TestSecondLyricsServer()
    : m_http([this](const HttpRequest& request) { return handle(request); }) {}

void TestSecondLyricsServer::add_lyrics(std::string artist, std::string title, std::string lyrics) {
    std::lock_guard lock(m_mutex);
    m_entries.push_back(Entry{std::move(artist), std::move(title), std::move(lyrics)});
}

void TestSecondLyricsServer::set_reply(HttpResponse response) {
    std::lock_guard lock(m_mutex);
    m_reply = std::move(response);
}

void TestSecondLyricsServer::clear_reply() {
    std::lock_guard lock(m_mutex);
    m_reply.reset();
}

std::vector<HttpRequest> TestSecondLyricsServer::requests() const {
    std::lock_guard lock(m_mutex);
    return m_log;
}

HttpResponse TestSecondLyricsServer::handle(const HttpRequest& request) {
    // Held to the end, because the entries are searched in place and the scripted reply is copied
    // out under it.
    std::lock_guard lock(m_mutex);
    m_log.push_back(request);
    if (m_reply)
        return *m_reply;
    std::string_view path = request.path;
    if (path.starts_with("/v1/")) {
        path.remove_prefix(4);
        auto slash = path.find('/');
        // Exactly one slash may follow the prefix: "/v1/a/b" is looked up, while "/v1/a" and
        // "/v1/a/b/c" fall through to the 404.
        if (slash != std::string_view::npos &&
            path.find('/', slash + 1) == std::string_view::npos) {
            // Splitting comes before decoding, so a slash still escaped here stays part of its
            // name: "A%2FB/Song" gives the artist "A/B".
            std::string artist = percent_decode(path.substr(0, slash));
            std::string title = percent_decode(path.substr(slash + 1));
            for (const auto& entry : m_entries)
                if (same_text(entry.artist, artist) && same_text(entry.title, title))
                    return HttpResponse::json(OrderedJson{{"lyrics", entry.lyrics}}.dump());
        }
    }
    return HttpResponse::json(R"({"error":"No lyrics found"})", 404);
}

} // namespace lumisong::testing
