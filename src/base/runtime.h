#pragma once

#include <exception>
#include <thread>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>

namespace lumisong {

// The shared asynchronous runtime: a pool of worker threads running asio
// coroutines (command tasks, cover requests, downloads, the feeder). Owned by
// whoever starts the program; in the app it lives until the process ends.
// Any thread may post to it.
class Runtime {
public:
    // threads == 0 picks one per core, at least two.
    explicit Runtime(unsigned threads = 0);
    // Stops the workers and joins them; tasks still suspended are dropped.
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    asio::any_io_executor executor() { return m_context.get_executor(); }

private:
    asio::io_context m_context;
    asio::executor_work_guard<asio::io_context::executor_type> m_work;
    std::vector<std::thread> m_threads;
};

// Starts a coroutine that nobody awaits. An exception that escapes it is
// swallowed: the coroutine itself must answer whoever waits for it.
inline void spawn_detached(asio::any_io_executor executor, asio::awaitable<void> task) {
    asio::co_spawn(executor, std::move(task), [](std::exception_ptr) {});
}

} // namespace lumisong
