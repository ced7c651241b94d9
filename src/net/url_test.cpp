/*
 * Checks the URL functions through their public header by comparing whole output strings. The
 * parser and the form encoder are driven by tables of rows, and the parser's table holds successes
 * and failures alike. The inputs are fixed literals, so nothing is fetched and the tests do not
 * depend on each other.
 */
#include "net/url.h"

#include <gtest/gtest.h>

namespace lumisong::net {
namespace {

TEST(Url, ParsesAndNormalises) {
    struct Case {
        const char* input;
        const char* text; // or the error message
        // In a row that expects an error this field is not compared, as there is no url to look
        // at.
        bool has_host;
    } cases[] = {
        {"http://Music.Example.COM:80/nd/rest/ping", "http://music.example.com/nd/rest/ping", true},
        {"HTTPS://h:443/", "https://h/", true},
        {"https://h:8443", "https://h:8443/", true},
        {"http://h/a/./b/../c/%2e%2E/d", "http://h/a/d", true},
        {"http://h/a/..", "http://h/", true},
        {"http:\\\\h\\x\\y", "http://h/x/y", true},
        {"  http://h/p q\t\n ", "http://h/p%20q", true},
        {"http://u:p@h/x?q=1#f", "http://u:p@h/x?q=1#f", true},
        {"http://0x7f.1:4533/", "http://127.0.0.1:4533/", true},
        {"http://127.0.0.1.:4533/", "http://127.0.0.1:4533/", true},
        {"http://[0:0::1]:4533/", "http://[::1]:4533/", true},
        {"http://[2001:db8:0:0:1:0:0:1]/", "http://[2001:db8::1:0:0:1]/", true},
        {"http://bücher.example/", "http://xn--bcher-kva.example/", true},
        {"localhost:4533/rest/ping", "localhost:4533/rest/ping", false},
        {"navidrome/rest/ping", "relative URL without a base", false},
        {"10.0.0.5:4533/rest/ping", "relative URL without a base", false},
        {"my_host:4533/rest/ping", "relative URL without a base", false},
        {"/rest/ping", "relative URL without a base", false},
        {"", "relative URL without a base", false},
        {"http:///rest/ping", "http://rest/ping", true},
        {"http://:4533/", "empty host", false},
        {"http://h:65536/", "invalid port number", false},
        {"http://h:45a3/", "invalid port number", false},
        {"http://1.2.3.256/", "invalid IPv4 address", false},
        {"http://[1::2::3]/", "invalid IPv6 address", false},
        {"http://a<b/", "invalid domain character", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        auto url = parse_url(c.input);
        // Either the normalised URL or the error message is compared, so a row that should fail
        // but parses shows up as a text mismatch.
        std::string got = url ? url->text() : url.error().text;
        EXPECT_EQ(got, c.text);
        if (url) {
            EXPECT_EQ(url->host.has_value(), c.has_host);
        }
    }
}

TEST(Url, RedactionDropsCredentialsQueryAndFragment) {
    auto url = parse_url("http://user:secret@h:4533/nd/rest/ping?u=me&t=tok#frag");
    // Stops the test on a failed parse, before url is dereferenced below.
    ASSERT_TRUE(url);
    EXPECT_EQ(url->redacted(), "http://h:4533/nd/rest/ping");
    // This parses with the scheme "localhost" and no host, so port and path are one opaque text
    // that redaction keeps.
    auto opaque = parse_url("localhost:4533/rest/ping?u=me&t=tok");
    ASSERT_TRUE(opaque);
    EXPECT_EQ(opaque->redacted(), "localhost:4533/rest/ping");
    EXPECT_EQ(redact_url_text("https://a:b@h/x?t=1"), "https://h/x");
    EXPECT_EQ(redact_url_text("https://h/x#t=1"), "https://h/x");
    EXPECT_EQ(redact_url_text("localhost:1/x?t=1"), "localhost:1/x");
}

TEST(Url, FormEncoding) {
    struct Case {
        const char* input;
        const char* encoded;
    } cases[] = {
        {"AZaz09*-._", "AZaz09*-._"}, {"a b", "a+b"}, {"a&b=c", "a%26b%3Dc"}, {"é", "%C3%A9"},
        {"~+/?%", "%7E%2B%2F%3F%25"}, {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(form_encode(c.input), c.encoded);
    }
    auto url = parse_url("http://h/rest/ping");
    ASSERT_TRUE(url);
    // The first pair goes in without "&", an empty value keeps its "=", and both "id" pairs stay
    // in order.
    append_query_pairs(*url, {{"u", "a b"}, {"id", ""}, {"id", "x&y"}});
    EXPECT_EQ(url->text(), "http://h/rest/ping?u=a+b&id=&id=x%26y");
}

TEST(Url, PathSegmentsCannotEscape) {
    EXPECT_EQ(encode_path_segment(".."), "%2E%2E");
    EXPECT_EQ(encode_path_segment("AC/DC ?"), "AC%2FDC%20%3F");
    // The accented letter is two bytes in UTF-8, C3 and B3, and each is escaped by itself.
    EXPECT_EQ(encode_path_segment("Sigur Rós"), "Sigur%20R%C3%B3s");
}

} // namespace
} // namespace lumisong::net
