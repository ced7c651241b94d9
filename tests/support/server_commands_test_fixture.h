#pragma once

// A test music server and a command caller signed in to it, with the
// request log read back as the pairs each command sent.

#include "support/command_caller.h"
#include "support/test_music_server.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace lumisong {

class ServerCommandTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto signed_in = m_caller.call(
            "nd_login",
            {{"server", m_server.base_url()}, {"username", "demo"}, {"password", "demo"}});
        ASSERT_TRUE(signed_in.ok) << signed_in.text;
        m_server.clear_requests();
    }

    testing::Answer call(const std::string& name, json::Value args = json::Value::object()) {
        return m_caller.call(name, std::move(args));
    }

    // The command's answer as parsed JSON; fails the test on a rejection.
    json::Value ok(const std::string& name, json::Value args = json::Value::object()) {
        auto answer = call(name, std::move(args));
        EXPECT_TRUE(answer.ok) << name << ": " << answer.text;
        return answer.ok ? answer.json() : json::Value();
    }

    // The endpoint pairs of every request so far, in arrival order.
    std::vector<QueryPairs> sent(std::string_view endpoint) const {
        std::vector<QueryPairs> pairs;
        for (const auto& request : m_server.requests_for(endpoint))
            pairs.push_back(request.endpoint_pairs());
        return pairs;
    }

    std::vector<std::string> endpoints() const {
        std::vector<std::string> names;
        for (const auto& request : m_server.requests())
            names.push_back(request.endpoint);
        return names;
    }

    // A reply body with status "ok" and `payload` under `key`.
    static std::string ok_body(const std::string& key, const json::Value& payload) {
        return json::Value{
            {"subsonic-response", {{"status", "ok"}, {"version", "1.16.1"}, {key, payload}}}}
            .dump();
    }

    // The text of an HTTP 500 failure of one endpoint.
    std::string status_500_text(const std::string& endpoint) const {
        return "network error: HTTP status server error (500 Internal Server Error) for url (" +
               m_server.base_url() + "/rest/" + endpoint + ")";
    }

    // The ids of a JSON array of records.
    static std::vector<std::string> ids(const json::Value& list) {
        std::vector<std::string> out;
        if (list.is_array())
            for (const auto& record : list)
                out.push_back(record.value("id", std::string("?")));
        return out;
    }

    testing::TestMusicServer m_server;
    testing::CommandCaller m_caller;
};

} // namespace lumisong
