/*
 * Checks the client's address building without any network traffic. client_for() makes a client
 * with short default credentials, and pairs_of() takes a built address apart so that tests can
 * compare names and values by position. Values stay encoded in that split, so the expectations
 * cover the escaping too.
 */
#include "navidrome/navidrome_client.h"
#include "net/http_client.h"

#include <map>
#include <set>

#include <gtest/gtest.h>

namespace lumisong {
namespace {

NavidromeClient client_for(std::string server, std::string user = "me",
                           std::string password = "pw") {
    auto client = NavidromeClient::create(std::move(server), std::move(user), std::move(password));
    EXPECT_TRUE(client);
    return *client;
}

// Splits "a=1&b=2" into its pairs, still encoded.
std::vector<std::pair<std::string, std::string>> pairs_of(const std::string& url) {
    std::vector<std::pair<std::string, std::string>> pairs;
    auto q = url.find('?');
    // The address must contain "?"; without it npos + 1 wraps to 0 and the whole address would be
    // split.
    std::string query = url.substr(q + 1);
    std::size_t start = 0;
    // With "a=1&b=2" the first "&" is at 3, so the next piece starts at 4 and runs to the end. The
    // "<=" lets an empty last piece through, which keeps a trailing "&" visible as an empty pair.
    while (start <= query.size()) {
        auto end = query.find('&', start);
        std::string pair =
            query.substr(start, end == std::string::npos ? std::string::npos : end - start);
        auto eq = pair.find('=');
        pairs.emplace_back(pair.substr(0, eq), pair.substr(eq + 1));
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return pairs;
}

TEST(NavidromeClient, TrailingSlashesAreRemoved) {
    EXPECT_EQ(client_for("http://h:4533//").server, "http://h:4533");
    // Nothing but slashes: the stripping has to stop at the empty string.
    EXPECT_EQ(client_for("///").server, "");
    EXPECT_EQ(client_for("http://h/nd/").server, "http://h/nd");
}

TEST(NavidromeClient, UrlCarriesAuthenticationFirstThenPairsInOrder) {
    auto client = client_for("HTTP://Host:80/nd/", "a b&é", "");
    auto url = build_url(client, "getAlbum", {{"id", "x y"}, {"id", ""}, {"type", "a&b"}});
    ASSERT_TRUE(url);
    // Parsing lower-cases the scheme and host and drops port 80, the default for http, while the
    // path "/nd" is kept.
    EXPECT_EQ(url->substr(0, url->find('?')), "http://host/nd/rest/getAlbum");
    auto pairs = pairs_of(*url);
    // Six authentication pairs plus the caller's three; the repeated "id" must not be merged.
    ASSERT_EQ(pairs.size(), 9u);
    std::vector<std::string> names;
    for (auto& [name, value] : pairs)
        names.push_back(name);
    EXPECT_EQ(names, (std::vector<std::string>{"u", "t", "s", "v", "c", "f", "id", "id", "type"}));
    // A space turns into "+", "&" is escaped so it can't end the value, and "é" becomes its two
    // UTF-8 bytes.
    EXPECT_EQ(pairs[0].second, "a+b%26%C3%A9");
    EXPECT_EQ(pairs[3].second, "1.16.1");
    EXPECT_EQ(pairs[4].second, "Lumisong");
    EXPECT_EQ(pairs[5].second, "json");
    EXPECT_EQ(pairs[6].second, "x+y");
    EXPECT_EQ(pairs[7].second, "");
    EXPECT_EQ(pairs[8].second, "a%26b");
    // An empty password still gives a token: the digest of the salt alone.
    EXPECT_EQ(pairs[1].second, make_token("", pairs[2].second));
}

TEST(NavidromeClient, SaltAndTokenAreNewForEveryUrl) {
    auto client = client_for("http://h");
    auto first = pairs_of(*build_url(client, "ping", {}));
    auto second = pairs_of(*build_url(client, "ping", {}));
    EXPECT_NE(first[1].second, second[1].second);
    EXPECT_NE(first[2].second, second[2].second);
    // Positions 1 and 2 are `t` and `s`, the pairs that must differ; with them gone, the two
    // addresses have to agree.
    first.erase(first.begin() + 1, first.begin() + 3);
    second.erase(second.begin() + 1, second.begin() + 3);
    EXPECT_EQ(first, second);
}

TEST(NavidromeClient, SaltIsTwelveAlphanumerics) {
    std::set<char> seen;
    for (int i = 0; i < 400; ++i) {
        auto salt = make_salt();
        ASSERT_EQ(salt.size(), 12u);
        for (char c : salt) {
            ASSERT_TRUE(std::isalnum(static_cast<unsigned char>(c))) << salt;
            seen.insert(c);
        }
    }
    // 400 salts give 4,800 characters, about 77 for each of the 62 symbols, so a symbol missing by
    // chance is practically impossible.
    EXPECT_EQ(seen.size(), 62u);
}

TEST(NavidromeClient, TokenIsLowerHexMd5) {
    // md5("sesame" + "c19b2d")
    EXPECT_EQ(make_token("sesame", "c19b2d"), "26719a1196d2a940705a59634eb18eab");
}

TEST(NavidromeClient, BadAddresses) {
    // Creating the client succeeds even without a scheme; the bad address first shows up as an
    // error when a URL is built.
    auto bare = build_url(client_for("navidrome"), "ping", {});
    ASSERT_FALSE(bare);
    EXPECT_EQ(bare.error().text(),
              "unexpected response: invalid server url: relative URL without a base");
    auto cover = cover_url(client_for("http://h"), "al-1", 512);
    ASSERT_TRUE(cover);
    auto pairs = pairs_of(*cover);
    // Six authentication pairs come first, so the cover's own pairs sit at positions 6 and 7.
    ASSERT_EQ(pairs.size(), 8u);
    EXPECT_EQ(pairs[6], (std::pair<std::string, std::string>{"id", "al-1"}));
    EXPECT_EQ(pairs[7], (std::pair<std::string, std::string>{"size", "512"}));
}

} // namespace
} // namespace lumisong
