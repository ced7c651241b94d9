#include "art/art_image.h"

#include <array>

namespace lumisong {

namespace {

bool at(std::string_view bytes, std::size_t offset, std::string_view expected) {
    return bytes.size() >= offset + expected.size() &&
           bytes.substr(offset, expected.size()) == expected;
}

// ISO base media files (AVIF, HEIF) open with a "ftyp" box naming their brand.
bool iso_image(std::string_view bytes) {
    static constexpr std::array<std::string_view, 9> brands = {
        "avif", "avis", "heic", "heix", "hevc", "heim", "heis", "mif1", "msf1"};
    if (!at(bytes, 4, "ftyp") || bytes.size() < 12)
        return false;
    for (auto brand : brands)
        if (bytes.substr(8, 4) == brand)
            return true;
    return false;
}

} // namespace

bool looks_like_image(std::string_view bytes) {
    using namespace std::string_view_literals;
    if (at(bytes, 0, "\x89PNG\r\n\x1a\n"sv))
        return true;
    if (at(bytes, 0, "\xff\xd8\xff"sv))
        return true;
    if (at(bytes, 0, "GIF87a") || at(bytes, 0, "GIF89a"))
        return true;
    if (at(bytes, 0, "RIFF") && at(bytes, 8, "WEBP"))
        return true;
    // "BM" alone is too common a start of text; its reserved words are zero.
    if (at(bytes, 0, "BM") && bytes.size() >= 26 && at(bytes, 6, "\0\0\0\0"sv))
        return true;
    if (at(bytes, 0, "\xff\x0a"sv) || at(bytes, 0, "\0\0\0\x0cJXL \r\n\x87\n"sv))
        return true;
    return iso_image(bytes);
}

} // namespace lumisong
