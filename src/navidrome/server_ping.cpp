/*
 * Asks a music server for a ping and remembers the outcome per client, failures included. A call
 * first looks for a recent answer, and only without one builds the address, sends the request and
 * judges the body by its JSON shape. The answers live in one process-wide list behind a mutex,
 * which is held for each lookup or store but not while the request is in flight.
 */
#include "navidrome/server_ping.h"

#include "base/json_read.h"

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

namespace lumisong {

namespace {

// A ping answer is a few hundred bytes.
constexpr std::size_t largest_ping_reply = 64 * 1024;

// The latest answer per signed-in client: its transport (held weakly, so no
// later client takes its place by address), server and user.
class PingAnswers {
public:
    using Clock = std::chrono::steady_clock;

    std::optional<bool> fresh(const NavidromeClient& client, std::chrono::milliseconds kept_for) {
        std::lock_guard lock(m_mutex);
        const Answer* answer = find(client);
        // The limit itself counts as too old: with 5 s, an answer aged 4.9 s is reused and one
        // aged 5.0 s is asked again.
        if (!answer || Clock::now() - answer->at >= kept_for)
            return std::nullopt;
        return answer->answered;
    }

    void keep(const NavidromeClient& client, bool answered) {
        std::lock_guard lock(m_mutex);
        // Must come before find, since erasing shifts the elements and would leave its pointer
        // aimed at the wrong entry.
        std::erase_if(m_answers, [](const Answer& a) { return a.transport.expired(); });
        Answer* answer = find(client);
        if (!answer)
            answer =
                &m_answers.emplace_back(Answer{client.transport, client.server, client.username});
        answer->at = Clock::now();
        answer->answered = answered;
    }

private:
    struct Answer {
        std::weak_ptr<net::HttpClient> transport;
        std::string server;
        std::string username;
        Clock::time_point at{};
        bool answered = false;
    };

    // Call with m_mutex held; the pointer is good only until m_answers changes. Transports match
    // when neither orders before the other by owner, which works without locking the weak pointer.
    Answer* find(const NavidromeClient& client) {
        for (auto& answer : m_answers)
            if (!answer.transport.owner_before(client.transport) &&
                !client.transport.owner_before(answer.transport) &&
                answer.server == client.server && answer.username == client.username)
                return &answer;
        return nullptr;
    }

    std::mutex m_mutex;
    std::vector<Answer> m_answers; // protected by m_mutex
};

PingAnswers& answers() {
    static PingAnswers* all = new PingAnswers; // never destroyed: detached downloads ask it
    return *all;
}

// A "subsonic-response" object with a status, "ok" or not.
bool subsonic_envelope(const std::string& body) {
    json::Value document;
    try {
        document = json::Value::parse(body, nullptr, /*allow_exceptions=*/false);
    } catch (const std::exception&) {
        return false; // numbers beyond double's range throw even so
    }
    if (!document.is_object())
        return false;
    auto envelope = document.find("subsonic-response");
    if (envelope == document.end() || !envelope->is_object())
        return false;
    auto status = envelope->find("status");
    return status != envelope->end() && status->is_string();
}

} // namespace

// The client is taken by value so the coroutine still owns it after suspending. Calls that overlap
// before an answer is stored each send their own ping.
asio::awaitable<bool> server_answers(NavidromeClient client, PingOptions options) {
    if (auto known = answers().fresh(client, options.kept_for))
        co_return *known;
    auto url = build_url(client, "ping", {});
    // Returns without storing anything, as no server was asked.
    if (!url || !client.transport)
        co_return false;
    net::HttpRequest request;
    request.url = std::move(*url);
    request.connect_timeout = options.connect_limit;
    request.stall_timeout = options.stall_limit;
    request.max_body_bytes = largest_ping_reply;
    auto executor = co_await asio::this_coro::executor;
    auto response =
        co_await client.transport->async_get(std::move(request), executor, asio::use_awaitable);
    // A failed request is stored as false too, so later calls within kept_for don't wait out the
    // timeouts again.
    const bool answered = response && subsonic_envelope(response->body);
    answers().keep(client, answered);
    co_return answered;
}

} // namespace lumisong
