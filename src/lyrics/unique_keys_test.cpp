/*
 * Checks which repeated keys parse_checked_json reports for a watched pointer, which texts it
 * refuses, and how much heap it needs for deep nesting. Heap use is measured around the whole
 * call, so the parsed value and the repeat check count together.
 */
#include "lyrics/unique_keys.h"
#include "support/heap_peak.h"

#include <gtest/gtest.h>

namespace lumisong::lyrics {
namespace {

TEST(UniqueKeys, FindsRepeatsAtOrUnderTheWatchedValue) {
    // Repeats lie in the objects at /a, /b/1 and /c~1d. For /a/x the watched value is a number;
    // the doubled x belongs to the object above it, so nothing is found.
    const char* text =
        R"({"a":{"x":1,"x":2},"b":[{"y":1},{"z":[],"z":{}}],"c/d":{"k":1,"k":1,"k":1},"e":{"f":1}})";
    struct Case {
        const char* watched;
        bool repeats;
    } cases[] = {
        {"", true},
        {"/a", true},
        {"/b", true},
        {"/b/1", true},
        {"/c~1d", true},
        {"/e", false},
        {"/a/x", false},
        {"/b/0", false},
        {"/nowhere", false},
        // "/b/1" is not under "/b/10".
        {"/b/10", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.watched);
        auto checked = parse_checked_json(text, c.watched);
        ASSERT_TRUE(checked.has_value());
        EXPECT_EQ(checked->repeats, c.repeats);
    }
    auto tilde = parse_checked_json(R"({"~":{"k":1,"k":1}})", "/~0");
    ASSERT_TRUE(tilde.has_value());
    EXPECT_TRUE(tilde->repeats);
}

TEST(UniqueKeys, RefusesAnythingButOneValue) {
    // In turn: no value, an unclosed object, two values, a trailing comma, a number beyond double
    // and a byte that is not UTF-8.
    for (const char* text : {"", "{", "{} []", "[1,]", "1e999", "\"\xff\""}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(parse_checked_json(text).has_value());
    }
    auto root = parse_checked_json(R"({"k":1,"k":2})");
    ASSERT_TRUE(root.has_value());
    EXPECT_TRUE(root->repeats);
    // The same key at two depths is no repeat, since each open object has its own set of keys.
    EXPECT_FALSE(parse_checked_json(R"({"k":{"k":1}})")->repeats);
}

// Deep nesting, off the watched way and under it, with a repeat at the bottom.
TEST(UniqueKeys, DeepNestingCostsLinearMemory) {
    // At this depth a walk that stored the full path at each level would hold about 200 million
    // tokens. The limit below is 64 bytes per byte of text: 2,560,000 for the 40,000-byte arrays.
    const std::size_t depth = 20'000;
    std::string arrays = std::string(depth, '[') + std::string(depth, ']');
    std::string objects;
    for (std::size_t i = 0; i < depth; ++i)
        objects += R"({"a":)";
    objects += R"({"k":1,"k":2})" + std::string(depth, '}');
    struct Case {
        const char* name;
        const std::string& text;
        const char* watched;
        bool repeats;
    } cases[] = {
        {"arrays at the root", arrays, "", false},
        {"arrays off the way", arrays, "/subsonic-response/lyricsList", false},
        {"objects at the root", objects, "", true},
        {"objects under the way", objects, "/a/a", true},
        {"objects off the way", objects, "/b", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<CheckedJson> checked;
        std::size_t peak =
            testing::peak_heap_growth([&] { checked = parse_checked_json(c.text, c.watched); });
        ASSERT_TRUE(checked.has_value());
        EXPECT_EQ(checked->repeats, c.repeats);
        // The parsed value itself takes about 40 bytes per container.
        EXPECT_LE(peak, 64 * c.text.size());
    }
}

} // namespace
} // namespace lumisong::lyrics
