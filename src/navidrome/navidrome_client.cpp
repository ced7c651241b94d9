/*
 * Builds the client and the signed addresses its requests use. create() normalises the server
 * address, build_url() appends the endpoint and signs it with a new salt and the token made from
 * it, and cover_url() is a thin caller of that. Nothing here sends a request; limited_request()
 * just fills one in with the client's limits.
 */
#include "navidrome/navidrome_client.h"

#include <array>

#include <openssl/evp.h>
#include <openssl/rand.h>

namespace lumisong {

NavidromeResult<NavidromeClient> NavidromeClient::create(std::string server, std::string username,
                                                         std::string password,
                                                         ServerLimits limits) {
    auto transport = net::HttpClient::create();
    if (!transport)
        return tl::unexpected(NavidromeError::network("builder error"));
    // build_url() adds its own "/" before "rest", so one left here would double it. The empty()
    // test matters for input such as "///", where back() would otherwise be called on an empty
    // string.
    while (!server.empty() && server.back() == '/')
        server.pop_back();
    return NavidromeClient{std::move(server), std::move(username), std::move(password),
                           std::move(*transport), limits};
}

net::HttpRequest limited_request(const NavidromeClient& client, std::string url) {
    net::HttpRequest request;
    request.url = std::move(url);
    request.connect_timeout = client.limits.connect;
    request.stall_timeout = client.limits.stall;
    request.max_body_bytes = client.limits.reply_bytes;
    return request;
}

std::string make_salt() {
    static constexpr std::string_view alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::string salt;
    // One batch of 32 bytes nearly always yields 12 characters; the loop draws another if too many
    // were rejected.
    while (salt.size() < 12) {
        std::array<unsigned char, 32> bytes{};
        if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1)
            continue; // the generator reseeds itself; try again
        // For example, byte 247 gives 247 % 62 = 61, the last character "9"; 248 would start again
        // at "A".
        for (unsigned char byte : bytes) {
            // 248 = 4 * 62: rejecting the rest keeps every character equally likely.
            if (byte < 248 && salt.size() < 12)
                salt += alphabet[byte % 62];
        }
    }
    return salt;
}

std::string make_token(std::string_view password, std::string_view salt) {
    std::string input;
    input.reserve(password.size() + salt.size());
    input.append(password).append(salt);
    // Sized for the largest digest; `length` tells how many bytes were filled, 16 for MD5, hence
    // 32 characters.
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned length = 0;
    EVP_Digest(input.data(), input.size(), digest.data(), &length, EVP_md5(), nullptr);
    static constexpr char hex[] = "0123456789abcdef";
    std::string token;
    for (unsigned i = 0; i < length; ++i) {
        // High half first: byte 0x0a becomes "0a", with its leading zero kept.
        token += hex[digest[i] >> 4];
        token += hex[digest[i] & 0xf];
    }
    return token;
}

NavidromeResult<std::string> build_url(const NavidromeClient& client, std::string_view endpoint,
                                       const QueryPairs& pairs) {
    std::string text = client.server + "/rest/" + std::string(endpoint);
    auto url = net::parse_url(text);
    if (!url)
        return tl::unexpected(
            NavidromeError::unexpected("invalid server url: " + url.error().text));
    // The same salt must go into the token and into `s`, because the server repeats the digest
    // from it.
    std::string salt = make_salt();
    QueryPairs all = {
        {"u", client.username},
        {"t", make_token(client.password, salt)},
        {"s", salt},
        {"v", "1.16.1"},
        {"c", "Lumisong"},
        {"f", "json"},
    };
    all.insert(all.end(), pairs.begin(), pairs.end());
    net::append_query_pairs(*url, all);
    return url->text();
}

NavidromeResult<std::string> cover_url(const NavidromeClient& client, std::string_view cover_id,
                                       std::uint32_t size) {
    return build_url(client, "getCoverArt",
                     {{"id", std::string(cover_id)}, {"size", std::to_string(size)}});
}

} // namespace lumisong
