/*
 * Sends one art request through a real headless host and waits for the answer its runtime
 * produces, a 503 that still carries the image headers.
 */
#include "app/headless_host.h"
#include "art/art_scheme.h"
#include "support/art_test_support.h"

#include <future>
#include <memory>

#include <gtest/gtest.h>

namespace lumisong {
namespace {

using testing::PromiseResponder;
using testing::wait_for;

TEST(ArtScheme, TheHandlerStartsATaskOnTheApplicationRuntime) {
    testing::CacheHome home;
    HeadlessHost host(1);
    std::promise<ArtResponse> promise;
    // Taken before the promise moves into the responder, since a moved-from promise has no shared
    // state.
    auto future = promise.get_future();
    spawn_art_request(host.runtime(), host.state().client, "art://localhost/al-1?size=64",
                      std::make_unique<PromiseResponder>(std::move(promise)));
    auto answer = wait_for(future);
    EXPECT_EQ(answer.status, 503);
    EXPECT_EQ(answer.headers, testing::art_headers("image/jpeg"));
}

} // namespace
} // namespace lumisong
