#pragma once

// The least of a WHATWG URL parser that the program needs: absolute URLs,
// normalised as browsers do (scheme and host lower-cased, default port
// dropped, dot segments removed, IDNA and IPv4/IPv6 hosts), with the short
// messages of the URL Standard's failures ("relative URL without a base").
// Text after "scheme:" of a scheme other than the special ones is kept as an
// opaque path, so "localhost:4533" is a URL without a host, as in browsers.

#include "base/result.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lumisong::net {

struct Url {
    std::string scheme;                  // lower case, without ":"
    std::string username;                // percent-encoded
    std::string password;                // percent-encoded
    std::optional<std::string> host;     // serialised (IPv6 in brackets); absent for opaque URLs
    std::optional<std::uint16_t> port;   // absent when default or not given
    std::string path;                    // "/a/b" for hierarchical URLs, opaque text otherwise
    std::optional<std::string> query;    // without "?"
    std::optional<std::string> fragment; // without "#"

    bool special() const;
    // The whole URL as text.
    std::string text() const;
    // The URL without user information, query or fragment: the only form of a
    // request address that may appear in an error text or a diagnostic.
    std::string redacted() const;
};

// Parses an absolute URL. The error text is the parser's short message.
[[nodiscard]] Result<Url> parse_url(std::string_view input);

// application/x-www-form-urlencoded byte serializer: letters, digits and
// "*-._" kept, blank to "+", every other byte %XX in upper case.
std::string form_encode(std::string_view text);

// Decodes %XX escapes; a "%" not followed by two hex digits stays as it is.
std::string percent_decode(std::string_view text);

// Decodes one form-encoded name or value: "+" is a blank, then %XX escapes.
std::string form_decode(std::string_view text);

using QueryPairs = std::vector<std::pair<std::string, std::string>>;

// Appends name=value pairs, form-encoded, to the URL's query.
void append_query_pairs(Url& url, const QueryPairs& pairs);

// Percent-encodes text for use as one path segment: everything but unreserved
// characters, so "/", "." and ".." can never change the path.
std::string encode_path_segment(std::string_view text);

// Redacts any URL text: drops user information, query and fragment. Used
// where only the text is at hand (a redirect target, a curl effective URL).
std::string redact_url_text(std::string_view text);

} // namespace lumisong::net
