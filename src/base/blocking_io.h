#pragma once

// Blocking file work of coroutines runs on two small pools of its own, so a
// slow disk holds that work only, never the runtime's workers that every
// command needs. The long lane takes whole-file work (writing a track or a
// cover with its sync, pruning a cache folder); the quick lane takes the
// short look-ups and opens that a play or a shown cover waits for, so those
// never queue behind a 200 MB write.

#include "base/runtime.h"

#include <exception>
#include <type_traits>
#include <utility>

#include <asio/async_result.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>

namespace lumisong {

inline constexpr unsigned blocking_io_threads = 2;
inline constexpr unsigned quick_io_threads = 2;

// The pools, started at first use and kept until the process ends.
Runtime& blocking_io_runtime();
Runtime& quick_io_runtime();

// Runs `work` on `pool` and resumes the caller on its own executor with the
// result; an exception of `work` is rethrown in the caller. The caller is
// suspended until then, so `work` may refer to the caller's frame. After the
// one post back the pool touches nothing of the caller's runtime, which may
// then end at any moment. `work`'s result must be default-constructible and
// movable.
template <class Work> auto run_on(Runtime& pool, Work work) {
    using Value = std::invoke_result_t<Work&>;
    return asio::async_initiate<const asio::use_awaitable_t<>&, void(std::exception_ptr, Value)>(
        [&pool](auto handler, Work work) {
            auto home = asio::get_associated_executor(handler);
            asio::post(pool.executor(), [handler = std::move(handler), work = std::move(work),
                                         home = std::move(home)]() mutable {
                std::exception_ptr error;
                Value value{};
                try {
                    value = work();
                } catch (...) {
                    error = std::current_exception();
                }
                asio::post(home, [handler = std::move(handler), error,
                                  value = std::move(value)]() mutable {
                    std::move(handler)(error, std::move(value));
                });
            });
        },
        asio::use_awaitable, std::move(work));
}

// run_on the long lane: whole-file writes, syncs, prunes.
template <class Work> auto blocking_io(Work work) {
    return run_on(blocking_io_runtime(), std::move(work));
}

// run_on the quick lane: a metadata look-up, an open, the read of a small
// file. Never a write, a sync or a folder listing.
template <class Work> auto quick_io(Work work) {
    return run_on(quick_io_runtime(), std::move(work));
}

} // namespace lumisong
