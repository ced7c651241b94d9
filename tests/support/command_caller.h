#pragma once

// Calls commands the way the page does, through the real dispatcher, from a
// test: a HeadlessHost whose main loop runs on its own thread.
//
//   CommandCaller caller;
//   auto answer = caller.call("nd_login", {{"server", url}, {"username", "demo"}, {"password",
//   "demo"}}); EXPECT_TRUE(answer.ok) << answer.text;

#include "app/headless_host.h"

#include <future>
#include <string>
#include <thread>

namespace lumisong::testing {

struct Answer {
    bool ok = false;
    std::string text; // the result's JSON text, or the error text

    json::Value json() const { return json::Value::parse(text); }
};

// A responder that hands its answer to a future.
Reply reply_to(std::promise<Answer>& promise);

class CommandCaller {
public:
    CommandCaller();
    ~CommandCaller();

    HeadlessHost& host() { return *m_host; }
    AppState& state() { return m_host->state(); }

    // Invokes and waits for the answer (at most two minutes, then fails).
    Answer call(const std::string& name, json::Value args = json::Value::object());

private:
    std::unique_ptr<HeadlessHost> m_host;
    std::thread m_main;
};

} // namespace lumisong::testing
