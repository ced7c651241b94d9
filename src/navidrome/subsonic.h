#pragma once

// The one GET of every server request: authenticated address, HTTP status,
// JSON body, the "subsonic-response" envelope with status "ok", the payload
// key and the decoding of the payload into the caller's type.

#include "base/json_read.h"
#include "navidrome/envelope.h"
#include "navidrome/navidrome_client.h"

#include <string>

#include <asio/awaitable.hpp>

namespace lumisong {

// The payload as a JSON value; with an empty key, the whole envelope.
// Parameters are taken by value: the coroutine outlives the caller's frame.
asio::awaitable<NavidromeResult<json::Value>> subsonic_get_value(NavidromeClient client,
                                                                 std::string endpoint,
                                                                 QueryPairs pairs,
                                                                 std::string payload_key);

// A decoding failure becomes an unexpected-response error with the reader's text.
template <class T> NavidromeResult<T> unexpected_json_error(Result<T> decoded) {
    if (!decoded)
        return tl::unexpected(NavidromeError::unexpected(std::move(decoded.error().text)));
    return std::move(*decoded);
}

template <class T>
asio::awaitable<NavidromeResult<T>> subsonic_get(NavidromeClient client, std::string endpoint,
                                                 QueryPairs pairs, std::string payload_key) {
    auto payload = co_await subsonic_get_value(std::move(client), std::move(endpoint),
                                               std::move(pairs), std::move(payload_key));
    if (!payload)
        co_return tl::unexpected(std::move(payload.error()));
    co_return unexpected_json_error(json::read<T>(*payload));
}

} // namespace lumisong
