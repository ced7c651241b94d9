// A task on the runtime waiting for a change that other threads report.

#include "base/change_signal.h"
#include "base/runtime.h"
#include "support/eventually.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace lumisong {
namespace {

using namespace std::chrono_literals;

struct Waiter {
    ChangeSignal signal;
    std::atomic<int> woken{0};
};

// Counts the ends of its waits, for ever.
asio::awaitable<void> count_wakes(std::shared_ptr<Waiter> waiter) {
    while (true) {
        co_await waiter->signal.wait();
        ++waiter->woken;
    }
}

TEST(ChangeSignal, AWaitEndsAtTheFirstNotifySinceTheLastResetFromAnyThread) {
    auto waiter = std::make_shared<Waiter>();
    {
        Runtime runtime(4);
        // Told before it waits: its first wait ends at once, the next one
        // waits on.
        waiter->signal.notify();
        spawn_detached(runtime.executor(), count_wakes(waiter));
        ASSERT_TRUE(testing::eventually([&] { return waiter->woken == 1; }));
        std::this_thread::sleep_for(100ms);
        EXPECT_EQ(waiter->woken, 1);

        // Many threads at once, while it waits and while it wakes.
        std::vector<std::thread> threads;
        for (int i = 0; i < 4; ++i)
            threads.emplace_back([&] {
                for (int n = 0; n < 500; ++n)
                    waiter->signal.notify();
            });
        for (auto& thread : threads)
            thread.join();
        ASSERT_TRUE(testing::eventually([&] { return waiter->woken >= 2; }));
        // What was told before the last wake is not told again.
        std::this_thread::sleep_for(100ms);
        const int settled = waiter->woken;
        std::this_thread::sleep_for(100ms);
        EXPECT_EQ(waiter->woken, settled);

        std::thread([&] { waiter->signal.notify(); }).join();
        EXPECT_TRUE(testing::eventually([&] { return waiter->woken == settled + 1; }));
        // Its wait is still pending when the runtime ends: dropped with it.
    }
    waiter->signal.notify();

    // A reset forgets what was told before it.
    auto fresh = std::make_shared<Waiter>();
    Runtime runtime(2);
    fresh->signal.notify();
    fresh->signal.reset();
    spawn_detached(runtime.executor(), count_wakes(fresh));
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(fresh->woken, 0);
    fresh->signal.notify();
    EXPECT_TRUE(testing::eventually([&] { return fresh->woken == 1; }));
}

} // namespace
} // namespace lumisong
