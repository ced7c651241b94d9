#pragma once

#include "base/result.h"

#include <string>

namespace lumisong::net {
struct HttpError;
struct HttpHead;
} // namespace lumisong::net

namespace lumisong {

// The server client's error. Its text is what a failed command answers:
// "network error: ", "server error: " or "unexpected response: " and the
// detail. No detail ever holds a request's query or user information.
struct NavidromeError {
    enum class Kind { Network, Server, Unexpected };
    Kind kind;
    std::string detail;

    std::string text() const;
    Error to_error() const { return Error{text()}; }

    static NavidromeError network(std::string detail) { return {Kind::Network, std::move(detail)}; }
    static NavidromeError server(std::string message) { return {Kind::Server, std::move(message)}; }
    static NavidromeError unexpected(std::string detail) {
        return {Kind::Unexpected, std::move(detail)};
    }
};

template <class T> using NavidromeResult = Result<T, NavidromeError>;

// The Network description of a failed transfer, with " for url (...)" where
// the failure concerns the request. A head of 400 to 599 wins over any
// failure that came after it.
NavidromeError network_error_from(const net::HttpError& error);
// "HTTP status client error (404 Not Found) for url (...)" and the 5xx form.
NavidromeError status_error(const net::HttpHead& head, const std::string& redacted_url);

} // namespace lumisong
