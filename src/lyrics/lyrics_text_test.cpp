/*
 * Checks which characters count as white space, at both ends of a text and in blank texts.
 */
#include "lyrics/lyrics_text.h"

#include <gtest/gtest.h>

namespace lumisong::lyrics {
namespace {

TEST(LyricsText, TrimsTheUnicodeWhiteSpaceSetOnly) {
    // Every White_Space character, around a text.
    std::string all = "\t\n\v\f\r \xC2\x85\xC2\xA0\xE1\x9A\x80";
    // Appends U+2000 to U+200A, which differ only in their last byte.
    for (int c = 0x80; c <= 0x8A; ++c)
        all += std::string("\xE2\x80") + static_cast<char>(c);
    all += "\xE2\x80\xA8\xE2\x80\xA9\xE2\x80\xAF\xE2\x81\x9F\xE3\x80\x80";
    // The blank between x and y stays, as only the ends are trimmed.
    EXPECT_EQ(trim_white_space(all + "x y" + all), "x y");
    EXPECT_TRUE(is_blank(all));

    // Invisible characters that are not White_Space must not make a text blank.
    struct Case {
        const char* name;
        std::string text;
        bool blank;
    } cases[] = {
        {"byte-order mark", "\xEF\xBB\xBF", false},
        {"zero-width space", "\xE2\x80\x8B", false},
        {"word joiner", "\xE2\x81\xA0", false},
        {"empty", "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(is_blank(c.text), c.blank);
    }
    EXPECT_EQ(trim_start_white_space(" a "), "a ");
    EXPECT_EQ(trim_end_white_space(" a "), " a");
}

} // namespace
} // namespace lumisong::lyrics
