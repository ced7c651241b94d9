#include "navidrome/subsonic.h"

#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

namespace lumisong {

NavidromeResult<json::Value> missing_field_error(json::Value* value, const std::string& key) {
    if (!value)
        return tl::unexpected(NavidromeError::unexpected("missing field " + key));
    return std::move(*value);
}

NavidromeResult<json::Value> read_envelope(const std::string& body, const std::string& payload_key) {
    json::Value document;
    try {
        document = json::Value::parse(body, nullptr, /*allow_exceptions=*/false);
    } catch (const std::exception&) {
        // Numbers beyond double's range throw even without exceptions.
        document = json::Value(json::Value::value_t::discarded);
    }
    if (document.is_discarded())
        return tl::unexpected(NavidromeError::network("error decoding response body"));
    if (!document.is_object() || !document.contains("subsonic-response"))
        return tl::unexpected(NavidromeError::unexpected("missing subsonic-response envelope"));
    json::Value& envelope = document["subsonic-response"];
    const json::Value* status = envelope.is_object() && envelope.contains("status") ? &envelope["status"] : nullptr;
    if (!status || !status->is_string() || status->get_ref<const std::string&>() != "ok") {
        std::string message = "unknown server error";
        if (envelope.is_object() && envelope.contains("error")) {
            const json::Value& error = envelope["error"];
            if (error.is_object() && error.contains("message") && error["message"].is_string())
                message = error["message"].get<std::string>();
        }
        return tl::unexpected(NavidromeError::server(std::move(message)));
    }
    if (payload_key.empty())
        return std::move(envelope);
    auto member = envelope.find(payload_key);
    return missing_field_error(member == envelope.end() ? nullptr : &*member, payload_key);
}

asio::awaitable<NavidromeResult<json::Value>> subsonic_get_value(NavidromeClient client, std::string endpoint,
                                                                 QueryPairs pairs, std::string payload_key) {
    auto url = build_url(client, endpoint, pairs);
    if (!url)
        co_return tl::unexpected(std::move(url.error()));
    net::HttpRequest request;
    request.url = std::move(*url);
    auto executor = co_await asio::this_coro::executor;
    auto response = co_await client.transport->async_get(std::move(request), executor, asio::use_awaitable);
    if (!response)
        co_return tl::unexpected(network_error_from(response.error()));
    if (response->head.status >= 400 && response->head.status <= 599)
        co_return tl::unexpected(status_error(response->head, response->head.url));
    co_return read_envelope(response->body, payload_key);
}

} // namespace lumisong
