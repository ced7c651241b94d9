/*
 * Decides whether a newer release exists and fetches its package into memory, handing back the
 * bytes once their signature has been checked. A caller takes a copy of the process-wide settings,
 * which sit behind a mutex, and passes it to check_for_update. The release that comes back goes to
 * download_update with settings again, since neither coroutine reads the shared ones. Both test
 * the address before the request and again after redirects, and both report failures as values
 * through Result. Replaced settings must therefore be stored before the copy is taken.
 */
#include "update/updater.h"

#include "net/http_client.h"
#include "update/updater_manifest.h"
#include "update/updater_signature.h"
#include "update/updater_version.h"

#include <cstdlib>
#include <mutex>

#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

namespace lumisong::platform {

namespace {

std::mutex g_settings_mutex;
std::optional<UpdaterSettings> g_settings; // protected by g_settings_mutex; nullopt: the build's

std::string url_part(const std::string& redacted) {
    return " for url (" + redacted + ")";
}

// The HTTP client's failure as the updater reports it; no query or user
// information is shown.
std::string describe(const net::HttpError& error, std::size_t limit) {
    // `limit` matters for TooLarge alone: with the default manifest bound the text reads "response
    // body larger than 1048576 bytes".
    switch (error.kind) {
    case net::HttpFailure::Builder:
        return "builder error" + url_part(error.url);
    case net::HttpFailure::Send:
        return "error sending request" + url_part(error.url);
    case net::HttpFailure::Redirect:
        return "error following redirect" + url_part(error.url);
    case net::HttpFailure::Body:
        return "error reading response body" + url_part(error.url);
    case net::HttpFailure::Timeout:
        return "operation timed out" + url_part(error.url);
    case net::HttpFailure::TooLarge:
        return "response body larger than " + std::to_string(limit) + " bytes" +
               url_part(error.url);
    case net::HttpFailure::Cancelled:
        return "request cancelled" + url_part(error.url);
    }
    // Reached when `kind` holds none of the values above; the switch has no default.
    return "error sending request" + url_part(error.url);
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
    // The search resumes behind the inserted text, so a value that contains `from` is not expanded
    // again and the loop ends. With "{{arch}}" found at 10 and "x86_64" put in, the next search
    // starts at 16.
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

// The endpoint with its placeholders filled; the URL parser has written
// their braces percent-encoded.
std::string filled_endpoint(const net::Url& endpoint, const UpdaterSettings& settings) {
    std::string text = endpoint.text();
    // The pairs hold references to the strings in `settings`, which must outlive this array.
    const std::pair<std::string_view, const std::string&> fills[] = {
        {"target", settings.target},
        {"arch", settings.arch},
        {"current_version", settings.current_version}};
    for (const auto& [name, value] : fills) {
        // Both spellings are replaced, because text that did not go through the parser's encoding
        // keeps plain braces. Values go in as they are, without percent-encoding.
        replace_all(text, "{{" + std::string(name) + "}}", value);
        replace_all(text, "%7B%7B" + std::string(name) + "%7D%7D", value);
    }
    return text;
}

bool loopback_host(const std::string& host) {
    return host == "127.0.0.1" || host == "[::1]" || host == "localhost";
}

std::string user_agent(const UpdaterSettings& settings) {
    return "User-Agent: lumisong-updater/" + settings.current_version;
}

// True when one white-space separated field of the trusted comment is
// "version:<v>" with v the same version as `version`.
bool names_version(std::string_view comment, const std::string& version) {
    // Takes one field per round. For "timestamp:1 version:0.3.6" the first round drops
    // "timestamp:1", the second skips the blank and parses "0.3.6", the text after the 8
    // characters of "version:".
    while (!comment.empty()) {
        std::size_t start = comment.find_first_not_of(" \t");
        if (start == std::string_view::npos)
            break;
        comment.remove_prefix(start);
        std::size_t end = comment.find_first_of(" \t");
        std::string_view field = comment.substr(0, end);
        if (field.starts_with("version:")) {
            auto named = parse_semantic_version(field.substr(8));
            // The parsed version's own text is compared as a string, so `version` must already be
            // in that form. A field that does not parse or differs is passed over, and a later one
            // may still match.
            if (named && named->text() == version)
                return true;
        }
        // The last field has no blank after it; remove_prefix with npos would be undefined.
        if (end == std::string_view::npos)
            break;
        comment.remove_prefix(end);
    }
    return false;
}

// Serves the error message alone: it takes the first "version:" wherever it stands and does not
// parse what follows, so names_version remains the one that decides.
std::optional<std::string> named_version(std::string_view comment) {
    std::size_t at = comment.find("version:");
    if (at == std::string_view::npos)
        return std::nullopt;
    std::string_view rest = comment.substr(at + 8);
    return std::string(rest.substr(0, rest.find_first_of(" \t")));
}

} // namespace

UpdaterSettings build_updater_settings() {
    // Fields not set below keep their defaults: install_target stays empty and loopback http stays
    // off.
    UpdaterSettings settings;
    settings.base_address = LUMISONG_UPDATE_BASE_URL;
    settings.public_key = LUMISONG_UPDATE_PUBLIC_KEY;
    settings.current_version = LUMISONG_VERSION;
    settings.target = "linux";
    settings.arch = machine_architecture();
    settings.package_kind = "executable";
    return settings;
}

UpdaterSettings current_updater_settings() {
    {
        // The copy is made under the lock; the block releases it before the build's settings are
        // put together.
        std::lock_guard lock(g_settings_mutex);
        if (g_settings)
            return *g_settings;
    }
    return build_updater_settings();
}

void set_updater_settings(UpdaterSettings settings) {
    std::lock_guard lock(g_settings_mutex);
    g_settings = std::move(settings);
}

void apply_updater_environment() {
    UpdaterSettings settings = current_updater_settings();
    // An unset or empty variable leaves the field as it was.
    auto take = [](const char* name, std::string& field) {
        if (const char* value = std::getenv(name); value && *value)
            field = value;
    };
    take("LUMISONG_UPDATE_URL", settings.base_address);
    take("LUMISONG_UPDATE_PUBLIC_KEY", settings.public_key);
    if (const char* target = std::getenv("LUMISONG_UPDATE_INSTALL_TARGET"); target && *target)
        settings.install_target = target;
    // Exactly "1" turns this on; another value, "0" included, leaves the setting unchanged.
    if (const char* allow = std::getenv("LUMISONG_UPDATE_ALLOW_LOOPBACK_HTTP");
        allow && std::string_view(allow) == "1")
        settings.allow_loopback_http = true;
    // The lock is not held between the read above and this write, so settings stored by another
    // thread meanwhile would be overwritten.
    set_updater_settings(std::move(settings));
}

std::vector<std::string> platform_names(const UpdaterSettings& settings) {
    // For "linux" and "x86_64" this yields "linux-x86_64-executable", then "linux-x86_64".
    std::string base = settings.target + "-" + settings.arch;
    return {base + "-" + settings.package_kind, base};
}

bool secure_address(const UpdaterSettings& settings, const net::Url& url) {
    if (url.scheme == "https")
        return true;
    // The host is optional and is tested before it is dereferenced.
    return settings.allow_loopback_http && url.scheme == "http" && url.host &&
           loopback_host(*url.host);
}

asio::awaitable<Result<std::optional<UpdateRelease>>> check_for_update(UpdaterSettings settings,
                                                                       net::Url endpoint) {
    if (!secure_address(settings, endpoint))
        co_return fail("The configured updater endpoint must use a secure protocol like `https`.");
    // Without a key nothing could ever be installed: say so before asking.
    if (auto key = parse_minisign_public_key(settings.public_key); !key)
        co_return tl::unexpected(key.error());
    // Parsed before the request, so an unreadable running version fails without network traffic;
    // the manifest reader needs it at the end.
    auto running = parse_semantic_version(settings.current_version);
    if (!running)
        co_return tl::unexpected(running.error());
    auto http = net::HttpClient::create();
    if (!http)
        co_return tl::unexpected(http.error());

    net::HttpRequest request;
    request.url = filled_endpoint(endpoint, settings);
    request.headers = {"Accept: application/json", user_agent(settings)};
    request.connect_timeout = settings.connect_timeout;
    request.total_timeout = settings.manifest_timeout;
    request.max_body_bytes = settings.max_manifest_bytes;
    request.https_redirects_only = true;
    auto executor = co_await asio::this_coro::executor;
    auto response = co_await (*http)->async_get(std::move(request), executor, asio::use_awaitable);
    if (!response)
        co_return fail(describe(response.error(), settings.max_manifest_bytes));
    // The manifest names the package: it must have come over https as well.
    auto final_url = net::parse_url(response->head.url);
    if (!final_url || !secure_address(settings, *final_url))
        co_return fail("The configured updater endpoint must use a secure protocol like `https`.");
    // Must come before the range test, which 204 would pass, sending a reply without a body to the
    // manifest reader. The empty optional is a success meaning no update, not an error.
    if (response->head.status == 204)
        co_return std::optional<UpdateRelease>{};
    if (response->head.status < 200 || response->head.status > 299)
        co_return fail("Could not fetch a valid release JSON from the remote");
    co_return read_update_manifest(response->body, *running, platform_names(settings));
}

asio::awaitable<Result<std::string>> download_update(UpdaterSettings settings,
                                                     UpdateRelease release) {
    // Key, signature and address are all parsed before the request, so a malformed one costs no
    // download.
    auto key = parse_minisign_public_key(settings.public_key);
    if (!key)
        co_return tl::unexpected(key.error());
    auto signature = parse_minisign_signature(release.signature);
    if (!signature)
        co_return tl::unexpected(signature.error());
    auto url = net::parse_url(release.url);
    if (!url)
        co_return fail("the update package address is not valid: " + url.error().text);
    if (!secure_address(settings, *url))
        co_return fail("The update package address must use a secure protocol like `https`.");
    auto http = net::HttpClient::create();
    if (!http)
        co_return tl::unexpected(http.error());

    net::HttpRequest request;
    request.url = url->text();
    request.headers = {"Accept: application/octet-stream", user_agent(settings)};
    request.connect_timeout = settings.connect_timeout;
    request.stall_timeout = settings.download_stall_timeout;
    request.total_timeout = settings.download_timeout;
    request.max_body_bytes = settings.max_package_bytes;
    request.https_redirects_only = true;
    auto executor = co_await asio::this_coro::executor;
    auto response = co_await (*http)->async_get(std::move(request), executor, asio::use_awaitable);
    if (!response)
        co_return fail(describe(response.error(), settings.max_package_bytes));
    const auto& head = response->head;
    if (head.status < 200 || head.status > 299) {
        // The reason can be empty, as HTTP/2 sends none; the standard phrase then fills in, giving
        // "404 Not Found".
        std::string reason = head.reason.empty()
                                 ? std::string(net::standard_reason_phrase(head.status))
                                 : head.reason;
        co_return fail("Download request failed with status: " + std::to_string(head.status) + " " +
                       reason);
    }
    // Redirects are followed; the bytes must still have come over https.
    auto final_url = net::parse_url(head.url);
    if (!final_url || !secure_address(settings, *final_url))
        co_return fail("The update package address must use a secure protocol like `https`.");

    // The signature covers the complete body, so nothing is handed out before this point. The
    // comment used below is the one this call returns on success.
    auto comment = verify_minisign(*key, *signature, response->body);
    if (!comment)
        co_return tl::unexpected(comment.error());
    // A release 0.3.7 whose comment says "version:0.3.6" ends here with "the update signature is
    // for version 0.3.6, not 0.3.7".
    if (!names_version(*comment, release.version)) {
        auto named = named_version(*comment);
        co_return fail(named ? "the update signature is for version " + *named + ", not " +
                                   release.version
                             : "the update signature names no version");
    }
    // The body is a member of `response`, so without the explicit move the whole package would be
    // copied.
    co_return std::move(response->body);
}

} // namespace lumisong::platform
