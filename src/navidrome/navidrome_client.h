#pragma once

#include "navidrome/navidrome_error.h"
#include "net/http_client.h"
#include "net/url.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace lumisong {

using net::QueryPairs;

// Bounds of every request to the server but a track's download (which has
// its own): a server that takes the connection and never answers, or talks
// without end, fails the request with a network error instead of holding it.
struct ServerLimits {
    std::chrono::milliseconds connect{30'000};
    // No byte for this long, counted from the start (so a server that never
    // sends its head is caught too).
    std::chrono::seconds stall{30};
    // Far above a real reply: a 100,000-song search is about 60 MB.
    std::size_t reply_bytes = std::size_t{256} << 20;
};

// The signed-in client: built once per sign-in, never changed afterwards.
// Copies share `transport`, so every request of one sign-in goes through one
// HTTP client and its pool of kept-alive connections. The password is held
// only to compute tokens; it is never sent and never shown.
struct NavidromeClient {
    std::string server; // base address, every trailing "/" removed
    std::string username;
    std::string password;
    std::shared_ptr<net::HttpClient> transport;
    ServerLimits limits;

    // Makes the HTTP client and strips the trailing slashes; the address is
    // checked only by the first request. Fails when no HTTP client can start.
    static NavidromeResult<NavidromeClient> create(std::string server, std::string username,
                                                   std::string password, ServerLimits limits = {});
};

// A GET of `url` within the client's limits.
net::HttpRequest limited_request(const NavidromeClient& client, std::string url);

// 12 letters and digits, uniform, from the system's secure random source.
std::string make_salt();
// Lower-case hex MD5 of password followed by salt.
std::string make_token(std::string_view password, std::string_view salt);

// The authenticated request address of an endpoint: server, "/rest/", the
// endpoint, then u, t, s, v, c, f and the caller's pairs in order. A new salt
// and token every call. The address carries credentials: never log it.
[[nodiscard]] NavidromeResult<std::string>
build_url(const NavidromeClient& client, std::string_view endpoint, const QueryPairs& pairs);

// The getCoverArt address for a cover id and size; sends nothing.
[[nodiscard]] NavidromeResult<std::string> cover_url(const NavidromeClient& client,
                                                     std::string_view cover_id, std::uint32_t size);

} // namespace lumisong
