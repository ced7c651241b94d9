/*
 * Judges a reply by its Content-Type and by its first bytes, and turns server text into something
 * fit to show. Both type checks go through shown_media_type, so they compare a trimmed, lower-case
 * type without parameters. The body check looks at raw bytes and can be repeated as more of them
 * arrive, since it answers Unknown until one decides.
 */
#include "tracks/track_reply.h"

#include "navidrome/subsonic.h"

#include <algorithm>

namespace lumisong {

namespace {

constexpr bool is_space(std::uint8_t c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

constexpr char lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

} // namespace

// A server's text never breaks a line.
std::string printable(std::string_view text, std::size_t limit) {
    std::string out;
    for (char c : text) {
        if (out.size() == limit)
            break;
        out.push_back(c >= 0x20 && c <= 0x7e ? c : '?');
    }
    return out;
}

std::string shown_media_type(std::string_view content_type) {
    auto media = content_type.substr(0, content_type.find(';'));
    while (!media.empty() && is_space(static_cast<std::uint8_t>(media.front())))
        media.remove_prefix(1);
    while (!media.empty() && is_space(static_cast<std::uint8_t>(media.back())))
        media.remove_suffix(1);
    std::string out = printable(media, 64);
    std::transform(out.begin(), out.end(), out.begin(), lower);
    return out;
}

bool track_content_type(std::string_view content_type) {
    std::string media = shown_media_type(content_type);
    return media.empty() || media.starts_with("audio/") || media == "application/octet-stream";
}

bool json_content_type(std::string_view content_type) {
    std::string media = shown_media_type(content_type);
    // The slash is required so that a bare "+json" does not pass as a type.
    return media == "application/json" || media == "text/json" ||
           (media.find('/') != std::string::npos && media.ends_with("+json"));
}

BodyStart body_start(std::span<const std::uint8_t> first_bytes) {
    constexpr std::uint8_t bom[] = {0xef, 0xbb, 0xbf};
    std::size_t i = 0;
    while (i < 3 && i < first_bytes.size() && first_bytes[i] == bom[i])
        ++i;
    // "\xef\xbb" alone stops with i at 2, the size: the next byte may still complete the mark.
    if (i < 3 && i == first_bytes.size() && i > 0)
        return BodyStart::Unknown; // a mark cut by the end of what came so far
    // A partial match is content, not a mark, so reading restarts at the first byte: ef bb 00 is
    // judged by its ef and gives Audio.
    if (i < 3)
        i = 0;
    while (i < first_bytes.size() && is_space(first_bytes[i]))
        ++i;
    if (i == first_bytes.size())
        return BodyStart::Unknown;
    switch (first_bytes[i]) {
    case '{':
    case '[':
        return BodyStart::Json;
    case '<':
        return BodyStart::Markup;
    default:
        return BodyStart::Audio;
    }
}

std::string json_reply_reason(std::string_view body) {
    auto envelope = read_envelope(std::string(body), "");
    // Other errors, such as a body cut off in mid-JSON, get the fixed text below.
    if (!envelope && envelope.error().kind == NavidromeError::Kind::Server)
        return printable(envelope.error().text(), 300);
    return "reply is not audio: JSON body";
}

} // namespace lumisong
