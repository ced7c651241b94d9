#pragma once

// Test helpers of the cover cache and the art scheme: the cache home, the
// headers of every answer, and a responder that hands its answer to a
// future. Tests only.

#include "art/art_reply.h"
#include "support/cache_home.h"

#include <chrono>
#include <future>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace lumisong::testing {

using ArtHeaders = std::vector<std::pair<std::string, std::string>>;

// The two headers of every answer, with this content type.
inline ArtHeaders art_headers(const char* content_type) {
    return {{"content-type", content_type}, {"cache-control", "public, max-age=86400"}};
}

class PromiseResponder final : public ArtResponder {
public:
    explicit PromiseResponder(std::promise<ArtResponse> promise) : m_promise(std::move(promise)) {}
    void respond(ArtResponse response) override { m_promise.set_value(std::move(response)); }

private:
    std::promise<ArtResponse> m_promise;
};

// Waits for an answer; a request left unanswered for a minute fails the test
// (status -1) instead of hanging it.
inline ArtResponse wait_for(std::future<ArtResponse>& future) {
    if (future.wait_for(std::chrono::minutes(1)) != std::future_status::ready) {
        ADD_FAILURE() << "no answer within a minute";
        return ArtResponse{-1, {}, {}};
    }
    return future.get();
}

} // namespace lumisong::testing
