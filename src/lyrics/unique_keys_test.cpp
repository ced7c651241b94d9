#include "lyrics/unique_keys.h"

#include <gtest/gtest.h>

namespace lumisong::lyrics {
namespace {

TEST(UniqueKeys, FindsEveryObjectThatRepeatsAKey) {
    auto checked = parse_checked_json(
        R"({"a":{"x":1,"x":2},"b":[{"y":1},{"z":[],"z":{}}],"c/d":{"k":1,"k":1,"k":1},"e":{"f":1}})");
    ASSERT_TRUE(checked.has_value());
    EXPECT_EQ(checked->repeated_key_objects, (std::vector<std::string>{"/a", "/b/1", "/c~1d"}));
    EXPECT_TRUE(checked->repeats_at_or_under(""));
    EXPECT_TRUE(checked->repeats_at_or_under("/b"));
    EXPECT_FALSE(checked->repeats_at_or_under("/e"));
    EXPECT_FALSE(checked->repeats_at_or_under("/a/x"));
    EXPECT_FALSE(checked->repeats_at_or_under("/b/0"));
    // "/b/1" is not under "/b/10".
    EXPECT_FALSE(checked->repeats_at_or_under("/b/10"));
}

TEST(UniqueKeys, RefusesAnythingButOneValue) {
    for (const char* text : {"", "{", "{} []", "[1,]", "1e999", "\"\xff\""}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(parse_checked_json(text).has_value());
    }
    auto root = parse_checked_json(R"({"k":1,"k":2})");
    ASSERT_TRUE(root.has_value());
    EXPECT_EQ(root->repeated_key_objects, (std::vector<std::string>{""}));
}

} // namespace
} // namespace lumisong::lyrics
