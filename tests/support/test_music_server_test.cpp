/*
 * Runs a TestMusicServer and talks to it over HTTP with curl, checking its logins, its library and
 * playlist changes, its request log, its scripted faults and its /__test control endpoints. A
 * request mostly goes from signed_rest_url through fetch to envelope_of, and the test then reads
 * the Subsonic envelope as JSON. Faults, logged requests and library changes live in the server,
 * so the steps of one test build on each other and their order matters. Tests of the default
 * server share a fixture, while those that need options or a fresh connection build a server of
 * their own.
 */
#include "support/curl_fetch.h"
#include "support/fixtures.h"
#include "support/test_music_server.h"

#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace lumisong::testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// Gives the object under "subsonic-response", or a null json when the body is something else, such
// as an HTML page or audio. Indexing that null with a key yields another null, so a wrong reply
// shows up as a failed comparison and not as an exception.
json envelope_of(const FetchResult& result) {
    // The false turns off parse exceptions: malformed text becomes a discarded value, which
    // is_object() then rejects.
    json body = json::parse(result.body, nullptr, false);
    return body.is_object() && body.contains("subsonic-response") ? body["subsonic-response"]
                                                                  : json();
}

// googletest builds a new fixture object per test, so a fault, star or playlist left behind by one
// test cannot reach the next.
class TestMusicServerTest : public ::testing::Test {
protected:
    // For replies that should be HTTP 200, which includes Subsonic errors, as those arrive as a
    // "failed" envelope with status 200. The checks are EXPECTs because ASSERT cannot be used in a
    // function that returns a value, so after a failure the caller goes on, often with a null
    // json.
    json call(std::string_view endpoint, const QueryPairs& pairs = {}) {
        auto result = fetch(signed_rest_url(m_server, endpoint, pairs));
        EXPECT_EQ(result.code, CURLE_OK);
        EXPECT_EQ(result.status, 200);
        return envelope_of(result);
    }

    TestMusicServer m_server;
};

// Builds its URLs by hand instead of with signed_rest_url, because the credentials themselves are
// under test.
TEST_F(TestMusicServerTest, TokenAuthentication) {
    const std::string base = m_server.base_url() + "/rest/ping?";
    const std::string rest = "&v=1.16.1&c=Lumisong&f=json";
    // md5("demo" + "abc") and md5("wrong" + "abc")
    const std::string good = "u=demo&t=2938020e655f16e818f50f9c07dd55fe&s=abc";
    // A code of 0 marks a row that should succeed. Code 40 stands for credentials that do not
    // match and 10 for a missing parameter, so a token without its salt is a 10 although the token
    // is right. The hex row spells "demo" as the bytes 64 65 6d 6f.
    struct Case {
        const char* name;
        std::string query;
        std::string status;
        int code;
    } cases[] = {
        {"good token", good + rest, "ok", 0},
        {"token in capitals", "u=demo&t=2938020E655F16E818F50F9C07DD55FE&s=abc" + rest, "ok", 0},
        {"wrong password", "u=demo&t=9d4ad3278a8da3fdd308b5c18a5141b1&s=abc" + rest, "failed", 40},
        {"wrong user", "u=demo2&t=2938020e655f16e818f50f9c07dd55fe&s=abc" + rest, "failed", 40},
        {"plain password", "u=demo&p=demo" + rest, "ok", 0},
        {"hex password", "u=demo&p=enc:64656d6f" + rest, "ok", 0},
        {"no salt", "u=demo&t=2938020e655f16e818f50f9c07dd55fe" + rest, "failed", 10},
        {"no format", good + "&v=1.16.1&c=Lumisong", "failed", 10},
        {"nothing", "", "failed", 10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto result = fetch(base + c.query);
        // Holds for the refused rows too: a failed login is told by the envelope and not by the
        // HTTP status. The rows without "f=json" must also be answered in JSON, or envelope_of
        // would find no status.
        EXPECT_EQ(result.status, 200);
        json env = envelope_of(result);
        EXPECT_EQ(env["status"], c.status);
        EXPECT_EQ(env["version"], "1.16.1");
        if (c.code != 0) {
            EXPECT_EQ(env["error"]["code"], c.code);
        }
        // A wrong user and a wrong password get the same message, so the reply does not tell which
        // of the two was at fault.
        if (c.code == 40) {
            EXPECT_EQ(env["error"]["message"], "Wrong username or password");
        }
    }
}

TEST(TestMusicServer, PrefixAndViewSuffix) {
    TestMusicServerOptions options;
    options.prefix = "/nd/";
    TestMusicServer server(options);
    // The slash at the end of "/nd/" is dropped, so that appending "/rest/..." to the base URL
    // does not give a double slash.
    EXPECT_EQ(server.base_url(), server.origin() + "/nd");
    auto ok = fetch(signed_rest_url(server, "ping.view"));
    EXPECT_EQ(envelope_of(ok)["status"], "ok");
    // Right credentials but no prefix: the path lies outside the server's REST root and gets a
    // plain 404.
    auto outside = fetch(server.origin() + "/rest/ping?u=demo&p=demo&v=1&c=x&f=json");
    EXPECT_EQ(outside.status, 404);
    // An unknown endpoint is an HTTP 404, unlike an unknown id, which is answered with status 200
    // and an error envelope.
    auto unknown = fetch(signed_rest_url(server, "getNothing"));
    EXPECT_EQ(unknown.status, 404);
}

TEST(TestMusicServer, ABasicLoginIsAskedOfEveryRequest) {
    TestMusicServerOptions options;
    options.basic_login = "proxy:pa55";
    TestMusicServer server(options);
    auto with = [&](const std::string& user_info, std::string_view endpoint) {
        std::string url = signed_rest_url(server, endpoint, {{"id", "s1"}});
        return user_info.empty() ? url : url.insert(std::string("http://").size(), user_info + "@");
    };
    struct Case {
        const char* user_info;
        int status;
    } cases[] = {{"", 401}, {"proxy:wrong", 401}, {"other:pa55", 401}, {"proxy:pa55", 200}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.user_info);
        // One endpoint that answers with an envelope and one that answers with bytes, since the
        // login has to guard both.
        for (const char* endpoint : {"ping", "stream"})
            EXPECT_EQ(fetch(with(c.user_info, endpoint)).status, c.status) << endpoint;
    }
    // Status 200 alone would not prove success, as a failed envelope carries it too.
    EXPECT_EQ(envelope_of(fetch(with("proxy:pa55", "ping")))["status"], "ok");
}

TEST_F(TestMusicServerTest, RequestLogKeepsOrderAndPairs) {
    call("ping");
    // The key "query" comes twice with another pair between, so a log kept in a map or sorted by
    // key would fail the checks below. The values need escaping: a space, an ampersand and a
    // non-ASCII letter.
    call("search3", {{"query", "a b&c"}, {"songCount", "5"}, {"query", "é"}});
    call("getAlbum", {{"id", "al-1"}});
    auto log = m_server.requests();
    // An ASSERT, because the lines below index into the log and must not run on a shorter one.
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0].endpoint, "ping");
    EXPECT_EQ(log[1].endpoint, "search3");
    // endpoint_pairs() leaves out the login pairs that signed_rest_url adds and gives decoded
    // values, here é as its two UTF-8 bytes.
    EXPECT_EQ(log[1].endpoint_pairs(),
              (QueryPairs{{"query", "a b&c"}, {"songCount", "5"}, {"query", "\xC3\xA9"}}));
    // The full list still starts with the login pairs.
    EXPECT_EQ(log[1].pairs[0], (std::pair<std::string, std::string>{"u", "demo"}));
    // The raw query keeps the escapes as they were sent. Just its end is compared, because the
    // login pairs stand in front.
    EXPECT_TRUE(log[1].raw_query.ends_with("&query=a+b%26c&songCount=5&query=%C3%A9"))
        << log[1].raw_query;
    EXPECT_EQ(log[2].param("id"), "al-1");
    EXPECT_EQ(m_server.requests_for("getAlbum").size(), 1u);
    m_server.clear_requests();
    EXPECT_TRUE(m_server.requests().empty());
}

TEST_F(TestMusicServerTest, PlaylistMutationsRoundTrip) {
    json created = call("createPlaylist", {{"name", "Late Night"}, {"songId", "tr-1-1"}});
    // Stops here on failure, since reading the id from a null json as a string would throw.
    ASSERT_EQ(created["status"], "ok");
    const std::string id = created["playlist"]["id"];
    EXPECT_EQ(created["playlist"]["name"], "Late Night");
    EXPECT_EQ(created["playlist"]["owner"], "demo");

    // Added songs go to the end in the order given: the list is now tr-1-1, tr-2-1, tr-3-1.
    call("updatePlaylist",
         {{"playlistId", id}, {"songIdToAdd", "tr-2-1"}, {"songIdToAdd", "tr-3-1"}});
    // Indexes count from 0, so this takes out tr-1-1 and leaves tr-2-1 and tr-3-1. The same call
    // renames the playlist.
    call("updatePlaylist",
         {{"playlistId", id}, {"songIndexToRemove", "0"}, {"name", "Later Night"}});
    json playlist = call("getPlaylist", {{"id", id}})["playlist"];
    EXPECT_EQ(playlist["name"], "Later Night");
    ASSERT_EQ(playlist["entry"].size(), 2u);
    EXPECT_EQ(playlist["entry"][0]["id"], "tr-2-1");
    EXPECT_EQ(playlist["entry"][1]["id"], "tr-3-1");
    EXPECT_EQ(playlist["songCount"], 2);

    call("deletePlaylist", {{"id", id}});
    // Code 70 is the answer for an id that does not exist, here because the playlist was just
    // deleted.
    json gone = call("getPlaylist", {{"id", id}});
    EXPECT_EQ(gone["status"], "failed");
    EXPECT_EQ(gone["error"]["code"], 70);

    // Another user's playlist cannot be changed.
    EXPECT_EQ(call("updatePlaylist", {{"playlistId", "pl-3"}, {"name", "x"}})["error"]["code"], 50);
}

TEST_F(TestMusicServerTest, StarsRatingsAndScrobblesChangeState) {
    call("star", {{"id", "tr-2-2"}});
    call("setRating", {{"id", "tr-2-2"}, {"rating", "3"}});
    call("scrobble", {{"id", "tr-2-2"}, {"submission", "true"}});
    // With submission=false the call is logged as a scrobble but is not counted as a play.
    call("scrobble", {{"id", "tr-2-2"}, {"submission", "false"}});
    json song = call("getSong", {{"id", "tr-2-2"}})["song"];
    EXPECT_TRUE(song.contains("starred"));
    EXPECT_EQ(song["userRating"], 3);
    // Two scrobbles were sent and one was a submission, so the count goes from 0 to 1.
    EXPECT_EQ(song["playCount"], 1);
    auto scrobbles = m_server.scrobbles();
    ASSERT_EQ(scrobbles.size(), 2u);
    EXPECT_TRUE(scrobbles[0].submission);
    EXPECT_FALSE(scrobbles[1].submission);

    // Searches the list instead of checking a position, so the test does not depend on which other
    // songs are starred.
    bool listed = false;
    json starred = call("getStarred2")["starred2"]["song"];
    for (const auto& s : starred)
        listed = listed || s["id"] == "tr-2-2";
    EXPECT_TRUE(listed);
    call("unstar", {{"id", "tr-2-2"}});
    // Unstarring removes the field altogether; an empty "starred" would still fail this.
    EXPECT_FALSE(call("getSong", {{"id", "tr-2-2"}})["song"].contains("starred"));
    EXPECT_EQ(call("star", {{"id", "nope"}})["error"]["code"], 70);

    // Puts the library back to its starting state and empties the scrobble list, so the rating of
    // 3 set above is gone.
    m_server.reset();
    EXPECT_FALSE(call("getSong", {{"id", "tr-2-2"}})["song"].contains("userRating"));
    EXPECT_TRUE(m_server.scrobbles().empty());
}

TEST_F(TestMusicServerTest, FoldersSplitTheLibrary) {
    // Lists album ids, with any extra pairs added to the request. A size of 100 is well above the
    // 8 albums, so one page holds them all.
    auto names = [&](const QueryPairs& extra) {
        QueryPairs pairs = {{"type", "alphabeticalByName"}, {"size", "100"}};
        pairs.insert(pairs.end(), extra.begin(), extra.end());
        std::vector<std::string> out;
        json list = call("getAlbumList2", pairs)["albumList2"];
        // Falls back to an empty array when the reply has no "album" field, so a folder without
        // albums gives an empty list.
        for (const auto& album : list.value("album", json::array()))
            out.push_back(album["id"]);
        return out;
    };
    auto all = names({});
    auto one = names({{"musicFolderId", "1"}});
    auto two = names({{"musicFolderId", "2"}});
    EXPECT_EQ(all.size(), 8u);
    // Without a folder id both folders are listed, so the two counts add up to the 8 of the whole
    // library.
    EXPECT_EQ(one.size() + two.size(), all.size());
    EXPECT_FALSE(one.empty());
    // Folder 0 is not a way to say "all folders": it matches no album.
    EXPECT_TRUE(names({{"musicFolderId", "0"}}).empty());
}

TEST_F(TestMusicServerTest, StreamServesTheFile) {
    std::ifstream in(fixture_dir() / "library" / "tracks" / "gapless-1.mp3", std::ios::binary);
    // Checked first, because without the fixture files stream answers 404 and the later failures
    // would hide the cause.
    ASSERT_TRUE(in) << "fixtures missing under " << fixture_dir();
    std::stringstream file;
    file << in.rdbuf();

    auto plain = fetch(signed_rest_url(m_server, "stream", {{"id", "tr-1-1"}}));
    EXPECT_EQ(plain.code, CURLE_OK);
    EXPECT_EQ(plain.header("Content-Type"), "audio/mpeg");
    EXPECT_EQ(plain.header("Content-Length"), std::to_string(file.str().size()));
    EXPECT_EQ(plain.body, file.str());

    // Chunked transfer changes how the body is framed and not its bytes: the length header goes
    // and the content stays equal to the file.
    m_server.set_fault("stream", Fault::chunked_body().once());
    auto chunked = fetch(signed_rest_url(m_server, "stream", {{"id", "tr-1-1"}}));
    EXPECT_EQ(chunked.code, CURLE_OK);
    EXPECT_FALSE(chunked.header("Content-Length").has_value());
    EXPECT_EQ(chunked.body, file.str());

    // The connection ends before the promised number of bytes has come, which curl reports as a
    // partial file.
    m_server.set_fault("stream", Fault::cut_off_body().once());
    EXPECT_EQ(fetch(signed_rest_url(m_server, "stream", {{"id", "tr-1-1"}})).code,
              CURLE_PARTIAL_FILE);

    auto unknown = fetch(signed_rest_url(m_server, "stream", {{"id", "tr-9-9"}}));
    // An unknown song gets status 200 with a JSON envelope where audio was expected, so a client
    // cannot rely on the status to know it has a stream.
    EXPECT_EQ(unknown.status, 200);
    EXPECT_EQ(envelope_of(unknown)["error"]["code"], 70);
}

TEST_F(TestMusicServerTest, FaultsReplaceOrSpoilReplies) {
    // Each row pairs a fault with the status line and the first bytes it should produce. Comparing
    // just the start of the body leaves the rest of the envelope free to change.
    struct Case {
        const char* name;
        Fault fault;
        long status;
        std::string reason;
        std::string body_start;
    } cases[] = {
        {"status with own reason", Fault::http_status(503, "Back Soon", "<html>down</html>"), 503,
         "Back Soon", "<html>"},
        {"html page", Fault::raw_body("<!doctype html><p>login</p>"), 200, "OK", "<!doctype"},
        {"null body", Fault::raw_body("null"), 200, "OK", "null"},
        {"failed without error", Fault::envelope_fault(EnvelopeFault::FailedWithoutError), 200,
         "OK", R"({"subsonic-response":{"status":"failed")"},
        {"upper-case OK", Fault::envelope_fault(EnvelopeFault::StatusUpperOk), 200, "OK",
         R"({"subsonic-response":{"status":"OK")"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_server.set_fault("getAlbum", c.fault.once());
        auto result = fetch(signed_rest_url(m_server, "getAlbum", {{"id", "al-1"}}));
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(result.reason, c.reason);
        EXPECT_EQ(result.body.substr(0, c.body_start.size()), c.body_start);
        // Once: the next request is served normally.
        EXPECT_EQ(call("getAlbum", {{"id", "al-1"}})["album"]["id"], "al-1");
    }

    // Set without once(), so it stays until the next set_fault for getAlbum takes its place; the
    // album is back in the reply below.
    m_server.set_fault("getAlbum", Fault::envelope_fault(EnvelopeFault::PayloadMissing));
    EXPECT_FALSE(call("getAlbum", {{"id", "al-1"}}).contains("album"));
    // The first object holding the field loses it: the album here, not its songs.
    m_server.set_fault("getAlbum", Fault::missing("id"));
    json album = call("getAlbum", {{"id", "al-1"}})["album"];
    EXPECT_FALSE(album.contains("id"));
    EXPECT_TRUE(album["song"][0].contains("id"));
    // No object above the songs has a title, so here the first song loses its own and the second
    // keeps it.
    m_server.set_fault("getTopSongs", Fault::missing("title"));
    json top = call("getTopSongs", {{"artist", "Aurora Lane"}})["topSongs"]["song"];
    EXPECT_FALSE(top[0].contains("title"));
    EXPECT_TRUE(top[1].contains("title"));
}

TEST_F(TestMusicServerTest, FaultsCanTargetOneRequest) {
    // The second folder's request fails, the first passes.
    m_server.set_fault("getArtists",
                       Fault::server_error(70, "Library not found").when("musicFolderId", "2"));
    // The condition does not match folder 1, and that request does not use up the fault.
    EXPECT_EQ(call("getArtists", {{"musicFolderId", "1"}})["status"], "ok");
    EXPECT_EQ(call("getArtists", {{"musicFolderId", "2"}})["error"]["message"],
              "Library not found");

    // after(1) lets one request through and once() spoils one, so of the three calls below just
    // the second gets the made-up genre.
    m_server.set_fault("getGenres",
                       Fault::with_payload(R"({"genre":[{"value":"Made Up"}]})").after(1).once());
    EXPECT_EQ(call("getGenres")["genres"]["genre"].size(), 5u);
    EXPECT_EQ(call("getGenres")["genres"]["genre"], json::parse(R"([{"value":"Made Up"}])"));
    EXPECT_EQ(call("getGenres")["genres"]["genre"].size(), 5u);
}

TEST_F(TestMusicServerTest, RedirectChainsAndLoops) {
    FetchOptions follow;
    follow.follow_redirects = true;
    m_server.set_fault("ping", Fault::redirect(3, RedirectLocation::Relative).once());
    auto chained = fetch(signed_rest_url(m_server, "ping"), follow);
    EXPECT_EQ(envelope_of(chained)["status"], "ok");
    auto log = m_server.requests_for("ping");
    // Three redirects make four logged requests: the first one and one per hop. The last therefore
    // has hop 3.
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(log.back().hop, 3);
    EXPECT_EQ(log.back().param("u"), "demo"); // the query survives every hop

    // Without an end to the chain, curl stops at its own redirect limit and reports that instead
    // of a reply.
    m_server.set_fault("ping", Fault::redirect_forever());
    EXPECT_EQ(fetch(signed_rest_url(m_server, "ping"), follow).code, CURLE_TOO_MANY_REDIRECTS);
}

TEST_F(TestMusicServerTest, HeldReplyIsReleasedByTheTest) {
    m_server.set_fault("getGenres", Fault::held().once());
    // The fetch blocks until the reply is released, so it needs a thread of its own.
    // std::launch::async matters: a deferred task would not start before pending.get(), and the
    // wait below would time out.
    auto pending = std::async(std::launch::async,
                              [&] { return fetch(signed_rest_url(m_server, "getGenres")); });
    // Waits until one reply is really held, so that release() does not run before the request has
    // arrived.
    ASSERT_TRUE(m_server.wait_for_held(1, 10s));
    m_server.release();
    json genres = envelope_of(pending.get())["genres"]["genre"];
    ASSERT_EQ(genres.size(), 5u);
    EXPECT_EQ(genres[0]["value"], "Rock");
}

TEST_F(TestMusicServerTest, ControlEndpointsScriptTheServer) {
    FetchOptions post;
    // The JSON form of a fault, for callers outside this process; "times": 1 does what once()
    // does.
    post.post_body =
        R"({"endpoint": "getMusicFolders", "status": 404, "reason": "Gone Fishing", "times": 1})";
    auto set = fetch(m_server.origin() + "/__test/fault", post);
    ASSERT_EQ(set.status, 200) << set.body;
    auto faulted = fetch(signed_rest_url(m_server, "getMusicFolders"));
    EXPECT_EQ(faulted.status, 404);
    EXPECT_EQ(faulted.reason, "Gone Fishing");
    json folders = call("getMusicFolders")["musicFolders"]["musicFolder"];
    EXPECT_EQ(folders, json::parse(R"([{"id":1,"name":"Music"},{"id":2,"name":"Archive"}])"));

    json log = json::parse(fetch(m_server.origin() + "/__test/requests").body);
    // Two entries, the faulted call and the good one: requests to /__test/ are not logged
    // themselves.
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[1]["endpoint"], "getMusicFolders");
    EXPECT_EQ(log[1]["pairs"][0], json::parse(R"(["u","demo"])"));

    // An unknown envelope name is refused with 400 instead of being ignored, so a typing error in
    // a script shows at once.
    post.post_body = R"({"endpoint": "ping", "envelope": "no-such-thing"})";
    EXPECT_EQ(fetch(m_server.origin() + "/__test/fault", post).status, 400);
    post.post_body = "{}";
    EXPECT_EQ(fetch(m_server.origin() + "/__test/reset", post).status, 200);
    EXPECT_TRUE(m_server.requests().empty());
}

// What the window tests ask of a song's stream, over the control endpoint.
TEST_F(TestMusicServerTest, ControlEndpointsScriptTheStream) {
    // Fetched before any fault is set, as the reference for the comparisons below.
    const std::string file = fetch(signed_rest_url(m_server, "stream", {{"id", "tr-1-1"}})).body;
    auto control = [&](const std::string& path, const std::string& body) {
        FetchOptions post;
        post.post_body = body;
        auto answer = fetch(m_server.origin() + "/__test/" + path, post);
        EXPECT_EQ(answer.status, 200) << answer.body;
    };
    auto stream = [&](const char* id, std::vector<std::string> headers = {}) {
        FetchOptions options;
        options.headers = std::move(headers);
        return fetch(signed_rest_url(m_server, "stream", {{"id", id}}), options);
    };

    // One song gone from the server, in either of its ways.
    control("fault", R"({"endpoint": "stream", "status": 404, "when": {"id": "tr-1-2"}})");
    // The "when" limits the fault to one song; tr-1-1 still streams in full.
    EXPECT_EQ(stream("tr-1-2").status, 404);
    EXPECT_EQ(stream("tr-1-1").body, file);
    control("fault", R"({"endpoint": "stream", "envelope": "failed", "code": 70,)"
                     R"( "message": "Song not found", "when": {"id": "tr-1-2"}})");
    auto missing = stream("tr-1-2");
    EXPECT_EQ(missing.status, 200);
    EXPECT_EQ(envelope_of(missing)["error"],
              json::parse(R"({"code":70,"message":"Song not found"})"));
    EXPECT_EQ(stream("tr-1-1").body, file);

    // A server without ranges, and a file that changed.
    const std::string from_10 = "Range: bytes=10-";
    // Shows that ranges work to begin with, so the 200 that follows is due to the fault.
    EXPECT_EQ(stream("tr-1-1", {from_10}).status, 206);
    control("fault", R"({"endpoint": "stream", "noRanges": true})");
    // With ranges off, the Range header is ignored and the whole file comes with status 200, not
    // an error.
    auto whole = stream("tr-1-1", {from_10});
    EXPECT_EQ(whole.status, 200);
    EXPECT_EQ(whole.header("Accept-Ranges"), std::nullopt);
    EXPECT_EQ(whole.body, file);
    control("fault", R"({"endpoint": "stream", "extraBytes": 5})");
    auto grown = stream("tr-1-1", {from_10});
    EXPECT_EQ(grown.status, 206);
    // The last index is one less than the total. For a file of 100 bytes grown by 5, the header
    // would read "bytes 10-104/105".
    EXPECT_EQ(grown.header("Content-Range"), "bytes 10-" + std::to_string(file.size() + 4) + "/" +
                                                 std::to_string(file.size() + 5));
    // The five extra bytes are zeros after the file's own end.
    EXPECT_EQ(grown.body, file.substr(10) + std::string(5, '\0'));
    control("clear-faults", "{}");

    // A network that lost the server: connects go unanswered for a while.
    control("connects", R"({"hang": true, "forMs": 1500})");
    FetchOptions impatient;
    // Shorter than the 1500 ms of hanging, so the fetch gives up while connects are still
    // unanswered.
    impatient.timeout = 500ms;
    auto unanswered = fetch(signed_rest_url(m_server, "ping"), impatient);
    EXPECT_EQ(unanswered.code, CURLE_OPERATION_TIMEDOUT);
    EXPECT_EQ(unanswered.status, 0);
    // Polls for up to 10 seconds (200 times 50 ms) and goes on as soon as the hanging ends, which
    // bears a slow machine better than one fixed sleep.
    for (int i = 0; i < 200 && m_server.http().connects_hang(); ++i)
        std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(m_server.http().connects_hang());
    EXPECT_EQ(call("ping")["status"], "ok");
    FetchOptions post;
    // "hang" has to be a boolean; a string is refused with 400.
    post.post_body = R"({"hang": "yes"})";
    EXPECT_EQ(fetch(m_server.origin() + "/__test/connects", post).status, 400);

    // A proxy that lost its route to the server while it restarts: every
    // request, the ping among them, gets the proxy's own 404 for a while,
    // and is still logged.
    m_server.clear_requests();
    control("route", R"({"lost": true, "forMs": 1500})");
    // Covers a JSON endpoint, a stream and an image outside /rest, all within the 1500 ms of the
    // lost route.
    for (const std::string& url : {signed_rest_url(m_server, "ping"),
                                   signed_rest_url(m_server, "stream", {{"id", "tr-1-1"}}),
                                   m_server.origin() + "/img/cov-al-1"}) {
        // Cuts off the query with its login pairs. The image URL has no "?", so find gives npos
        // and the whole URL is kept.
        SCOPED_TRACE(url.substr(0, url.find('?')));
        auto lost = fetch(url);
        EXPECT_EQ(lost.status, 404);
        EXPECT_EQ(lost.header("Content-Type"), "text/plain; charset=utf-8");
        EXPECT_EQ(lost.body, "404 page not found");
    }
    EXPECT_EQ(m_server.requests().size(), 3u);
    // The time began to run before the control call returned, so 1600 ms from here is past the
    // 1500 ms.
    std::this_thread::sleep_for(1600ms);
    EXPECT_EQ(call("ping")["status"], "ok");
    // Without "forMs" the route stays lost until it is given back with false.
    control("route", R"({"lost": true})");
    EXPECT_EQ(fetch(signed_rest_url(m_server, "ping")).status, 404);
    control("route", R"({"lost": false})");
    EXPECT_EQ(call("ping")["status"], "ok");
    // "lost" is required: a time alone is refused with 400.
    post.post_body = R"({"forMs": 10})";
    EXPECT_EQ(fetch(m_server.origin() + "/__test/route", post).status, 400);
}

// Every connect hangs until it is answered again; connections kept alive go.
TEST(TestMusicServer, ConnectsHangUntilAnswered) {
    TestMusicServer server;
    // Keeps its connection between fetches, so its second request would not need a new connect.
    Fetcher kept;
    EXPECT_EQ(kept.fetch(signed_rest_url(server, "ping")).status, 200);
    server.hang_connects();
    FetchOptions impatient;
    impatient.timeout = 500ms;
    // Times out although this client was already connected, as hanging also takes away connections
    // that were kept alive.
    EXPECT_EQ(kept.fetch(signed_rest_url(server, "ping"), impatient).code,
              CURLE_OPERATION_TIMEDOUT);
    EXPECT_EQ(fetch(signed_rest_url(server, "ping"), impatient).code, CURLE_OPERATION_TIMEDOUT);
    // Read while connects still hang, so the increase checked below comes from the fetch after
    // answer_connects().
    const std::size_t accepted = server.http().connections_accepted();
    server.answer_connects();
    EXPECT_EQ(fetch(signed_rest_url(server, "ping")).status, 200);
    EXPECT_GT(server.http().connections_accepted(), accepted);
    // The log holds when each request came.
    auto sent = server.requests_for("ping");
    // The first and the last ping. The two that timed out did not reach the server as requests and
    // are not in the log.
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_LT(sent[0].arrived, sent[1].arrived);
}

TEST_F(TestMusicServerTest, ArtistIndexHoldsTheTrickyNames) {
    std::vector<std::string> names;
    // Artists come grouped by index letter, so the names are gathered across the groups before
    // they are looked up.
    json index = call("getArtists")["artists"]["index"];
    for (const auto& group : index)
        for (const auto& artist : group["artist"])
            names.push_back(artist["name"]);
    EXPECT_NE(std::find(names.begin(), names.end(), "Élan"), names.end());
    // Two artists whose names differ just in case must both be listed and not be merged into one.
    EXPECT_NE(std::find(names.begin(), names.end(), "Nightjar"), names.end());
    EXPECT_NE(std::find(names.begin(), names.end(), "NIGHTJAR"), names.end());
    // The total also catches an artist who is missing or listed under two groups.
    EXPECT_EQ(names.size(), 7u);
}

} // namespace
} // namespace lumisong::testing
