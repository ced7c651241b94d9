/*
 * Checks how reply bodies are sorted into results and error texts, with no server or transport
 * involved. The first test feeds literal bodies straight to the envelope reader and compares the
 * complete error text; the second covers the later step, where a payload of the wrong type is
 * turned into an error. Together they pin the prefixes "network error", "server error" and
 * "unexpected response", which tell the failing stages apart.
 */
#include "navidrome/subsonic.h"

#include <gtest/gtest.h>

namespace lumisong {
namespace {

// The cases follow the order of the checks. A body that does not parse, including 1e400, which is
// too large for a double, is a network error. Valid JSON without the envelope key is an unexpected
// response. An envelope whose status is not exactly the string "ok" is a server error, with a
// fallback text when no string message exists; an empty message is kept as it is. Last comes the
// payload key, where a null value counts as present and only a missing key fails.
TEST(Envelope, RulesAndTexts) {
    // Adding a rule means adding one row; the name serves only to identify the row when it fails.
    struct Case {
        const char* name;
        const char* body;
        const char* key;
        const char* expected; // error text, or "ok"
    } cases[] = {
        {"ok with payload", R"({"subsonic-response":{"status":"ok","album":{"id":"1"}}})", "album",
         "ok"},
        {"empty key takes envelope", R"({"subsonic-response":{"status":"ok","x":1}})", "", "ok"},
        {"html", "<html><body>hi</body></html>", "", "network error: error decoding response body"},
        {"empty body", "", "", "network error: error decoding response body"},
        {"truncated", R"({"subsonic-response":{"status":)", "",
         "network error: error decoding response body"},
        {"huge number", R"({"subsonic-response":{"status":"ok","n":1e400}})", "",
         "network error: error decoding response body"},
        {"empty object", "{}", "", "unexpected response: missing subsonic-response envelope"},
        {"null", "null", "", "unexpected response: missing subsonic-response envelope"},
        {"array", "[1]", "", "unexpected response: missing subsonic-response envelope"},
        {"failed with message",
         R"({"subsonic-response":{"status":"failed","error":{"code":40,"message":"Wrong username or password"}}})",
         "", "server error: Wrong username or password"},
        {"failed empty message",
         R"({"subsonic-response":{"status":"failed","error":{"message":""}}})", "",
         "server error: "},
        {"failed without error", R"({"subsonic-response":{"status":"failed"}})", "",
         "server error: unknown server error"},
        {"failed numeric message",
         R"({"subsonic-response":{"status":"failed","error":{"message":5}}})", "",
         "server error: unknown server error"},
        {"upper-case OK", R"({"subsonic-response":{"status":"OK"}})", "",
         "server error: unknown server error"},
        {"status true", R"({"subsonic-response":{"status":true}})", "",
         "server error: unknown server error"},
        {"envelope not object", R"({"subsonic-response":"ok"})", "",
         "server error: unknown server error"},
        {"payload missing", R"({"subsonic-response":{"status":"ok"}})", "album",
         "unexpected response: missing field album"},
        {"payload null goes on", R"({"subsonic-response":{"status":"ok","album":null}})", "album",
         "ok"},
    };
    for (const auto& c : cases) {
        // All rows share one expectation line, so without this trace a failure would not say which
        // row caused it.
        SCOPED_TRACE(c.name);
        auto result = read_envelope(c.body, c.key);
        // Success is reduced to the word "ok", so these rows prove that a body is accepted but not
        // which value is returned. The std::string makes the comparison one of contents rather
        // than of pointers.
        EXPECT_EQ(result ? std::string("ok") : result.error().text(), c.expected);
    }
}

// Reads a JSON string as a 32-bit number to force a decoding failure, then checks that the
// reader's own text survives behind the "unexpected response: " prefix.
TEST(Envelope, DecodingFailureKeepsReaderText) {
    auto decoded = unexpected_json_error(json::read<std::uint32_t>(json::Value("x")));
    // Has to be the fatal form: if decoding succeeded, there would be no error to read in the next
    // check.
    ASSERT_FALSE(decoded);
    EXPECT_EQ(decoded.error().text(),
              "unexpected response: invalid type: string \"x\", expected u32");
}

} // namespace
} // namespace lumisong
