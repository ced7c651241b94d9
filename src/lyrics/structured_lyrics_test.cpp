/*
 * Pins the exact text lyrics_to_json produces and what the LyricsList reader accepts, refuses and
 * fills in by default. The reading test is a table: a payload goes through the JSON parser and the
 * reader, and the outcome is compared with a list of records or with a decode error.
 */
#include "lyrics/structured_lyrics.h"

#include <gtest/gtest.h>

namespace lumisong {
namespace {

TEST(StructuredLyrics, WritesKeysInOrder) {
    // Between them the records cover text that needs escaping, a start of 0 beside an absent one,
    // an empty value and a record without lines.
    std::vector<StructuredLyrics> lyrics{
        {true, {{1000, "a \"quoted\"\n"}, {0, ""}}},
        {false, {{std::nullopt, "plain"}}},
        {false, {}},
    };
    EXPECT_EQ(lyrics_to_json(lyrics),
              "[{\"synced\":true,\"line\":[{\"start\":1000,\"value\":\"a \\\"quoted\\\"\\n\"},"
              "{\"start\":0,\"value\":\"\"}]},"
              "{\"synced\":false,\"line\":[{\"start\":null,\"value\":\"plain\"}]},"
              "{\"synced\":false,\"line\":[]}]");
    // No records still give a valid JSON array, not empty text.
    EXPECT_EQ(lyrics_to_json({}), "[]");
}

TEST(StructuredLyrics, ReadsServerPayloads) {
    using List = std::vector<StructuredLyrics>;
    // In the array forms the outermost brackets are the LyricsList and the next ones its list of
    // records: [[[false]]] is one list holding one record with synced false and no lines.
    struct Case {
        const char* name;
        const char* payload;
        std::optional<List> expected; // nullopt: a decode error
    } cases[] = {
        {"full record, unknown keys ignored, no offset applied",
         R"({"structuredLyrics":[{"lang":"eng","offset":-100,"synced":true,"line":[{"start":500,"value":"a"}]}]})",
         List{{true, {{500, "a"}}}}},
        {"absent list", R"({})", List{}},
        {"absent synced and line", R"({"structuredLyrics":[{}]})", List{{false, {}}}},
        {"start null or absent",
         R"({"structuredLyrics":[{"line":[{"start":null,"value":"a"},{"value":"b"}]}]})",
         List{{false, {{std::nullopt, "a"}, {std::nullopt, "b"}}}}},
        {"largest start",
         R"({"structuredLyrics":[{"line":[{"start":18446744073709551615,"value":""}]}]})",
         List{{false, {{18446744073709551615ULL, ""}}}}},
        {"array forms", R"([[[true,[[1000,"a"],[null,"b"]]],[false]]])",
         List{{true, {{1000, "a"}, {std::nullopt, "b"}}}, {false, {}}}},
        {"empty array forms", R"([[[]]])", List{{false, {}}}},
        {"line without value", R"({"structuredLyrics":[{"line":[{"start":1}]}]})", std::nullopt},
        {"fractional start", R"({"structuredLyrics":[{"line":[{"start":1.5,"value":"a"}]}]})",
         std::nullopt},
        {"negative start", R"({"structuredLyrics":[{"line":[{"start":-1,"value":"a"}]}]})",
         std::nullopt},
        {"float-token start", R"({"structuredLyrics":[{"line":[{"start":1.0,"value":"a"}]}]})",
         std::nullopt},
        {"exponent start", R"({"structuredLyrics":[{"line":[{"start":1e3,"value":"a"}]}]})",
         std::nullopt},
        {"start beyond 64 bits",
         R"({"structuredLyrics":[{"line":[{"start":18446744073709551616,"value":""}]}]})",
         std::nullopt},
        {"synced null", R"({"structuredLyrics":[{"synced":null}]})", std::nullopt},
        {"line null", R"({"structuredLyrics":[{"line":null}]})", std::nullopt},
        {"list null", R"({"structuredLyrics":null})", std::nullopt},
        {"value not a string", R"({"structuredLyrics":[{"line":[{"value":5}]}]})", std::nullopt},
        {"line array too short", R"([[[true,[[1000]]]]])", std::nullopt},
        {"line array too long", R"([[[true,[[1000,"a",1]]]]])", std::nullopt},
        {"record neither object nor array", R"({"structuredLyrics":["x"]})", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Value::parse throws on malformed text, so a payload here must be well-formed JSON; a
        // nullopt case tests the reader's refusal, not the parser's.
        auto read = json::read<LyricsList>(json::Value::parse(c.payload));
        if (!c.expected) {
            EXPECT_FALSE(read.has_value());
            continue;
        }
        // ASSERT leaves the whole test on failure, which keeps the next line from using a result
        // that holds no value; the cases after it are then not run.
        ASSERT_TRUE(read.has_value()) << read.error().text;
        EXPECT_EQ(read->structured_lyrics, *c.expected);
    }
}

} // namespace
} // namespace lumisong
