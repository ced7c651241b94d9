/*
 * Tests store canned replies in two maps, manifests by track and packages by name, and the HTTP
 * server calls back into handle(), which logs each request and answers from those maps. One mutex
 * guards both maps and the log, so a test can swap a reply while requests are being served. A
 * reply is copied out, not consumed, and stays in place until it is replaced or, for a manifest,
 * cleared.
 */
#include "support/update_test_server.h"

#include <nlohmann/json.hpp>

namespace lumisong::testing {

std::string manifest_json(const std::string& version, const std::optional<std::string>& notes,
                          const std::string& url, const std::string& signature) {
    // ordered_json dumps its keys in the order they are set here; plain json would sort them by
    // name.
    nlohmann::ordered_json manifest;
    manifest["version"] = version;
    if (notes)
        manifest["notes"] = *notes;
    manifest["pub_date"] = "2026-06-01T12:00:00Z";
    manifest["url"] = url;
    manifest["signature"] = signature;
    return manifest.dump();
}

TestUpdateServer::TestUpdateServer()
    : m_http([this](const HttpRequest& request) { return handle(request); }) {}

void TestUpdateServer::set_manifest(const std::string& track, std::string json) {
    set_manifest_reply(track, HttpResponse::json(std::move(json)));
}

void TestUpdateServer::set_manifest_reply(const std::string& track, HttpResponse response) {
    std::lock_guard lock(m_mutex);
    m_manifests.insert_or_assign(track, std::move(response));
}

void TestUpdateServer::clear_manifest(const std::string& track) {
    std::lock_guard lock(m_mutex);
    m_manifests.erase(track);
}

std::string TestUpdateServer::add_package(const std::string& name, std::string bytes) {
    set_package_reply(name, HttpResponse::text(200, std::move(bytes), "application/octet-stream"));
    return base_url() + "/packages/" + name;
}

void TestUpdateServer::set_package_reply(const std::string& name, HttpResponse response) {
    std::lock_guard lock(m_mutex);
    m_packages.insert_or_assign(name, std::move(response));
}

std::vector<HttpRequest> TestUpdateServer::requests() const {
    std::lock_guard lock(m_mutex);
    return m_log;
}

std::size_t TestUpdateServer::package_requests() const {
    std::size_t count = 0;
    // requests() takes m_mutex itself and returns a copy, so the mutex must not be held here:
    // std::mutex is not recursive.
    for (const auto& request : requests())
        if (request.path.starts_with("/packages/"))
            ++count;
    return count;
}

HttpResponse TestUpdateServer::handle(const HttpRequest& request) {
    std::lock_guard lock(m_mutex);
    // Logged before any matching, so requests answered 204 or 404 show up in requests() too.
    m_log.push_back(request);
    constexpr std::string_view updates = "/api/v1/updates/";
    constexpr std::string_view packages = "/packages/";
    std::string_view path = request.path;
    if (path.starts_with(updates)) {
        path.remove_prefix(updates.size());
        // "/api/v1/updates/stable/linux/x86_64/0.3.5" gives "stable"; without a further slash,
        // find() gives npos and the whole rest is the track.
        std::string track(path.substr(0, path.find('/')));
        auto it = m_manifests.find(track);
        if (it == m_manifests.end())
            return HttpResponse::text(204, "");
        return it->second;
    }
    if (path.starts_with(packages)) {
        auto it = m_packages.find(std::string(path.substr(packages.size())));
        if (it != m_packages.end())
            return it->second;
    }
    return HttpResponse::text(404, "not found");
}

} // namespace lumisong::testing
