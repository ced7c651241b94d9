/*
 * Turns the address of an art request into a cover id and a size. read_art_request has the address
 * cut into views of its path and query, strips the leading slashes from the path and parses the
 * size from the query. The id comes out unchecked, so it has to pass valid_cover_id before it
 * names a file.
 */
#include "art/art_request.h"

#include <limits>

namespace lumisong {

namespace {

// Both are views into the address given to split_uri and last no longer than its text.
struct UriParts {
    std::string_view path;
    std::string_view query;
};

UriParts split_uri(std::string_view uri) {
    if (auto hash = uri.find('#'); hash != std::string_view::npos)
        uri = uri.substr(0, hash);
    // A scheme is letters and the like up to a ":" that comes before any
    // "/", "?"; without one the text is already path and query.
    auto colon = uri.find(':');
    // Without a slash or question mark the search gives npos, so the colon in "art:al-12" counts
    // as a scheme's, while the one in "/a:b" stays in the path.
    if (colon != std::string_view::npos && colon < uri.find_first_of("/?")) {
        uri.remove_prefix(colon + 1);
        if (uri.starts_with("//")) {
            uri.remove_prefix(2);
            uri.remove_prefix(std::min(uri.find_first_of("/?"), uri.size()));
        }
    }
    UriParts parts;
    auto question = uri.find('?');
    parts.path = uri.substr(0, question);
    if (question != std::string_view::npos)
        parts.query = uri.substr(question + 1);
    return parts;
}

} // namespace

std::uint32_t cover_size_from_query(std::string_view query) {
    if (!query.starts_with("size="))
        return default_cover_size;
    std::string_view number = query.substr(5);
    if (number.starts_with('+'))
        number.remove_prefix(1);
    if (number.empty())
        return default_cover_size;
    std::uint64_t value = 0;
    for (char c : number) {
        if (c < '0' || c > '9')
            return default_cover_size;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        // Checked after each digit, so value is at most 4294967295 before the next multiplication
        // and the 64-bit sum cannot overflow, however long the number is.
        if (value > std::numeric_limits<std::uint32_t>::max())
            return default_cover_size;
    }
    return static_cast<std::uint32_t>(value);
}

bool valid_cover_id(std::string_view id) {
    if (id.empty())
        return false;
    for (char c : id) {
        bool allowed = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '_';
        if (!allowed)
            return false;
    }
    return true;
}

ArtRequest read_art_request(std::string_view uri) {
    auto parts = split_uri(uri);
    std::string_view id = parts.path;
    while (id.starts_with('/'))
        id.remove_prefix(1);
    return ArtRequest{std::string(id), cover_size_from_query(parts.query)};
}

} // namespace lumisong
