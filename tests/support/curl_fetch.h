#pragma once

// A blocking libcurl GET (or POST) for tests that check what a real client
// sees of our test servers: the transfer's result code, the last status line
// with its reason phrase, the headers and the body. Each call uses its own easy
// handle unless a Fetcher is reused (to test keep-alive). Not for product code.

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <curl/curl.h>

namespace lumisong::testing {

struct FetchOptions {
    bool follow_redirects = false;
    long max_redirects = 10;
    std::optional<std::string> post_body; // POST with this body (Content-Type: application/json)
    std::vector<std::string> headers;     // "Name: value"
    // Gives up on a transfer that has not finished after this long, so that a
    // broken test fails instead of hanging.
    std::chrono::milliseconds timeout{30000};
};

struct FetchResult {
    CURLcode code = CURLE_OK;
    long status = 0;
    std::string reason;                                       // of the last status line
    std::vector<std::pair<std::string, std::string>> headers; // of the last response
    std::string body;
    std::size_t body_writes = 0; // write callbacks, i.e. pieces the body arrived in

    std::optional<std::string> header(const std::string& name) const; // case-insensitive
};

class Fetcher {
public:
    Fetcher();
    ~Fetcher();
    Fetcher(const Fetcher&) = delete;
    Fetcher& operator=(const Fetcher&) = delete;

    // Runs one transfer on this fetcher's handle (connections are reused).
    FetchResult fetch(const std::string& url, const FetchOptions& options = {});

private:
    struct Deleter {
        void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
    };
    std::unique_ptr<CURL, Deleter> m_handle;
};

// One transfer on a fresh handle.
FetchResult fetch(const std::string& url, const FetchOptions& options = {});

} // namespace lumisong::testing
