#pragma once

#include <string_view>

namespace lumisong {

// Whether bytes are an image the web view can draw, by their leading bytes:
// PNG, JPEG, GIF, WebP, BMP, AVIF or HEIF, or JPEG XL. A Subsonic error
// envelope, an HTML page, any other text and an empty body are not, so they
// are never stored or served as a cover.
bool looks_like_image(std::string_view bytes);

} // namespace lumisong
