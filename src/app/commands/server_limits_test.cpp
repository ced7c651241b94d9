// A server that stops talking, or never stops, cannot hold a command: the
// sign-in, a list command and a cover fail with a network error once their
// bound has passed, and a reply without end is cut off at its size limit.

#include "app/app_state.h"
#include "art/art_scheme.h"
#include "support/art_test_support.h"
#include "support/command_caller.h"
#include "support/heap_peak.h"
#include "support/test_music_server.h"

#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace lumisong {
namespace {

using namespace std::chrono_literals;
using testing::CacheHome;
using testing::CommandCaller;
using testing::Fault;
using testing::TestMusicServer;

constexpr std::size_t reply_limit = 2u << 20;

class ServerLimitsTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_caller.state().server_limits = ServerLimits{1000ms, 1s, reply_limit};
    }

    void sign_in() {
        auto answer = m_caller.call("nd_login", login_args());
        ASSERT_TRUE(answer.ok) << answer.text;
    }

    json::Value login_args() const {
        return {{"server", m_server.base_url()}, {"username", "demo"}, {"password", "demo"}};
    }

    // The failure text of a request: the command's rejection, or for a cover
    // the text of its one diagnostic line (its answer is then 404).
    std::string login_failure() {
        auto answer = m_caller.call("nd_login", login_args());
        return answer.ok ? "succeeded" : answer.text;
    }

    std::string list_failure() {
        auto answer = m_caller.call("nd_get_playlists");
        return answer.ok ? "succeeded" : answer.text;
    }

    std::string cover_failure() {
        std::promise<ArtResponse> promise;
        auto future = promise.get_future();
        ::testing::internal::CaptureStderr();
        spawn_art_request(m_caller.host().runtime(), m_caller.state().client,
                          "art://localhost/cov-al-1",
                          std::make_unique<testing::PromiseResponder>(std::move(promise)));
        auto answer = testing::wait_for(future);
        std::string line = ::testing::internal::GetCapturedStderr();
        if (answer.status != 404)
            return "answered " + std::to_string(answer.status);
        const std::string opening = "art: fetch failed for cov-al-1: ";
        if (!line.starts_with(opening) || !line.ends_with("\n"))
            return "line: " + line;
        return line.substr(opening.size(), line.size() - opening.size() - 1);
    }

    std::string url_part(const std::string& endpoint) const {
        return " for url (" + m_server.base_url() + "/rest/" + endpoint + ")";
    }

    CacheHome m_home;
    TestMusicServer m_server;
    CommandCaller m_caller;
};

TEST_F(ServerLimitsTest, EveryRequestEndsWithinItsBounds) {
    struct Request {
        const char* name;
        std::string endpoint;
        bool signed_in_first;
        std::function<std::string()> failure;
    };
    const std::vector<Request> requests = {
        {"sign-in", "ping", false, [this] { return login_failure(); }},
        {"list command", "getPlaylists", true, [this] { return list_failure(); }},
        {"cover", "getCoverArt", true, [this] { return cover_failure(); }},
    };
    struct Way {
        const char* name;
        Fault fault;
        bool endless;
    };
    const std::vector<Way> ways = {
        {"never a byte", Fault::held(), false},
        {"stalls mid-body", Fault::stalled(), false},
        {"a body without end", Fault::endless_body(), true},
    };

    for (const auto& request : requests) {
        for (const auto& way : ways) {
            SCOPED_TRACE(std::string(request.name) + ", " + way.name);
            m_server.clear_faults();
            std::filesystem::remove_all(m_home.art());
            if (request.signed_in_first)
                sign_in();
            m_server.set_fault(request.endpoint, way.fault);

            // Held and stalled replies are never released: only the bound
            // can end these requests.
            std::string failure;
            auto started = std::chrono::steady_clock::now();
            std::size_t grown = testing::peak_heap_growth([&] { failure = request.failure(); });
            auto took = std::chrono::steady_clock::now() - started;

            const bool head_sent = way.endless || way.fault.stall_after.has_value();
            EXPECT_EQ(failure, head_sent ? "network error: request or response body error"
                                         : "network error: error sending request" +
                                               url_part(request.endpoint));
            EXPECT_LT(took, 20s) << "well under the default bound of 30 s";
            if (way.endless && testing::heap_peak_counted()) {
                EXPECT_LT(grown, 16 * reply_limit) << "the reply stops at its size limit";
            }
            EXPECT_FALSE(std::filesystem::exists(m_home.art() / "cov-al-1_300"));
        }
    }
}

} // namespace
} // namespace lumisong
