/*
 * Exercises the LRC and plain text parsers on single lines, whole texts, blank texts and texts
 * past the memory budget. The LRC tables run through timed(), which flattens a parse result into
 * start and value pairs that can be compared at once. The budget tests build large inputs and
 * measure heap growth, to see that a result past its budget is turned down before its lines are
 * copied.
 */
#include "lyrics/lrc_parser.h"
#include "support/heap_peak.h"

#include <gtest/gtest.h>

namespace lumisong::lyrics {
namespace {

// A LyricLine whose start is not optional, which keeps the tables short. The defaulted comparison
// lets EXPECT_EQ compare whole vectors.
struct Timed {
    std::uint64_t start;
    std::string value;
    bool operator==(const Timed&) const = default;
};

// A nullopt from parse_lrc fails the test but carries on with an empty list. A line without a
// start fails too and is recorded as 0.
std::vector<Timed> timed(std::string_view text) {
    std::vector<Timed> out;
    auto lines = parse_lrc(text);
    EXPECT_TRUE(lines.has_value());
    // value_or returns a new vector, which the range-for keeps alive for the whole loop.
    for (const auto& line : lines.value_or(std::vector<LyricLine>{})) {
        EXPECT_TRUE(line.start.has_value());
        out.push_back(Timed{line.start.value_or(0), line.value});
    }
    return out;
}

using Lines = std::vector<Timed>;

TEST(LrcParser, OneLineCases) {
    // A dropped line is not a failed parse: parse_lrc still returns a list, only an empty one.
    const Lines dropped{};
    // Starts are minutes * 60000 plus the truncated milliseconds, so "01:02.5" is 60000 + 2500 =
    // 62500. The minutes 307445734561826 fit 64 bits themselves but not once multiplied, while
    // 18446744073709551616 does not fit at all. Where a bad tag stands next to good ones, the
    // whole line is expected to go.
    struct Case {
        const char* name;
        std::string input;
        Lines expected;
    } cases[] = {
        {"truncated, not rounded", "[00:02.01]x", {{2009, "x"}}},
        {"minutes", "[01:02.5]x", {{62500, "x"}}},
        {"one-digit minutes, whole seconds", "[1:00]x", {{60000, "x"}}},
        {"plus on minutes", "[+1:00.5]x", {{60500, "x"}}},
        {"plus on seconds", "[00:+5]x", {{5000, "x"}}},
        {"just below a minute", "[00:59.999]x", {{59999, "x"}}},
        {"1000.999... truncated", "[00:01.001]x", {{1000, "x"}}},
        {"exponent", "[00:1e1]x", {{10000, "x"}}},
        {"upper-case exponent", "[00:1E1]x", {{10000, "x"}}},
        {"signed exponent", "[00:25e-1]x", {{2500, "x"}}},
        {"fraction only", "[00:.5]x", {{500, "x"}}},
        {"point without fraction", "[00:5.]x", {{5000, "x"}}},
        {"tiny exponent underflows to zero", "[00:1e-400]x", {{0, "x"}}},
        {"point alone", "[00:.]x", dropped},
        {"exponent without digits", "[00:1e]x", dropped},
        {"exponent without mantissa", "[00:e5]x", dropped},
        {"hexadecimal", "[00:0x10]x", dropped},
        {"nan with payload", "[00:nan(1)]x", dropped},
        {"digit separator", "[00:1_0]x", dropped},
        {"sixty seconds", "[00:60.00]x", dropped},
        {"infinity", "[00:inf]x", dropped},
        {"Infinity", "[00:Infinity]x", dropped},
        {"a hundred seconds", "[00:1e2]x", dropped},
        {"huge exponent", "[00:1e400]x", dropped},
        {"rounds up to sixty", "[00:59.9999999999999999]x", dropped},
        {"negative seconds", "[00:-5]x", {{0, "x"}}},
        {"nan", "[00:nan]x", {{0, "x"}}},
        {"NaN", "[00:NaN]x", {{0, "x"}}},
        {"negative infinity", "[00:-inf]x", {{0, "x"}}},
        {"negative minutes", "[-1:00.00]x", dropped},
        {"negative zero minutes", "[-0:01]x", dropped},
        {"no minutes", "[:12]x", dropped},
        {"letter minutes", "[a:12]x", dropped},
        {"blank before minutes", "[ 00:12.00]x", dropped},
        {"blank before seconds", "[00: 12.00]x", dropped},
        {"blank after seconds", "[00:12.00 ]x", dropped},
        {"second colon", "[00:12:34]x", dropped},
        {"no seconds", "[00:]x", dropped},
        {"no colon", "[0012]x", dropped},
        {"minutes beyond 64 bits", "[18446744073709551616:00]x", dropped},
        {"start beyond 64 bits", "[307445734561826:00]x", dropped},
        {"largest minutes that fit", "[307445734561825:00]x", {{18446744073709500000ULL, "x"}}},
        {"two tags", "[00:12.00][00:15.30]Text", {{12000, "Text"}, {15300, "Text"}}},
        {"blanks between tags", "[00:12.00] [00:13.00]  Text", {{12000, "Text"}, {13000, "Text"}}},
        {"tag alone", "[00:12.00]", {{12000, ""}}},
        {"tag and blanks", "[00:12.00]   ", {{12000, ""}}},
        {"open bracket without close", "[00:12.00][abc", {{12000, "[abc"}}},
        {"open bracket alone", "[00:01.00][", {{1000, "["}}},
        {"close bracket in text", "[00:01.00]]x", {{1000, "]x"}}},
        {"no tag: bracket", "[abc", dropped},
        {"no tag: text", "Text", dropped},
        {"empty line", "", dropped},
        {"blank line", "   ", dropped},
        {"one bad tag drops the line", "[00:12.00][Chorus]", dropped},
        {"brackets in the text", "[00:12.00]Song [live]", {{12000, "Song [live]"}}},
        {"tags only at the start", "[00:01.00]x[00:02.00]", {{1000, "x[00:02.00]"}}},
        {"double open bracket", "[[00:01.00]x", dropped},
        {"artist tag", "[ar:Artist]", dropped},
        {"offset tag, no offset applied", "[offset:+100]\n[00:01.00]x", {{1000, "x"}}},
        {"length tag", "[length:03:20]", dropped},
        {"Unicode white space trimmed", "\xC2\xA0[00:01.00]x\xE3\x80\x80", {{1000, "x"}}},
        {"zero-width space is text", "[00:01.00]\xE2\x80\x8Bx", {{1000, "\xE2\x80\x8Bx"}}},
        // Editors write a byte-order mark before the first tag; it is no text.
        {"byte-order mark before the first tag",
         "\xEF\xBB\xBF[00:01.00]x\n[00:02.00]y",
         {{1000, "x"}, {2000, "y"}}},
        {"byte-order mark after blanks", " \xEF\xBB\xBF [00:01.00]x", {{1000, "x"}}},
        {"byte-order mark inside the text stays",
         "[00:01.00]\xEF\xBB\xBFx",
         {{1000, "\xEF\xBB\xBFx"}}},
    };
    for (const auto& c : cases) {
        // Adds the case name to failures raised in this round, including those inside timed().
        SCOPED_TRACE(c.name);
        EXPECT_EQ(timed(c.input), c.expected);
    }
}

TEST(LrcParser, WholeTexts) {
    // In the case across tags and lines, the first line yields 10000 and then 5000 for "a", the
    // second 5000 for "b"; sorting puts "a" first at 5000 because it came first in the text. In
    // the last case the blank after a tag is trimmed, and the empty line is kept as an end marker:
    // 3 * 60000 + 25720 = 205720.
    struct Case {
        const char* name;
        std::string input;
        Lines expected;
    } cases[] = {
        {"sorted by start", "[00:20.00]b\n[00:10.00]a", {{10000, "a"}, {20000, "b"}}},
        {"equal starts keep their order", "[00:05.00]a\n[00:05.00]b", {{5000, "a"}, {5000, "b"}}},
        {"stable across tags and lines",
         "[00:10.00][00:05.00]a\n[00:05.00]b",
         {{5000, "a"}, {5000, "b"}, {10000, "a"}}},
        {"CRLF line ends", "[00:01.00]a\r\n[00:02.00]b\r\n", {{1000, "a"}, {2000, "b"}}},
        {"metadata only", "[ar:x]\n[ti:y]", {}},
        {"lone carriage returns make one line",
         "[00:01.00]a\r[00:02.00]b",
         {{1000, "a\r[00:02.00]b"}}},
        {"LRCLIB style: blank after tag, empty end marker",
         "[00:17.12] I feel your breath\n[00:49.72] \n[03:25.72] ",
         {{17120, "I feel your breath"}, {49720, ""}, {205720, ""}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(timed(c.input), c.expected);
    }
}

TEST(PlainLines, CutExactly) {
    // A feed ends a line rather than separating two, so "A\n\n" is two lines and an empty text
    // none. A carriage return is removed only directly before a feed; elsewhere it stays in the
    // text.
    struct Case {
        const char* name;
        std::string input;
        std::vector<std::string> expected;
    } cases[] = {
        {"empty lines kept, final feed opens none", "\nA\n\nB\n", {"", "A", "", "B"}},
        {"CRLF", "A\r\nB", {"A", "B"}},
        {"lone CR is text", "A\rB", {"A\rB"}},
        {"CR at the end stays", "A\r", {"A\r"}},
        {"trailing empty line", "A\n\n", {"A", ""}},
        {"nothing trimmed", "  A  ", {"  A  "}},
        {"empty text", "", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> got;
        auto lines = plain_lines(c.input);
        // Stops the test here, as the loop below dereferences the optional.
        ASSERT_TRUE(lines.has_value());
        for (const auto& line : *lines) {
            EXPECT_FALSE(line.start.has_value());
            got.push_back(line.value);
        }
        EXPECT_EQ(got, c.expected);
    }
}

TEST(PlainToStructured, BlankTextsGiveNothing) {
    // Unicode white space counts as blank just as ASCII white space does.
    for (std::string blank : {"", " \t\n ", "\xC2\xA0", "\xE2\x80\xA8\xE3\x80\x80"}) {
        SCOPED_TRACE(blank);
        EXPECT_FALSE(plain_to_structured(blank).has_value());
    }
    // A zero-width space is not white space to is_blank, so it makes a text of one line.
    auto zero_width = plain_to_structured("\xE2\x80\x8B");
    ASSERT_TRUE(zero_width.has_value());
    EXPECT_EQ(*zero_width,
              (std::vector<StructuredLyrics>{{false, {{std::nullopt, "\xE2\x80\x8B"}}}}));

    // Once a text is not blank nothing is trimmed, so the empty first line stays, while the final
    // feed opens no further line.
    auto text = plain_to_structured("\nA\n");
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(*text,
              (std::vector<StructuredLyrics>{{false, {{std::nullopt, ""}, {std::nullopt, "A"}}}}));
}

// One line of many time tags before a long text: each tag would copy the text.
std::string many_tags_then(std::size_t tags, std::size_t text_size) {
    std::string text;
    // Each tag is 7 bytes long and asks for one more copy of the text that follows.
    for (std::size_t i = 0; i < tags; ++i)
        text += "[00:01]";
    return text + std::string(text_size, 'x') + "\n";
}

TEST(LyricLinesBudget, TextsPastItGiveNothingAndCostLittle) {
    // The second case is 20,000 * 7 + 1,000 + 1 = 141,001 bytes, which allows about 2.3 MB, while
    // its copies alone would take 20 MB.
    struct Case {
        const char* name;
        std::string text;
        // Selects the parser: true for parse_lrc, false for plain_lines.
        bool lrc;
    } cases[] = {
        {"a thousand tags before 100 kB", many_tags_then(1000, 100'000), true},
        {"twenty thousand tags before 1 kB", many_tags_then(20'000, 1'000), true},
        {"a one-byte line per two bytes",
         [] {
             // 200,000 bytes allow about 3.27 MB, or some 32 bytes for each of the 100,000 lines,
             // less than a line costs.
             std::string text;
             for (int i = 0; i < 100'000; ++i)
                 text += "a\n";
             return text;
         }(),
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<std::vector<LyricLine>> lines;
        // The text was built beforehand, so the measured lambda holds just the parser call and the
        // storing of its result.
        std::size_t peak = testing::peak_heap_growth(
            [&] { lines = c.lrc ? parse_lrc(c.text) : plain_lines(c.text); });
        EXPECT_FALSE(lines.has_value());
        // plain_to_structured must pass on the nullopt it gets from plain_lines.
        if (!c.lrc) {
            EXPECT_FALSE(plain_to_structured(c.text).has_value());
        }
        // The lines vector grows by doubling: twice the budget at most.
        EXPECT_LE(peak, 2 * lyric_lines_budget(c.text.size()));
    }
}

TEST(LyricLinesBudget, OrdinaryTextsAreFarWithin) {
    std::string chorus = "[00:10.00][01:10.00][02:10.00][03:10.00]" + std::string(60, 'c') + "\n";
    std::string lrc;
    // Each round adds a verse with one tag and a chorus with four, so 50 rounds give 50 * 5 = 250
    // lines. The remainder keeps the verse seconds between 10 and 49, below the limit of 60.
    for (int i = 0; i < 50; ++i)
        lrc += "[00:" + std::to_string(10 + i % 40) + ".00]" + std::string(40, 'v') + "\n" + chorus;
    auto lines = parse_lrc(lrc);
    ASSERT_TRUE(lines.has_value());
    EXPECT_EQ(lines->size(), 250u);
    // Four times the text is a much tighter bound than the sixteen times the budget allows.
    EXPECT_LE(lyric_lines_bytes(*lines), 4 * lrc.size());

    // One character per line, as some CJK lyrics are written.
    std::string narrow;
    // Three bytes and a feed make 4 bytes a line, so the budget comes to about 64 bytes per line,
    // twice what the one-byte lines above get.
    for (int i = 0; i < 100'000; ++i)
        narrow += "\xE6\xAD\x8C\n";
    auto plain = plain_lines(narrow);
    ASSERT_TRUE(plain.has_value());
    EXPECT_EQ(plain->size(), 100'000u);
}

} // namespace
} // namespace lumisong::lyrics
