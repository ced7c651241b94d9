/*
 * Pins how the JSON bodies of the public lyrics services turn into records, and how a record turns
 * into structured lyrics. Bodies are string literals and no request is made, so each case isolates
 * one rule. The decoders keep two outcomes apart: a body that breaks the rules gives no value,
 * while a well-formed one without lyrics gives a value whose texts are unset. The later tests rely
 * on this when they choose among decoded records and convert one.
 */
#include "lyrics/lrclib_response.h"

#include <gtest/gtest.h>

namespace lumisong::lyrics {
namespace {

TEST(LrclibResponse, DecodesOneRecord) {
    // Rows with ok false leave both texts as {}, since they are compared only after a successful
    // decode.
    struct Case {
        const char* name;
        const char* body;
        bool ok;
        std::optional<std::string> synced;
        std::optional<std::string> plain;
    } cases[] = {
        {"both texts, other keys ignored",
         R"({"id":1,"duration":233.0,"instrumental":false,"plainLyrics":"p","syncedLyrics":"[00:01.00]s"})",
         true, "[00:01.00]s", "p"},
        {"null and absent", R"({"syncedLyrics":null})", true, std::nullopt, std::nullopt},
        {"white space around", " \n{\"plainLyrics\":\"p\"}\t", true, std::nullopt, "p"},
        {"a number where text belongs", R"({"syncedLyrics":5})", false, {}, {}},
        {"a key twice", R"({"plainLyrics":"a","plainLyrics":"b"})", false, {}, {}},
        {"an unknown key twice", R"({"id":1,"id":2})", false, {}, {}},
        {"trailing bytes", R"({"plainLyrics":"p"} x)", false, {}, {}},
        {"two values", R"({} {})", false, {}, {}},
        {"null body", "null", false, {}, {}},
        {"an array", R"(["a","b"])", false, {}, {}},
        {"not JSON", "<html>", false, {}, {}},
        {"empty body", "", false, {}, {}},
        {"number beyond double", R"({"id":1e999})", false, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto record = decode_lrclib_record(c.body);
        // Must be an ASSERT: going on after a failed decode would dereference an empty optional
        // below.
        ASSERT_EQ(record.has_value(), c.ok);
        if (c.ok) {
            EXPECT_EQ(record->synced_lyrics, c.synced);
            EXPECT_EQ(record->plain_lyrics, c.plain);
        }
    }
}

TEST(LrclibResponse, SearchChoosesSyncedTextAcrossRecords) {
    // The blank synced text of the first record must not win, nor may its usable plain text; of
    // the two real synced texts the earlier one is taken.
    auto records = decode_lrclib_records(R"([
        {"syncedLyrics":"  ","plainLyrics":"first plain"},
        {"syncedLyrics":"[00:01.00]second","plainLyrics":"second plain"},
        {"syncedLyrics":"[00:02.00]third"}])");
    ASSERT_TRUE(records.has_value());
    auto chosen = choose_search_record(std::move(*records));
    ASSERT_TRUE(chosen.has_value());
    EXPECT_EQ(chosen->synced_lyrics, "[00:01.00]second");

    // With no synced text anywhere, the first plain text that is not blank wins: " " is passed
    // over and "p" comes before "q".
    auto plain_only =
        decode_lrclib_records(R"([{"plainLyrics":" "},{"plainLyrics":"p"},{"plainLyrics":"q"}])");
    ASSERT_TRUE(plain_only.has_value());
    EXPECT_EQ(choose_search_record(std::move(*plain_only))->plain_lyrics, "p");

    // The escape decodes to a no-break space, which counts as blank, so the list is valid but
    // offers nothing to choose.
    auto blank = decode_lrclib_records(
        R"([{"syncedLyrics":null,"plainLyrics":null},{"plainLyrics":"\u00a0"}])");
    ASSERT_TRUE(blank.has_value());
    EXPECT_FALSE(choose_search_record(std::move(*blank)).has_value());

    EXPECT_FALSE(decode_lrclib_records("{}").has_value());
    EXPECT_FALSE(decode_lrclib_records(R"([{"plainLyrics":1}])").has_value());
    // One record with a repeated key spoils the whole list, even though the record before it is
    // fine.
    EXPECT_FALSE(
        decode_lrclib_records(R"([{"plainLyrics":"a"},{"plainLyrics":"a","plainLyrics":"b"}])")
            .has_value());
    EXPECT_TRUE(decode_lrclib_records("[]").has_value());
}

TEST(LrclibResponse, ToStructured) {
    using List = std::vector<StructuredLyrics>;
    // Synced comes before plain in the result. "[00:01.00]" becomes 1000 milliseconds, and plain
    // lines carry no start.
    struct Case {
        const char* name;
        LrclibResponse record;
        std::optional<List> expected;
    } cases[] = {
        {"both", {"[00:01.00]a", "a"}, List{{true, {{1000, "a"}}}, {false, {{std::nullopt, "a"}}}}},
        {"blank synced", {"  ", "a"}, List{{false, {{std::nullopt, "a"}}}}},
        {"neither", {std::nullopt, std::nullopt}, std::nullopt},
        {"both blank", {"\n", "\xE2\x80\x80"}, std::nullopt},
        {"metadata only still counts", {"[ar:x]", std::nullopt}, List{{true, {}}}},
        {"metadata and plain",
         {"[ar:x]\n[ti:y]", "p"},
         List{{true, {}}, {false, {{std::nullopt, "p"}}}}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(lrclib_to_structured(c.record), c.expected);
    }
}

TEST(LrclibResponse, ATextPastItsBudgetSpoilsTheRecord) {
    std::string tags;
    for (int i = 0; i < 1000; ++i)
        tags += "[00:01]";
    // A copy of the 100,000 characters for each of the 1000 tags would come to 100,000,000.
    std::string many_tags = tags + std::string(100'000, 'x');
    std::string short_lines;
    for (int i = 0; i < 100'000; ++i)
        short_lines += "a\n";
    // The other text is small and valid here, yet the whole record is refused.
    EXPECT_FALSE(lrclib_to_structured({many_tags, "plain"}).has_value());
    EXPECT_FALSE(lrclib_to_structured({"[00:01]a", short_lines}).has_value());
    // The same shapes at a small size pass, so the refusals above come from size alone.
    EXPECT_TRUE(lrclib_to_structured({"[00:01]a", "plain"}).has_value());
}

TEST(SecondLyricsResponse, Decodes) {
    EXPECT_EQ(decode_second_response(R"({"lyrics":"a\nb"})")->lyrics, "a\nb");
    EXPECT_EQ(decode_second_response(R"({"lyrics":null})")->lyrics, std::nullopt);
    // An object without the "lyrics" key still decodes; the text is just unset.
    EXPECT_EQ(decode_second_response(R"({"error":"No lyrics found"})")->lyrics, std::nullopt);
    EXPECT_FALSE(decode_second_response(R"({"lyrics":["a"]})").has_value());
    EXPECT_FALSE(decode_second_response(R"({"lyrics":"a","lyrics":"b"})").has_value());
    EXPECT_FALSE(decode_second_response(R"("a")").has_value());
}

} // namespace
} // namespace lumisong::lyrics
