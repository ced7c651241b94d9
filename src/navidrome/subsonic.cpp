/*
 * Carries out one server request as a coroutine: build the address, send the GET, check the HTTP
 * status, then open the JSON envelope. Each stage that fails ends the coroutine with its own kind
 * of error, so a later stage runs only on the success of the earlier ones. The typed wrapper in
 * the header awaits this function and decodes the value it returns.
 */
#include "navidrome/subsonic.h"

#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

namespace lumisong {

// The parameters live in the coroutine frame, so the client and the payload key are still valid
// after the suspension at the GET.
asio::awaitable<NavidromeResult<json::Value>> subsonic_get_value(NavidromeClient client,
                                                                 std::string endpoint,
                                                                 QueryPairs pairs,
                                                                 std::string payload_key) {
    // A failure here returns before any request exists, so nothing is sent; the error is passed on
    // as it came.
    auto url = build_url(client, endpoint, pairs);
    if (!url)
        co_return tl::unexpected(std::move(url.error()));
    auto request = limited_request(client, std::move(*url));
    // Fetches the executor this coroutine runs on, so that the transport can be given it for the
    // asynchronous operation.
    auto executor = co_await asio::this_coro::executor;
    auto response =
        co_await client.transport->async_get(std::move(request), executor, asio::use_awaitable);
    // No response at all is a transport failure and becomes a network error; a reply with an error
    // status is handled separately below.
    if (!response)
        co_return tl::unexpected(network_error_from(response.error()));
    // Both ends are included: 400 and 599 stop here, while 399 or 600 would go on to the envelope
    // reader. The status has to be checked before the body, because an HTML error page sent with a
    // 502 would otherwise be reported as a body that cannot be decoded, hiding the status.
    if (response->head.status >= 400 && response->head.status <= 599)
        co_return tl::unexpected(status_error(response->head, response->head.url));
    // An HTTP success is not yet a success of the request: the envelope can still carry a failed
    // status, which this call turns into an error.
    co_return read_envelope(response->body, payload_key);
}

} // namespace lumisong
