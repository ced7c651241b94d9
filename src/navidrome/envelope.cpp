/*
 * Unwraps a server reply in stages: parse the text, find the envelope, check its status, then take
 * out the payload. A failed stage returns its own error at once, so later stages rely on the
 * earlier checks. The result is moved out of the local document, not copied.
 */
#include "navidrome/envelope.h"

namespace lumisong {

NavidromeResult<json::Value> missing_field_error(json::Value* value, const std::string& key) {
    if (!value)
        return tl::unexpected(NavidromeError::unexpected("missing field " + key));
    // A JSON null counts as present, since just the pointer is tested.
    return std::move(*value);
}

NavidromeResult<json::Value> read_envelope(const std::string& body,
                                           const std::string& payload_key) {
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
    // Non-const operator[] would insert a missing key, so the contains() check has to come first.
    json::Value& envelope = document["subsonic-response"];
    const json::Value* status =
        envelope.is_object() && envelope.contains("status") ? &envelope["status"] : nullptr;
    // A missing or non-string status fails just like a text other than "ok".
    if (!status || !status->is_string() || status->get_ref<const std::string&>() != "ok") {
        std::string message = "unknown server error";
        if (envelope.is_object() && envelope.contains("error")) {
            const json::Value& error = envelope["error"];
            if (error.is_object() && error.contains("message") && error["message"].is_string())
                message = error["message"].get<std::string>();
        }
        return tl::unexpected(NavidromeError::server(std::move(message)));
    }
    // An empty key asks for the whole envelope, status included.
    if (payload_key.empty())
        return std::move(envelope);
    auto member = envelope.find(payload_key);
    return missing_field_error(member == envelope.end() ? nullptr : &*member, payload_key);
}

} // namespace lumisong
