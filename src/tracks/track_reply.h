#pragma once

// Whether a reply of the server's stream endpoint carries a track. Servers
// answer errors (an unknown id, a failed transcode, a refused user) with a
// Subsonic error envelope and HTTP 200, and a proxy or captive portal with an
// HTML page; such a reply must fail its buffer and never be cached, or the
// song would be unplayable until the copy goes stale.
//
// The rule: the Content-Type is audio/*, application/octet-stream or absent,
// and the first byte after an optional UTF-8 byte-order mark and ASCII white
// space is not "{" or "[" (JSON) nor "<" (HTML or XML). No audio container
// begins with one of those. An empty body is not a track either.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace lumisong {

// True for audio/*, application/octet-stream (any case, parameters ignored)
// and for no type at all.
bool track_content_type(std::string_view content_type);

// True for application/json, text/json and */*+json: a reply worth reading
// for the server's own error message.
bool json_content_type(std::string_view content_type);

// A server's text for a line the listener or a diagnostic shows: printable
// ASCII only (anything else reads "?"), at most `limit` characters.
std::string printable(std::string_view text, std::size_t limit);

// The media type for a diagnostic line: lower case, without parameters,
// printable ASCII only, at most 64 characters.
std::string shown_media_type(std::string_view content_type);

enum class BodyStart {
    Unknown, // only a byte-order mark and white space so far (or nothing)
    Audio,
    Json,
    Markup, // HTML or XML
};

// What the first bytes of a body say.
BodyStart body_start(std::span<const std::uint8_t> first_bytes);

// Why a JSON body is not a track: "server error: " and the message of a
// Subsonic error envelope, else "reply is not audio: JSON body". Single line,
// at most a few hundred characters.
std::string json_reply_reason(std::string_view body);

} // namespace lumisong
