/*
 * Turns failed transfers and error statuses into the text a failed command answers.
 * network_error_from first looks for a 4xx or 5xx head and hands it to status_error; otherwise the
 * kind of failure chooses the wording. Both make Network errors, so text() puts "network error: "
 * in front of what they compose.
 */
#include "navidrome/navidrome_error.h"

#include "net/http_client.h"

namespace lumisong {

namespace {
std::string url_part(const std::string& redacted_url) {
    return " for url (" + redacted_url + ")";
}
} // namespace

std::string NavidromeError::text() const {
    switch (kind) {
    case Kind::Network:
        return "network error: " + detail;
    case Kind::Server:
        return "server error: " + detail;
    case Kind::Unexpected:
        return "unexpected response: " + detail;
    }
    return detail;
}

NavidromeError status_error(const net::HttpHead& head, const std::string& redacted_url) {
    // The server's own reason wins; the standard phrase for the code fills in only when that
    // reason is empty.
    std::string reason =
        head.reason.empty() ? std::string(net::standard_reason_phrase(head.status)) : head.reason;
    std::string kind =
        head.status < 500 ? "HTTP status client error (" : "HTTP status server error (";
    return NavidromeError::network(kind + std::to_string(head.status) + " " + reason + ")" +
                                   url_part(redacted_url));
}

NavidromeError network_error_from(const net::HttpError& error) {
    if (error.head && error.head->status >= 400 && error.head->status <= 599)
        return status_error(*error.head, error.url);
    switch (error.kind) {
    case net::HttpFailure::Builder:
        return NavidromeError::network("builder error" + url_part(error.url));
    case net::HttpFailure::Redirect:
        return NavidromeError::network("error following redirect" + url_part(error.url));
    case net::HttpFailure::Body:
    case net::HttpFailure::TooLarge:
        return NavidromeError::network("request or response body error");
    case net::HttpFailure::Timeout:
        // With a head, the time ran out after the answer had begun, so the text is the one for
        // bodies and has no url.
        if (error.head)
            return NavidromeError::network("request or response body error");
        return NavidromeError::network("error sending request" + url_part(error.url));
    case net::HttpFailure::Send:
    case net::HttpFailure::Cancelled:
        break;
    }
    return NavidromeError::network("error sending request" + url_part(error.url));
}

} // namespace lumisong
