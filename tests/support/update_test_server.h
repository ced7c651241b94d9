#pragma once

// A loopback update service: one manifest per track, answered for every
// target, architecture and version under "/api/v1/updates/<track>/", and
// packages under "/packages/<name>". A track without a manifest answers 204
// (no update); an unknown package 404.
//
//     TestUpdateServer updates;
//     std::string url = updates.add_package("lumisong-0.3.6", bytes);
//     updates.set_manifest("stable", manifest_json("0.3.6", "Fixes", url, signature));
//     ... check against updates.base_url() ...
//     EXPECT_EQ(updates.requests().front().path, "/api/v1/updates/stable/linux/x86_64/0.3.5");
//
// Ownership and threads: owns its HttpTestServer; every method may be called
// from any thread, also while requests are served.

#include "support/http_test_server.h"

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace lumisong::testing {

// A flat manifest: version, notes (left out when nullopt), pub_date, url, signature.
std::string manifest_json(const std::string& version, const std::optional<std::string>& notes,
                          const std::string& url, const std::string& signature);

class TestUpdateServer {
public:
    TestUpdateServer();

    std::string base_url() const { return m_http.base_url(); }
    HttpTestServer& http() { return m_http; }

    // The manifest body (status 200) of a track, or a whole reply.
    void set_manifest(const std::string& track, std::string json);
    void set_manifest_reply(const std::string& track, HttpResponse response);
    void clear_manifest(const std::string& track);

    // Serves the bytes at "/packages/<name>"; gives the full address.
    std::string add_package(const std::string& name, std::string bytes);
    // A whole reply for a package (a hold, a stall, an error status).
    void set_package_reply(const std::string& name, HttpResponse response);

    std::vector<HttpRequest> requests() const;
    std::size_t package_requests() const;

private:
    HttpResponse handle(const HttpRequest& request);

    mutable std::mutex m_mutex;
    std::map<std::string, HttpResponse> m_manifests; // protected by m_mutex
    std::map<std::string, HttpResponse> m_packages;  // protected by m_mutex
    std::vector<HttpRequest> m_log;                  // protected by m_mutex
    HttpTestServer m_http;                           // last: it calls into the members above
};

} // namespace lumisong::testing
