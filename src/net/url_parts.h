#pragma once

// What the URL parser (url.cpp) shares with its host parser (url_host.cpp).

#include "base/result.h"

#include <string>
#include <string_view>

namespace lumisong::net::detail {

inline bool is_alpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
inline bool is_digit(char c) {
    return c >= '0' && c <= '9';
}
inline bool is_hex(char c) {
    return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
inline char lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}
inline int hex_value(char c) {
    if (is_digit(c))
        return c - '0';
    return lower(c) - 'a' + 10;
}

enum class EncodeSet { C0, Fragment, Query, SpecialQuery, Path, Userinfo };

// `text` with every byte of `set` percent-encoded.
std::string percent_encode(std::string_view text, EncodeSet set);

// The host of an address, serialised: a bracketed IPv6 address, an opaque
// host when the scheme is not special, else a domain (through IDNA) or an
// IPv4 address. Fails with the reason when the host is not valid.
Result<std::string> parse_host(std::string_view input, bool special);

} // namespace lumisong::net::detail
