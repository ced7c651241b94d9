/*
 * Checks the conversion to whole seconds, the saturating sums and the finished activity object
 * against tables of cases. The activity cases run at one fixed time and compare the entire object,
 * so a member too many fails a case just as a wrong or absent one does.
 */
#include "presence/presence_activity.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace lumisong {
namespace {

constexpr std::int64_t max64 = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t min64 = std::numeric_limits<std::int64_t>::min();

TEST(PresenceActivity, TruncationAndSaturation) {
    struct Case {
        const char* name;
        double value;
        std::int64_t expected;
    } cases[] = {
        {"drops the fraction", 30.9, 30},
        {"toward zero below zero", -1.5, -1},
        {"small negative", -0.5, 0},
        {"not a number", std::nan(""), 0},
        {"beyond the top", 1e300, max64},
        {"beyond the bottom", -1e300, min64},
        {"two to the 63", 9223372036854775808.0, max64},
        {"infinity", std::numeric_limits<double>::infinity(), max64},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(truncate_to_i64(c.value), c.expected);
    }
    // Subtracting min64 adds 2^63, which takes 5 past the top; -5 minus max64 would be four below
    // min64. Both stop at the limit instead of wrapping round.
    EXPECT_EQ(saturating_sub(5, min64), max64);
    EXPECT_EQ(saturating_sub(-5, max64), min64);
    EXPECT_EQ(saturating_add(max64, 1), max64);
    EXPECT_EQ(saturating_add(min64, -1), min64);
    EXPECT_EQ(saturating_add(3, -4), -1);
}

TEST(PresenceActivity, Members) {
    constexpr std::int64_t now = 1'700'000'000;
    // Gives the activity expected for title "T" and artist "A", with `extra` laid over it. A key
    // that is already there is replaced, so a case with a cover overrides the empty `assets`.
    auto base = [](json::Value extra) {
        json::Value activity = {{"details", "T"},
                                {"state", "A"},
                                {"type", 2},
                                {"status_display_type", 2},
                                {"assets", json::Value::object()}};
        // `base({})` passes a null value, not an empty object, and update() throws for anything
        // but an object.
        if (extra.is_object())
            activity.update(extra);
        return activity;
    };
    // The timestamp cases follow from truncating first. Position -1.5 becomes -1, so the start is
    // now + 1 and the end now + 101, while -0.5 becomes 0 and starts now. With position -1e300 the
    // start already saturates at max64, and adding the length leaves the end there too.
    struct Case {
        const char* name;
        PresenceUpdate update;
        std::string cover_asset;
        json::Value expected;
    } cases[] = {
        {"worked example",
         {NowPlaying{"T", "A", "B", std::nullopt, 200.5, 30.9}, false},
         "",
         base({{"timestamps", {{"start", 1'699'999'970}, {"end", 1'700'000'170}}}})},
        {"paused has no timestamps",
         {NowPlaying{"T", "A", "B", std::nullopt, 200.5, 30.9}, true},
         "",
         base({})},
        {"unknown length", {NowPlaying{"T", "A", "B", std::nullopt, 0, 30}, false}, "", base({})},
        {"negative length", {NowPlaying{"T", "A", "B", std::nullopt, -1, 30}, false}, "", base({})},
        {"length not a number",
         {NowPlaying{"T", "A", "B", std::nullopt, std::nan(""), 30}, false},
         "",
         base({})},
        {"position -0.5 starts now",
         {NowPlaying{"T", "A", "B", std::nullopt, 100, -0.5}, false},
         "",
         base({{"timestamps", {{"start", now}, {"end", now + 100}}}})},
        {"position -1.5 starts a second ahead",
         {NowPlaying{"T", "A", "B", std::nullopt, 100, -1.5}, false},
         "",
         base({{"timestamps", {{"start", now + 1}, {"end", now + 101}}}})},
        {"huge values saturate",
         {NowPlaying{"T", "A", "B", std::nullopt, 1e300, -1e300}, false},
         "",
         base({{"timestamps", {{"start", max64}, {"end", max64}}}})},
        {"huge position",
         {NowPlaying{"T", "A", "B", std::nullopt, 10, 1e300}, false},
         "",
         base({{"timestamps", {{"start", now - max64}, {"end", now - max64 + 10}}}})},
        {"cover without an asset key",
         {NowPlaying{"T", "A", "B", "http://h/rest/getCoverArt?t=x", 0, 0}, true},
         "",
         base({})},
        {"cover with an asset key",
         {NowPlaying{"T", "A", "B", "http://h/rest/getCoverArt?t=x", 0, 0}, true},
         "logo",
         base({{"assets", {{"large_image", "logo"}, {"large_text", "B"}}}})},
        {"asset key without a cover",
         {NowPlaying{"T", "A", "B", std::nullopt, 0, 0}, true},
         "logo",
         base({})},
        {"empty texts stay",
         {NowPlaying{"", "", "", std::nullopt, 0, 0}, true},
         "",
         [&] {
             // Overwrites both texts in the common activity: an empty title or artist is still
             // sent as "", its key is not left out.
             auto a = base({});
             a["details"] = "";
             a["state"] = "";
             return a;
         }()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(build_activity(c.update, now, c.cover_asset), c.expected);
    }
}

} // namespace
} // namespace lumisong
