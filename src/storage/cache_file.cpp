/*
 * Judges cache files by plain values alone, without touching the disk: whether a time is recent
 * enough, and whether a name has the exact shape of a temporary file's name, which it then takes
 * apart.
 */
#include "storage/cache_file.h"

#include <algorithm>
#include <charconv>

namespace lumisong::platform {

bool cache_file_is_fresh(std::chrono::system_clock::time_point modified,
                         std::chrono::system_clock::time_point now, std::chrono::seconds max_age) {
    // Must come first: a negative age would pass the comparison below.
    if (modified > now)
        return false;
    return std::chrono::duration_cast<std::chrono::seconds>(now - modified) <= max_age;
}

std::optional<CachePartName> cache_part_name(std::string_view name) {
    constexpr std::string_view mark = ".part-";
    // The last mark counts, as a target may contain one itself: "a.part-1.part-2-3" gives
    // "a.part-1" and pid 2.
    auto at = name.rfind(mark);
    if (at == std::string_view::npos || at == 0)
        return std::nullopt;
    std::string_view rest = name.substr(at + mark.size());
    auto dash = rest.find('-');
    if (dash == std::string_view::npos)
        return std::nullopt;
    auto digits = [](std::string_view text) {
        return !text.empty() &&
               std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    std::string_view pid_text = rest.substr(0, dash);
    if (!digits(pid_text) || !digits(rest.substr(dash + 1)))
        return std::nullopt;
    long pid = 0;
    auto [end, error] = std::from_chars(pid_text.data(), pid_text.data() + pid_text.size(), pid);
    if (error != std::errc() || end != pid_text.data() + pid_text.size() || pid <= 0)
        return std::nullopt;
    // The target views the caller's characters, so they must outlive it.
    return CachePartName{name.substr(0, at), pid};
}

} // namespace lumisong::platform
