/*
 * Checks parsing by round trip and by refusal, and precedence along one ascending chain. Accepted
 * inputs are parsed and written back, so a lost or misplaced part shows up as different text.
 * Refused inputs must produce the exact error message, with the input quoted unchanged. Neighbours
 * in the chain are compared in both directions, and build metadata gets its own equality check.
 */
#include "update/updater_version.h"

#include <gtest/gtest.h>

namespace lumisong::platform {
namespace {

TEST(SemanticVersion, Parses) {
    struct Case {
        const char* input;
        const char* text; // nullptr: refused
    } cases[] = {
        {"0.3.5", "0.3.5"},
        {"v1.2.3", "1.2.3"},
        {"1.0.0-beta.10+build.007", "1.0.0-beta.10+build.007"},
        {"1.0.0-x-y.0", "1.0.0-x-y.0"},
        {"1.0.0+exp-1", "1.0.0+exp-1"},
        {"latest", nullptr},
        {"1.2", nullptr},
        {"1.2.3.4", nullptr},
        {"01.2.3", nullptr},
        {"1.2.3-01", nullptr},
        {"1.2.3-", nullptr},
        {"1.2.3-a..b", nullptr},
        {"1.2.3+", nullptr},
        {"1.2.3 ", nullptr},
        {"-1.2.3", nullptr},
        {"1.2.3-a_b", nullptr},
        {"18446744073709551616.0.0", nullptr},
        {"", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        auto version = parse_semantic_version(c.input);
        if (!c.text) {
            // This has to be an ASSERT, because the next line reads the error, which only a
            // refused input has. A failure here ends the whole test, not just this case.
            ASSERT_FALSE(version.has_value());
            EXPECT_EQ(version.error().text,
                      "invalid semantic version \"" + std::string(c.input) + "\"");
            continue;
        }
        ASSERT_TRUE(version.has_value());
        EXPECT_EQ(version->text(), c.text);
    }
}

TEST(SemanticVersion, OrdersByPrecedence) {
    // Each is lower than the next.
    const char* ascending[] = {"0.3.4",      "0.3.5-alpha",  "0.3.5-alpha.1", "0.3.5-alpha.beta",
                               "0.3.5-beta", "0.3.5-beta.2", "0.3.5-beta.10", "0.3.5-rc.1",
                               "0.3.5",      "0.3.6-beta.1", "0.3.6",         "0.3.10",
                               "0.4.0",      "1.0.0",        "10.0.0"};
    // Stops one short of the end, so the last entry serves only as the right-hand side. Pairs such
    // as beta.2 and beta.10, or 0.3.6 and 0.3.10, would fail if numbers were compared as text.
    for (std::size_t i = 0; i + 1 < std::size(ascending); ++i) {
        SCOPED_TRACE(std::string(ascending[i]) + " < " + ascending[i + 1]);
        auto a = parse_semantic_version(ascending[i]).value();
        auto b = parse_semantic_version(ascending[i + 1]).value();
        EXPECT_EQ(compare_precedence(a, b), std::strong_ordering::less);
        EXPECT_EQ(compare_precedence(b, a), std::strong_ordering::greater);
    }
    EXPECT_EQ(compare_precedence(parse_semantic_version("0.3.5+x").value(),
                                 parse_semantic_version("0.3.5").value()),
              std::strong_ordering::equal);
}

} // namespace
} // namespace lumisong::platform
