// The transport thread over loopback: it sleeps while it has nothing to do,
// and new work, a stall and the client's end each still reach it.

#include "net/http_client.h"
#include "support/http_test_server.h"
#include "support/process.h"

#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace lumisong::net {
namespace {

using namespace std::chrono_literals;

// Generous: only a request that nothing woke the thread for waits this long.
constexpr auto answer_limit = 20s;

Result<HttpResponse, HttpError> fetch(HttpClient& client, HttpRequest request) {
    auto answer = std::make_shared<std::promise<Result<HttpResponse, HttpError>>>();
    auto future = answer->get_future();
    client.get_raw(std::move(request), [answer](Result<HttpResponse, HttpError> result) {
        answer->set_value(std::move(result));
    });
    if (future.wait_for(answer_limit) != std::future_status::ready)
        return tl::unexpected(HttpError{HttpFailure::Timeout, "never answered", {}, false});
    return future.get();
}

HttpRequest request_for(std::string url, std::optional<std::chrono::seconds> stall = {}) {
    HttpRequest request;
    request.url = std::move(url);
    request.stall_timeout = stall;
    return request;
}

long long sleeps_over_a_while() {
    const auto before = testing::sleeps_of_thread_named("lumisong-http");
    std::this_thread::sleep_for(3500ms);
    return testing::sleeps_of_thread_named("lumisong-http") - before;
}

TEST(HttpClient, ItsThreadSleepsWithoutATransferAndWakesForTheNextOne) {
    testing::HttpTestServer server([](const testing::HttpRequest& request) {
        if (request.path == "/stall") {
            auto response = testing::HttpResponse::text(200, "never whole");
            response.stall_after = 2;
            return response;
        }
        return testing::HttpResponse::text(200, "hello");
    });
    auto made = HttpClient::create();
    ASSERT_TRUE(made) << made.error().text;
    auto& client = **made;
    ASSERT_TRUE(fetch(client, request_for(server.base_url() + "/a")));

    for (const char* path : {"/b", "/c"}) {
        SCOPED_TRACE(path);
        // A thread that looked for work on its own would go to sleep again
        // several times in this while; a busy machine only makes it wake less.
        EXPECT_LE(sleeps_over_a_while(), 1);
        auto answer = fetch(client, request_for(server.base_url() + path));
        ASSERT_TRUE(answer) << answer.error().url;
        EXPECT_EQ(answer->body, "hello");
    }

    // While a transfer runs, its stall is still found.
    auto stalled = fetch(client, request_for(server.base_url() + "/stall", 1s));
    ASSERT_FALSE(stalled);
    EXPECT_EQ(stalled.error().kind, HttpFailure::Timeout);

    // The client's end wakes the idle thread too.
    EXPECT_LE(sleeps_over_a_while(), 1);
    auto ended =
        std::async(std::launch::async, [owned = std::move(*made)]() mutable { owned.reset(); });
    EXPECT_EQ(ended.wait_for(answer_limit), std::future_status::ready);
    server.release_held();
}

// A failure before any answer says whether a connection stood: a connect
// refused or never answered had none, a server that closed without a byte
// had one.
TEST(HttpClient, AFailureSaysWhetherAConnectionStood) {
    testing::HttpTestServer server([](const testing::HttpRequest& request) {
        auto response = testing::HttpResponse::text(200, "hello");
        response.drop = request.path == "/drop";
        response.hold = request.path == "/hold";
        return response;
    });
    testing::HttpTestServer unanswered(
        [](const testing::HttpRequest&) { return testing::HttpResponse::text(200, "hello"); });
    unanswered.hang_connects();
    const struct {
        const char* name;
        std::string url;
        HttpFailure kind;
        bool connected;
    } cases[] = {
        {"refused", "http://127.0.0.1:" + std::to_string(testing::closed_loopback_port()) + "/",
         HttpFailure::Send, false},
        {"closed without a byte", server.base_url() + "/drop", HttpFailure::Send, true},
        {"never answered", unanswered.base_url() + "/", HttpFailure::Timeout, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A client of its own each: no connection is kept from one to the next.
        auto made = HttpClient::create();
        ASSERT_TRUE(made) << made.error().text;
        HttpRequest request = request_for(c.url);
        request.connect_timeout = 300ms;
        auto answer = fetch(**made, request);
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error().kind, c.kind);
        EXPECT_EQ(answer.error().connected, c.connected);
    }
    unanswered.answer_connects();
    auto made = HttpClient::create();
    ASSERT_TRUE(made);
    auto answer = fetch(**made, request_for(unanswered.base_url() + "/"));
    ASSERT_TRUE(answer) << answer.error().url;
    EXPECT_EQ(answer->body, "hello");

    // A connection kept from an earlier request stood too.
    ASSERT_TRUE(fetch(**made, request_for(server.base_url() + "/")));
    auto held = fetch(**made, request_for(server.base_url() + "/hold", 1s));
    server.release_held();
    ASSERT_FALSE(held);
    EXPECT_EQ(held.error().kind, HttpFailure::Timeout);
    EXPECT_TRUE(held.error().connected);
}

// A request made while the thread is busy with another, here from the
// other's completion on the thread itself, is started before the thread
// sleeps: no wake is left to end that sleep once a perform has drained it.
TEST(HttpClient, ARequestMadeWhileTheThreadWorksIsStartedBeforeItSleeps) {
    testing::HttpTestServer server(
        [](const testing::HttpRequest&) { return testing::HttpResponse::text(200, "hello"); });
    auto made = HttpClient::create();
    ASSERT_TRUE(made) << made.error().text;
    auto& client = **made;
    auto second = std::make_shared<std::promise<Result<HttpResponse, HttpError>>>();
    auto answered = second->get_future();
    client.get_raw(request_for(server.base_url() + "/first"),
                   [&client, second,
                    url = server.base_url() + "/second"](Result<HttpResponse, HttpError> first) {
                       if (!first) {
                           second->set_value(std::move(first));
                           return;
                       }
                       client.get_raw(request_for(url), [second](auto result) {
                           second->set_value(std::move(result));
                       });
                   });
    // The idle wait is a minute: only a request found without a wake comes
    // back in this time.
    ASSERT_EQ(answered.wait_for(answer_limit), std::future_status::ready);
    auto answer = answered.get();
    ASSERT_TRUE(answer) << answer.error().url;
    EXPECT_EQ(answer->body, "hello");
}

TEST(HttpClient, ARetryAfterIsReadInSecondsOrAsADate) {
    // Sun, 06 Nov 1994 08:49:37 GMT
    const auto date = std::chrono::system_clock::time_point(std::chrono::seconds(784111777));
    const struct {
        const char* value;
        std::chrono::system_clock::time_point now;
        std::optional<std::chrono::seconds> seconds;
    } cases[] = {
        {"120", date, std::chrono::seconds(120)},
        {" 5 ", date, std::chrono::seconds(5)},
        {"0", date, std::chrono::seconds(0)},
        {"Sun, 06 Nov 1994 08:49:37 GMT", date - std::chrono::seconds(30),
         std::chrono::seconds(30)},
        {"Sun, 06 Nov 1994 08:49:37 GMT", date + std::chrono::seconds(30), std::chrono::seconds(0)},
        {"Thu, 29 Feb 2024 23:59:59 GMT",
         std::chrono::system_clock::time_point(std::chrono::seconds(1709251199 - 1)),
         std::chrono::seconds(1)},
        {"soon", date, std::nullopt},
        {"-1", date, std::nullopt},
        {"Sunday, 06-Nov-94 08:49:37 GMT", date, std::nullopt},
        {"Sun, 06 Nov 1994 08:49:37 UTC", date, std::nullopt},
        {"Sun, 06 Now 1994 08:49:37 GMT", date, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(retry_after_value(c.value, c.now), c.seconds);
    }
}

// A wake that a libcurl version loses costs the idle thread no more than a
// minute.
TEST(HttpClient, TheIdleWaitIsAMinuteAtMost) {
    EXPECT_LE(idle_wait_limit, std::chrono::seconds(60));
}

} // namespace
} // namespace lumisong::net
