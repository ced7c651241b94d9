/*
 * Splits version text into its parts, writes the parts back as text, and ranks two versions. The
 * parser works from the right: it cuts off the build metadata at the first "+", then the
 * pre-release at the first "-", and reads three dotted numbers from what is left. It refuses
 * numeric pre-release identifiers with leading zeros, and the comparison relies on that: it ranks
 * them as strings, so their size is unlimited. A SemanticVersion filled in by hand must keep the
 * same rule.
 */
#include "update/updater_version.h"

#include <algorithm>
#include <charconv>

namespace lumisong::platform {

namespace {

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}
bool is_identifier_char(char c) {
    return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}
// Empty text is no number; std::all_of alone would return true for it.
bool all_digits(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), is_digit);
}

bool parse_number(std::string_view text, std::uint64_t& out) {
    if (!all_digits(text) || (text.size() > 1 && text.front() == '0'))
        return false;
    // A value past 64 bits comes back as an error: 18446744073709551615 passes,
    // 18446744073709551616 does not.
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
    return error == std::errc() && end == text.data() + text.size();
}

// Dot-separated identifiers; numeric ones without leading zeros when `strict`.
bool parse_identifiers(std::string_view text, bool strict, std::vector<std::string>& out) {
    while (true) {
        std::size_t dot = text.find('.');
        std::string_view part = text.substr(0, dot);
        if (part.empty() || !std::all_of(part.begin(), part.end(), is_identifier_char))
            return false;
        // "01" is refused, while "0" and "0a" pass: one is a single digit, the other is not
        // numeric.
        if (strict && all_digits(part) && part.size() > 1 && part.front() == '0')
            return false;
        out.emplace_back(part);
        if (dot == std::string_view::npos)
            return true;
        text.remove_prefix(dot + 1);
    }
}

std::strong_ordering compare_identifier(const std::string& a, const std::string& b) {
    bool a_numeric = all_digits(a), b_numeric = all_digits(b);
    if (a_numeric && b_numeric) {
        // Without leading zeros, the longer number is the larger one.
        if (a.size() != b.size())
            return a.size() <=> b.size();
        // At equal length, character order is numeric order: "12" sorts below "19".
        return a.compare(b) <=> 0;
    }
    if (a_numeric != b_numeric)
        return a_numeric ? std::strong_ordering::less : std::strong_ordering::greater;
    return a.compare(b) <=> 0;
}

} // namespace

std::string SemanticVersion::text() const {
    std::string out =
        std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
    for (std::size_t i = 0; i < pre_release.size(); ++i)
        out += (i == 0 ? "-" : ".") + pre_release[i];
    if (!build.empty())
        out += "+" + build;
    return out;
}

Result<SemanticVersion> parse_semantic_version(std::string_view text) {
    auto invalid = [&] { return fail("invalid semantic version \"" + std::string(text) + "\""); };
    std::string_view rest = text;
    if (rest.starts_with('v'))
        rest.remove_prefix(1);
    SemanticVersion version;
    // Build metadata goes first because it may contain hyphens: in "1.0.0+exp-1" an earlier search
    // for "-" would take "1" as the pre-release.
    std::size_t plus = rest.find('+');
    if (plus != std::string_view::npos) {
        std::vector<std::string> build;
        if (!parse_identifiers(rest.substr(plus + 1), false, build))
            return invalid();
        version.build = std::string(rest.substr(plus + 1));
        rest = rest.substr(0, plus);
    }
    std::size_t dash = rest.find('-');
    if (dash != std::string_view::npos) {
        if (!parse_identifiers(rest.substr(dash + 1), true, version.pre_release))
            return invalid();
        rest = rest.substr(0, dash);
    }
    std::uint64_t* numbers[] = {&version.major, &version.minor, &version.patch};
    for (std::size_t i = 0; i < 3; ++i) {
        std::size_t dot = rest.find('.');
        if ((i < 2) == (dot == std::string_view::npos))
            return invalid();
        if (!parse_number(rest.substr(0, dot), *numbers[i]))
            return invalid();
        rest = dot == std::string_view::npos ? std::string_view{} : rest.substr(dot + 1);
    }
    return version;
}

std::strong_ordering compare_precedence(const SemanticVersion& a, const SemanticVersion& b) {
    if (auto c = a.major <=> b.major; c != 0)
        return c;
    if (auto c = a.minor <=> b.minor; c != 0)
        return c;
    if (auto c = a.patch <=> b.patch; c != 0)
        return c;
    bool a_release = a.pre_release.empty(), b_release = b.pre_release.empty();
    if (a_release || b_release) {
        if (a_release == b_release)
            return std::strong_ordering::equal;
        return a_release ? std::strong_ordering::greater : std::strong_ordering::less;
    }
    std::size_t n = std::min(a.pre_release.size(), b.pre_release.size());
    for (std::size_t i = 0; i < n; ++i)
        if (auto c = compare_identifier(a.pre_release[i], b.pre_release[i]); c != 0)
            return c;
    // The shared identifiers are equal, so the longer list ranks higher: alpha.1 is above alpha.
    return a.pre_release.size() <=> b.pre_release.size();
}

} // namespace lumisong::platform
