// Sign-in and the server-command frame over real HTTP, and the client's
// failure texts for every way a transfer can go wrong.

#include "app/app_state.h"
#include "support/cache_home.h"
#include "support/command_caller.h"
#include "support/kept_download.h"
#include "support/test_music_server.h"

#include <gtest/gtest.h>

namespace lumisong {
namespace {

using testing::Answer;
using testing::CommandCaller;
using testing::EnvelopeFault;
using testing::Fault;
using testing::TestMusicServer;

testing::TestMusicServerOptions options_with(std::string user, std::string password,
                                             std::string prefix = "") {
    testing::TestMusicServerOptions options;
    options.user = std::move(user);
    options.password = std::move(password);
    options.prefix = std::move(prefix);
    return options;
}

json::Value login_args(const std::string& server, const std::string& user = "demo",
                       const std::string& password = "demo") {
    return {{"server", server}, {"username", user}, {"password", password}};
}

TEST(Login, SignsInOnlyAfterASuccessfulPing) {
    TestMusicServer server;
    CommandCaller caller;

    auto before = caller.call("nd_get_album", {{"id", "al-1"}});
    EXPECT_EQ(before.text, "not logged in");
    EXPECT_TRUE(server.requests().empty());

    auto wrong = caller.call("nd_login", login_args(server.base_url() + "//", "demo", "nope"));
    EXPECT_FALSE(wrong.ok);
    EXPECT_EQ(wrong.text, "server error: Wrong username or password");
    EXPECT_FALSE(caller.state().client.copy());

    auto ok = caller.call("nd_login", login_args(server.base_url() + "//"));
    ASSERT_TRUE(ok.ok) << ok.text;
    EXPECT_EQ(ok.text, "null");
    auto pings = server.requests_for("ping");
    ASSERT_EQ(pings.size(), 2u);
    EXPECT_EQ(pings.back().path, "/rest/ping");
    EXPECT_TRUE(pings.back().endpoint_pairs().empty());
    std::vector<std::string> names;
    for (const auto& [name, value] : pings.back().pairs)
        names.push_back(name);
    EXPECT_EQ(names, (std::vector<std::string>{"u", "t", "s", "v", "c", "f"}));
    EXPECT_EQ(caller.state().client.copy()->server, server.base_url());
}

TEST(Login, ThroughAProxysBasicLoginTypedInTheAddress) {
    auto options = options_with("demo", "demo");
    options.basic_login = "proxy:s3cret";
    TestMusicServer server(options);
    CommandCaller caller;
    const std::string port = std::to_string(server.port());

    auto without = caller.call("nd_login", login_args(server.base_url()));
    EXPECT_EQ(without.text, "network error: HTTP status client error (401 Unauthorized) for url "
                            "(http://127.0.0.1:" +
                                port + "/rest/ping)");
    auto with = caller.call("nd_login", login_args("http://proxy:s3cret@127.0.0.1:" + port));
    ASSERT_TRUE(with.ok) << with.text;
    auto playlists = caller.call("nd_get_playlists");
    EXPECT_TRUE(playlists.ok) << playlists.text;
}

TEST(Login, AFailedSignInKeepsTheEarlierOne) {
    TestMusicServer first;
    TestMusicServer second(options_with("other", "secret"));
    CommandCaller caller;
    ASSERT_TRUE(caller.call("nd_login", login_args(first.base_url())).ok);

    struct Case {
        const char* name;
        json::Value args;
        std::string expected;
    } cases[] = {
        {"wrong password", login_args(second.base_url(), "other", "wrong"),
         "server error: Wrong username or password"},
        {"bare host", login_args("navidrome"),
         "unexpected response: invalid server url: relative URL without a base"},
        {"host and port without scheme", login_args("localhost:4533"),
         "network error: builder error for url (localhost:4533/rest/ping)"},
        {"nothing listening", login_args("http://127.0.0.1:9"),
         "network error: error sending request for url (http://127.0.0.1:9/rest/ping)"},
        {"missing password",
         {{"server", second.base_url()}, {"username", "other"}},
         "invalid args `password` for command `nd_login`: command nd_login missing required key "
         "password"},
        {"number for server",
         {{"server", 4533}, {"username", "u"}, {"password", "p"}},
         "invalid args `server` for command `nd_login`: invalid type: integer `4533`, expected a "
         "string"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto answer = caller.call("nd_login", c.args);
        EXPECT_FALSE(answer.ok);
        EXPECT_EQ(answer.text, c.expected);
        EXPECT_EQ(caller.state().client.copy()->server, first.base_url());
    }
    EXPECT_TRUE(second.requests_for("ping").size() == 1u); // only the wrong password reached it
}

TEST(Login, PathPrefixAndSlashes) {
    TestMusicServer server(options_with("demo", "demo", "/nd"));
    CommandCaller caller;
    auto answer = caller.call("nd_login", login_args(server.origin() + "/nd/"));
    ASSERT_TRUE(answer.ok) << answer.text;
    EXPECT_EQ(server.requests_for("ping").back().path, "/nd/rest/ping");
}

TEST(Login, CommandsStartedEarlierFinishOnTheirOwnClient) {
    TestMusicServer first;
    TestMusicServer second;
    CommandCaller caller;
    ASSERT_TRUE(caller.call("nd_login", login_args(first.base_url())).ok);
    first.clear_requests();
    first.set_fault("getGenres", Fault::held().once());

    std::promise<Answer> promise;
    auto future = promise.get_future();
    caller.host().invoke("nd_get_genres", json::Value::object(), testing::reply_to(promise));
    ASSERT_TRUE(first.wait_for_held(1, std::chrono::seconds(20)));
    ASSERT_TRUE(caller.call("nd_login", login_args(second.base_url())).ok);
    first.release();
    auto answer = future.get();
    EXPECT_TRUE(answer.ok) << answer.text;
    EXPECT_EQ(first.requests_for("getGenres").size(), 1u);
    EXPECT_TRUE(second.requests_for("getGenres").empty());
}

// Bytes kept to resume a broken download are the account's: a sign-in of
// another account lets them go, one of the same keeps them.
TEST(Login, ASignInOfAnotherAccountLetsGoOfTheBytesKeptForAResume) {
    testing::CacheHome home;
    TestMusicServer first;
    TestMusicServer second;
    CommandCaller caller;
    ASSERT_TRUE(caller.call("nd_login", login_args(first.base_url())).ok);
    forget_broken_downloads(); // of the tests before in this process
    ASSERT_TRUE(testing::keep_a_broken_download(caller, first, "tr-1-3"));
    const std::uint64_t kept = kept_broken_bytes();

    ASSERT_TRUE(caller.call("nd_login", login_args(first.base_url())).ok);
    EXPECT_EQ(kept_broken_bytes(), kept);
    ASSERT_TRUE(caller.call("nd_login", login_args(second.base_url())).ok);
    EXPECT_EQ(kept_broken_bytes(), 0u);
}

// Every way a request fails, as the client's texts, through nd_login's ping.
TEST(ClientFailures, TextsOfEachFaultAndNoCredentialInAny) {
    TestMusicServer server(options_with("secret-user", "pa55word"));
    std::string url = server.base_url() + "/rest/ping";
    struct Case {
        const char* name;
        Fault fault;
        std::string expected;
    } cases[] = {
        {"401", Fault::http_status(401),
         "network error: HTTP status client error (401 Unauthorized) for url (" + url + ")"},
        {"own reason phrase", Fault::http_status(404, "Gone Fishing"),
         "network error: HTTP status client error (404 Gone Fishing) for url (" + url + ")"},
        {"empty reason phrase", Fault::http_status(503, ""),
         "network error: HTTP status server error (503 Service Unavailable) for url (" + url + ")"},
        {"status beats a cut body",
         [] {
             Fault f = Fault::http_status(500, std::nullopt, std::string(2000, 'x'));
             f.cut_off = true;
             return f;
         }(),
         "network error: HTTP status server error (500 Internal Server Error) for url (" + url +
             ")"},
        {"html", Fault::raw_body("<html><body>proxy</body></html>"),
         "network error: error decoding response body"},
        {"empty body", Fault::raw_body(""), "network error: error decoding response body"},
        {"truncated json", Fault::raw_body("{\"subsonic-response\":{\"status\":"),
         "network error: error decoding response body"},
        {"null", Fault::raw_body("null"),
         "unexpected response: missing subsonic-response envelope"},
        {"204", Fault::http_status(204), "network error: error decoding response body"},
        {"cut off", Fault::cut_off_body(), "network error: request or response body error"},
        {"closed mid-body", Fault::close_mid_body(),
         "network error: request or response body error"},
        {"dropped", Fault::dropped(), "network error: error sending request for url (" + url + ")"},
        {"garbage", Fault::raw_bytes("SPLAT\r\n\r\n"),
         "network error: error sending request for url (" + url + ")"},
        {"ten redirects", Fault::redirect(10), "ok"},
        {"eleven redirects", Fault::redirect(11),
         "network error: error following redirect for url ("},
        {"redirect loop", Fault::redirect_forever(),
         "network error: error following redirect for url ("},
        {"relative redirect", Fault::redirect(2, testing::RedirectLocation::Relative), "ok"},
        {"chunked", Fault::chunked_body(), "ok"},
        {"failed envelope", Fault::server_error(50, "Not allowed"), "server error: Not allowed"},
        {"failed without error", Fault::envelope_fault(EnvelopeFault::FailedWithoutError),
         "server error: unknown server error"},
        {"failed, numeric message", Fault::envelope_fault(EnvelopeFault::FailedMessageNumber),
         "server error: unknown server error"},
        {"failed, empty message", Fault::envelope_fault(EnvelopeFault::FailedEmptyMessage),
         "server error: "},
        {"status OK", Fault::envelope_fault(EnvelopeFault::StatusUpperOk),
         "server error: unknown server error"},
        {"envelope a number", Fault::envelope_fault(EnvelopeFault::NotAnObject),
         "server error: unknown server error"},
    };
    CommandCaller caller;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.set_fault("ping", c.fault);
        auto answer =
            caller.call("nd_login", login_args(server.base_url(), "secret-user", "pa55word"));
        if (std::string(c.expected) == "ok") {
            EXPECT_TRUE(answer.ok) << answer.text;
        } else {
            EXPECT_FALSE(answer.ok);
            EXPECT_TRUE(answer.text.starts_with(c.expected)) << answer.text;
        }
        for (const auto& request : server.requests_for("ping")) {
            for (const auto& [name, value] : request.pairs) {
                if (name == "t" || name == "s" || name == "u") {
                    EXPECT_EQ(answer.text.find(value), std::string::npos) << name;
                }
            }
        }
        EXPECT_EQ(answer.text.find("pa55word"), std::string::npos);
        EXPECT_EQ(answer.text.find("secret-user"), std::string::npos);
        EXPECT_EQ(answer.text.find('?'), std::string::npos);
        server.clear_requests();
    }
}

TEST(ClientFailures, UserInformationInTheAddressIsNeverShown) {
    TestMusicServer server;
    CommandCaller caller;
    server.set_fault("ping", Fault::http_status(500));
    std::string address = "http://someone:hunter2@127.0.0.1:" + std::to_string(server.port());
    auto answer = caller.call("nd_login", login_args(address));
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.text, "network error: HTTP status server error (500 Internal Server Error) "
                           "for url (http://127.0.0.1:" +
                               std::to_string(server.port()) + "/rest/ping)");
}

} // namespace
} // namespace lumisong
