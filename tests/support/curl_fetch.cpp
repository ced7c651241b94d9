#include "support/curl_fetch.h"

#include <algorithm>
#include <cctype>

namespace lumisong::testing {

namespace {

size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto* result = static_cast<FetchResult*>(user);
    result->body.append(data, size * count);
    ++result->body_writes;
    return size * count;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto* result = static_cast<FetchResult*>(user);
    std::string line(data, size * count);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.pop_back();
    if (line.rfind("HTTP/", 0) == 0) {
        // A new response (after a redirect or a 100): forget the last one's head.
        result->headers.clear();
        auto first = line.find(' ');
        auto second = first == std::string::npos ? first : line.find(' ', first + 1);
        result->reason = second == std::string::npos ? std::string() : line.substr(second + 1);
        return size * count;
    }
    auto colon = line.find(':');
    if (colon != std::string::npos) {
        std::string value = line.substr(colon + 1);
        value.erase(0, value.find_first_not_of(" \t"));
        result->headers.emplace_back(line.substr(0, colon), value);
    }
    return size * count;
}

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    return text;
}

struct SlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

} // namespace

std::optional<std::string> FetchResult::header(const std::string& name) const {
    for (const auto& [key, value] : headers)
        if (lower(key) == lower(name))
            return value;
    return std::nullopt;
}

Fetcher::Fetcher() : m_handle(curl_easy_init()) {}

Fetcher::~Fetcher() = default;

FetchResult Fetcher::fetch(const std::string& url, const FetchOptions& options) {
    FetchResult result;
    CURL* handle = m_handle.get();
    curl_easy_reset(handle);
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_PROXY, "");
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, options.follow_redirects ? 1L : 0L);
    curl_easy_setopt(handle, CURLOPT_MAXREDIRS, options.max_redirects);
    curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(options.timeout.count()));
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &result);
    curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(handle, CURLOPT_HEADERDATA, &result);
    std::unique_ptr<curl_slist, SlistDeleter> headers;
    for (const auto& header : options.headers)
        headers.reset(curl_slist_append(headers.release(), header.c_str()));
    if (options.post_body) {
        headers.reset(curl_slist_append(headers.release(), "Content-Type: application/json"));
        curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE,
                         static_cast<long>(options.post_body->size()));
        curl_easy_setopt(handle, CURLOPT_COPYPOSTFIELDS, options.post_body->c_str());
    }
    if (headers)
        curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());
    result.code = curl_easy_perform(handle);
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &result.status);
    return result;
}

FetchResult fetch(const std::string& url, const FetchOptions& options) {
    Fetcher fetcher;
    return fetcher.fetch(url, options);
}

} // namespace lumisong::testing
