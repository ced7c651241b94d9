#pragma once

// What a request of the `art` scheme asks for: a cover id and a size, read
// from its address only (method, headers and body are never looked at).

#include <cstdint>
#include <string>
#include <string_view>

namespace lumisong {

inline constexpr std::uint32_t default_cover_size = 300;

struct ArtRequest {
    // The path with every leading "/" removed, exactly as sent: never
    // percent-decoded, so "%2F" stays three characters and fails the check.
    std::string id;
    std::uint32_t size = default_cover_size;
};

// Reads an address such as "art://localhost/al-1?size=64". Also takes the
// path and query alone ("/al-1?size=64"). A fragment is dropped.
ArtRequest read_art_request(std::string_view uri);

// The size of a query (text after "?"): when it begins with "size=" and all
// the rest is an unsigned 32-bit decimal number (one leading "+" and leading
// zeros allowed), that number; else 300. So "size=64&x=1" gives 300.
std::uint32_t cover_size_from_query(std::string_view query);

// Not empty, and only ASCII letters, digits, "-" and "_". Only such an id is
// ever used to name a file.
bool valid_cover_id(std::string_view id);

} // namespace lumisong
