#pragma once

// Whether the music server itself is there: a reverse proxy in front of a
// server that is restarting answers every address with its own 404 page, the
// server's ping among them, while a server that lost one song still answers
// its ping as a Subsonic server does. The answer is kept a few seconds per
// signed-in client, so a run of songs answered 404 costs one ping.

#include "navidrome/navidrome_client.h"

#include <chrono>

#include <asio/awaitable.hpp>

namespace lumisong {

inline constexpr std::chrono::seconds ping_answer_kept{5};

struct PingOptions {
    std::chrono::milliseconds connect_limit{10'000};
    std::chrono::seconds stall_limit{30};
    // An answer older than this is asked again.
    std::chrono::milliseconds kept_for = ping_answer_kept;
};

// True when the server's ping is answered with a "subsonic-response"
// envelope, whatever its status ("failed" for a sign-in is the server too);
// false for anything else: a page, a 5xx, no answer, a bad address. Runs on
// the caller's executor; the request goes through the client's transport.
asio::awaitable<bool> server_answers(NavidromeClient client, PingOptions options = {});

} // namespace lumisong
