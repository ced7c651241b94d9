/*
 * Checks the encoder against known texts and the decoder against both good and malformed input.
 * Each encoding case is also decoded again, so the two directions are held to each other.
 */
#include "base/base64.h"

#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace lumisong {
namespace {

TEST(Base64, Encodes) {
    // Bytes are std::string rather than a C string because one case starts with a zero byte, which
    // needs an explicit length.
    struct Case {
        std::string bytes;
        const char* text;
    } cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {std::string("\x00\xff\xfe", 3), "AP/+"},
        {std::string("\xfb\xef", 2), "++8="},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(encode_base64(c.bytes), c.text);
        EXPECT_EQ(decode_base64(c.text).value(), c.bytes);
    }
}

TEST(Base64, DecodesStrictly) {
    struct Case {
        const char* input;
        std::optional<std::string> expected;
    } cases[] = {
        {"", ""},
        {"Zg==", "f"},
        {"Zm8=", "fo"},
        {"Zm9v", "foo"},
        {" Zm9v\n", "foo"},
        {"Zm 9v", std::nullopt},
        {"Zm9", std::nullopt},
        {"Z===", std::nullopt},
        {"Zg=a", std::nullopt},
        {"Zh==", std::nullopt}, // bits under the padding
        {"Zg==Zg==", std::nullopt},
        {"Zm9-", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        auto decoded = decode_base64(c.input);
        // Folds a failure into nullopt, so one comparison covers both outcomes; the error's text
        // is not checked here.
        EXPECT_EQ(decoded ? std::optional<std::string>(*decoded) : std::nullopt, c.expected);
    }
}

} // namespace
} // namespace lumisong
