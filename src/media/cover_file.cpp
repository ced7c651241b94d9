#include "media/cover_file.h"

#include "art/art_cache.h"
#include "art/art_request.h"
#include "net/url.h"
#include "storage/cache_file.h"

#include <charconv>
#include <cstdint>

namespace lumisong {

namespace {

// The last value of `name` in a form-encoded query.
std::optional<std::string> query_value(std::string_view query, std::string_view name) {
    std::optional<std::string> found;
    while (!query.empty()) {
        auto end = query.find('&');
        std::string_view pair = query.substr(0, end);
        query = end == std::string_view::npos ? std::string_view() : query.substr(end + 1);
        auto equals = pair.find('=');
        // A pair without '=' is a name with an empty value, so "id" alone is found as "" rather
        // than as absent.
        if (net::form_decode(pair.substr(0, equals)) == name)
            found = equals == std::string_view::npos ? std::string()
                                                     : net::form_decode(pair.substr(equals + 1));
    }
    return found;
}

bool ends_with(std::string_view text, std::string_view end) {
    return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

} // namespace

std::string file_url(const std::filesystem::path& path) {
    static const char* hex = "0123456789ABCDEF";
    std::string url = "file://";
    // Bytes are taken as unsigned so that the shift and index below stay within 0 to 15 for
    // non-ASCII ones. A space, 0x20, becomes %20.
    for (unsigned char c : path.native()) {
        bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '_' || c == '.' || c == '~' || c == '/';
        if (keep) {
            url += static_cast<char>(c);
        } else {
            url += '%';
            url += hex[c >> 4];
            url += hex[c & 0xf];
        }
    }
    return url;
}

std::optional<std::string> cached_cover_file_url(std::string_view art_url,
                                                 const std::filesystem::path& art_folder) {
    auto url = net::parse_url(art_url);
    if (!url)
        return std::nullopt;
    std::optional<std::string> id;
    std::optional<std::string> size_text;
    if (url->scheme == "art") {
        // The page's own cover address: art://localhost/<id>?size=<n>.
        if (url->path.size() > 1 && url->path[0] == '/')
            id = url->path.substr(1);
        // The size counts only at the start of the query, and the rest is taken whole:
        // "size=512&x=1" gives "512&x=1", which the number check below refuses.
        if (url->query && url->query->rfind("size=", 0) == 0)
            size_text = url->query->substr(5);
    } else if ((url->scheme == "http" || url->scheme == "https") && url->query &&
               (ends_with(url->path, "/rest/getCoverArt") ||
                ends_with(url->path, "/rest/getCoverArt.view"))) {
        id = query_value(*url->query, "id");
        size_text = query_value(*url->query, "size");
    }
    // Only the ids the art cache stores: anything else could name a path outside it.
    if (!id || !valid_cover_id(*id))
        return std::nullopt;
    std::uint32_t size = default_cover_size;
    if (size_text) {
        // The whole text must be a number that fits 32 bits: "512px" stops early, and an empty
        // text gives an error.
        auto [end, ec] =
            std::from_chars(size_text->data(), size_text->data() + size_text->size(), size);
        if (ec != std::errc() || end != size_text->data() + size_text->size())
            return std::nullopt;
    }
    // An empty file is passed over like a missing one, so the default size still gets its try.
    for (std::uint32_t candidate : {size, default_cover_size}) {
        auto path = art_folder / cover_file_name(*id, candidate);
        if (auto info = platform::cache_file_info(path); info && info->size > 0)
            return file_url(std::filesystem::absolute(path));
    }
    return std::nullopt;
}

} // namespace lumisong
