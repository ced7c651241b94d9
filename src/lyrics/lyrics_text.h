#pragma once

// Text rules shared by the lyrics formats: Unicode white space (not
// isspace: U+00A0 and U+3000 are white space, U+FEFF and U+200B are not),
// blank texts, and cutting a text into lines. Texts are UTF-8.

#include <cstddef>
#include <string_view>
#include <vector>

namespace lumisong::lyrics {

// The text without Unicode White_Space at its start, its end, or both.
std::string_view trim_white_space(std::string_view text);
std::string_view trim_start_white_space(std::string_view text);
std::string_view trim_end_white_space(std::string_view text);

// Empty once white space is removed at both ends.
bool is_blank(std::string_view text);

// Cut at every line feed; a carriage return directly before a line feed goes
// with it, any other one is ordinary text. A final line feed opens no further
// line, so "" gives no line and "a\n" one. The views point into `text`.
std::vector<std::string_view> split_lines(std::string_view text);

// The lines of split_lines one by one, without a list of them.
template <class F> void for_each_line(std::string_view text, F&& visit) {
    while (!text.empty()) {
        std::size_t feed = text.find('\n');
        std::string_view line = text.substr(0, feed);
        if (feed != std::string_view::npos && line.ends_with('\r'))
            line.remove_suffix(1);
        visit(line);
        if (feed == std::string_view::npos)
            break;
        text.remove_prefix(feed + 1);
    }
}

} // namespace lumisong::lyrics
