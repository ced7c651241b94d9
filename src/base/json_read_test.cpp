/*
 * Pins down what the JSON readers accept and the exact text they give for the rest. Most checks
 * parse a small JSON text, read it as one C++ type and compare the outcome as a string. A change
 * to the wording in describe() or the error builders therefore shows up here.
 */
#include "base/json_read.h"

#include <gtest/gtest.h>

namespace lumisong::json {
namespace {

// Gives "ok" for any successful read, whatever the value. The text must be well-formed JSON, since
// parse() throws otherwise.
template <class T> std::string error_of(const char* text) {
    auto result = read<T>(Value::parse(text));
    return result ? std::string("ok") : result.error().text;
}

TEST(JsonRead, IntegersAreStrict) {
    // The inputs sit on the edges: 4294967295 is the last u32 and 4294967296 the first beyond it.
    // 18446744073709551616 is one past the u64 maximum, so the parser holds it as floating point
    // and the complaint is about the type.
    struct Case {
        const char* input;
        std::string u32;
        std::string u8;
    } cases[] = {
        {"5", "ok", "ok"},
        {"4294967295", "ok", "invalid value: integer `4294967295`, expected u8"},
        {"4294967296", "invalid value: integer `4294967296`, expected u32",
         "invalid value: integer `4294967296`, expected u8"},
        {"-1", "invalid value: integer `-1`, expected u32",
         "invalid value: integer `-1`, expected u8"},
        {"300", "ok", "invalid value: integer `300`, expected u8"},
        {"2.5", "invalid type: floating point `2.5`, expected u32",
         "invalid type: floating point `2.5`, expected u8"},
        {"1e2", "invalid type: floating point `100.0`, expected u32",
         "invalid type: floating point `100.0`, expected u8"},
        {"18446744073709551616",
         "invalid type: floating point `18446744073709551616.0`, expected u32",
         "invalid type: floating point `18446744073709551616.0`, expected u8"},
        {"\"10\"", "invalid type: string \"10\", expected u32",
         "invalid type: string \"10\", expected u8"},
        {"true", "invalid type: boolean `true`, expected u32",
         "invalid type: boolean `true`, expected u8"},
        {"null", "invalid type: null, expected u32", "invalid type: null, expected u8"},
        {"[]", "invalid type: sequence, expected u32", "invalid type: sequence, expected u8"},
        {"{}", "invalid type: map, expected u32", "invalid type: map, expected u8"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(error_of<std::uint32_t>(c.input), c.u32);
        EXPECT_EQ(error_of<std::uint8_t>(c.input), c.u8);
    }
}

TEST(JsonRead, WideAndSignedIntegers) {
    // The largest u64 would be lost on a way through a signed integer or a double.
    EXPECT_EQ(read<std::uint64_t>(Value::parse("18446744073709551615")).value(),
              18446744073709551615ull);
    // Written as a subtraction because 2147483648 does not fit a 32-bit int before the minus sign
    // applies.
    EXPECT_EQ(read<std::int32_t>(Value::parse("-2147483648")).value(), -2147483647 - 1);
    EXPECT_EQ(error_of<std::int32_t>("2147483648"),
              "invalid value: integer `2147483648`, expected i32");
}

TEST(JsonRead, TextsFlagsNumbersAndLists) {
    EXPECT_EQ(error_of<std::string>("5"), "invalid type: integer `5`, expected a string");
    EXPECT_EQ(error_of<std::string>("\"\""), "ok");
    EXPECT_EQ(error_of<bool>("\"true\""), "invalid type: string \"true\", expected a boolean");
    EXPECT_EQ(error_of<bool>("1"), "invalid type: integer `1`, expected a boolean");
    EXPECT_EQ(error_of<double>("\"1\""), "invalid type: string \"1\", expected f64");
    EXPECT_EQ(read<double>(Value::parse("3")).value(), 3.0);
    EXPECT_EQ(read<float>(Value::parse("1e300")).value(), std::numeric_limits<float>::infinity());
    // The message of the first bad element comes out unchanged, without its position.
    EXPECT_EQ(error_of<std::vector<std::uint32_t>>("[1,\"2\"]"),
              "invalid type: string \"2\", expected u32");
    // Null does not stand for an empty list, though it does stand for an empty optional below.
    EXPECT_EQ(error_of<std::vector<std::uint32_t>>("null"),
              "invalid type: null, expected a sequence");
    EXPECT_EQ(error_of<std::optional<std::uint32_t>>("null"), "ok");
    // An optional excuses only null; any other value must pass the inner reader.
    EXPECT_EQ(error_of<std::optional<std::uint32_t>>("-1"),
              "invalid value: integer `-1`, expected u32");
    EXPECT_EQ(error_of<std::string>("\"a\\\"b\\n\""), "ok");
    EXPECT_EQ(describe(Value::parse("\"a\\\"b\\n\\u0001\"")), "string \"a\\\"b\\n\\u{1}\"");
}

} // namespace
} // namespace lumisong::json
