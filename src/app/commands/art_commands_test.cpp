/*
 * Runs nd_cover_url through CommandCaller and judges the answered address three ways: by its text,
 * by the picture it fetches, and by the error texts when no address can be given. The tests either
 * put a client into the shared state with sign_in or log in against TestMusicServer. That choice
 * matters, because a login sends requests of its own, while the command under test must send none.
 */
#include "app/app_state.h"
#include "net/url.h"
#include "support/command_caller.h"
#include "support/curl_fetch.h"
#include "support/test_music_server.h"

#include <gtest/gtest.h>

namespace lumisong {
namespace {

// Stores a client directly, so no login request is sent and the server need not exist. A failed
// ASSERT here leaves only this helper; the calling test goes on.
void sign_in(testing::CommandCaller& caller, std::string server) {
    auto client = NavidromeClient::create(std::move(server), "demo user", "demo");
    ASSERT_TRUE(client);
    caller.state().client.replace(std::move(*client));
}

TEST(NdCoverUrl, NotLoggedIn) {
    testing::CommandCaller caller;
    auto answer = caller.call("nd_cover_url", {{"id", "al-1"}, {"size", 512}});
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.text, "not logged in");
}

TEST(NdCoverUrl, GivesTheAuthenticatedAddressWithANewTokenEachCall) {
    testing::CommandCaller caller;
    // Nothing listens there: the command makes no request.
    sign_in(caller, "http://127.0.0.1:9/nd//");
    auto first = caller.call("nd_cover_url", {{"id", "al 1&x"}, {"size", 512}});
    auto second = caller.call("nd_cover_url", {{"id", "al 1&x"}, {"size", 512}});
    ASSERT_TRUE(first.ok) << first.text;
    ASSERT_TRUE(second.ok) << second.text;
    auto one = first.json().get<std::string>();
    auto two = second.json().get<std::string>();

    auto url = net::parse_url(one);
    ASSERT_TRUE(url);
    // The two slashes that end the server address are dropped before /rest is added.
    EXPECT_EQ(url->redacted(), "http://127.0.0.1:9/nd/rest/getCoverArt");
    ASSERT_TRUE(url->query);
    // u, t, s, v, c, f, then the cover's own pairs; t is md5(password + s),
    // and only t and s differ between calls.
    auto pairs = [](const std::string& text) {
        std::vector<std::string> out;
        std::string query = text.substr(text.find('?') + 1);
        // min turns a missing '&' into the end of the text; npos + 1 would wrap to 0 and start
        // over. For "a=1&b=2" start goes 0, 4, 8, and 8 is past the size of 7, which ends the
        // loop.
        for (std::size_t start = 0; start <= query.size();) {
            auto end = std::min(query.find('&', start), query.size());
            out.push_back(query.substr(start, end - start));
            start = end + 1;
        }
        return out;
    };
    auto a = pairs(one);
    auto b = pairs(two);
    // Six sign-in pairs plus id and size. It must stop the test, since the indexes below need the
    // entries.
    ASSERT_EQ(a.size(), 8u);
    ASSERT_TRUE(a[1].starts_with("t=") && a[2].starts_with("s="));
    EXPECT_EQ(a[1].substr(2), make_token("demo", a[2].substr(2)));
    // The '&' of the id has to arrive as %26; left bare, it would split the id and give a ninth
    // pair.
    EXPECT_EQ(
        std::vector(a.begin() + 3, a.end()),
        (std::vector<std::string>{"v=1.16.1", "c=Lumisong", "f=json", "id=al+1%26x", "size=512"}));
    EXPECT_EQ(a[0], "u=demo+user");
    EXPECT_EQ(std::vector(a.begin() + 3, a.end()), std::vector(b.begin() + 3, b.end()));
    EXPECT_EQ(a[0], b[0]);
    EXPECT_NE(a[2], b[2]);
}

TEST(NdCoverUrl, TheAddressFetchesTheCoverWithoutFurtherSignIn) {
    testing::TestMusicServer server;
    testing::CommandCaller caller;
    auto login = caller.call(
        "nd_login", {{"server", server.base_url()}, {"username", "demo"}, {"password", "demo"}});
    ASSERT_TRUE(login.ok) << login.text;
    // Drops what the login sent, so the check below sees only requests made by the command.
    server.clear_requests();

    auto answer = caller.call("nd_cover_url", {{"id", "cov-al-2"}, {"size", 512}});
    ASSERT_TRUE(answer.ok) << answer.text;
    EXPECT_TRUE(server.requests().empty()) << "the command makes no request";

    auto cover = testing::fetch(answer.json().get<std::string>());
    EXPECT_EQ(cover.status, 200);
    EXPECT_EQ(cover.body, testing::fetch(server.origin() + "/img/cov-al-2").body);
    auto sent = server.requests_for("getCoverArt");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].endpoint_pairs(), (testing::QueryPairs{{"id", "cov-al-2"}, {"size", "512"}}));
}

TEST(NdCoverUrl, FailuresAndBinding) {
    testing::CommandCaller caller;
    // The address has no scheme. The client is still created, and the failure shows only when the
    // cover address is built, which is what the first case needs; the other three are rejected
    // while binding, before the body looks at the client.
    sign_in(caller, "music.example");
    struct Case {
        const char* name;
        json::Value args;
        std::string text;
    };
    const Case cases[] = {
        {"bad server address",
         {{"id", "al-1"}, {"size", 512}},
         "unexpected response: invalid server url: relative URL without a base"},
        {"size missing",
         {{"id", "al-1"}},
         "invalid args `size` for command `nd_cover_url`: command nd_cover_url missing required "
         "key size"},
        {"size negative",
         {{"id", "al-1"}, {"size", -1}},
         "invalid args `size` for command `nd_cover_url`: invalid value: integer `-1`, expected "
         "u32"},
        {"id not text",
         {{"id", 7}, {"size", 512}},
         "invalid args `id` for command `nd_cover_url`: invalid type: integer `7`, expected a "
         "string"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto answer = caller.call("nd_cover_url", c.args);
        EXPECT_FALSE(answer.ok);
        EXPECT_EQ(answer.text, c.text);
    }
}

} // namespace
} // namespace lumisong
