/*
 * Commands can be posted from any thread, but they queue on one asio loop and execute on the
 * thread inside run(). A work guard keeps that loop waiting while the queue is empty. Events skip
 * the loop and reach the sink directly on the thread that raises them.
 */
#include "app/headless_host.h"

#include <cstdio>
#include <unistd.h>

#include <asio/post.hpp>

namespace lumisong {

namespace {

// Start-up cannot go on without the state's worker threads.
std::unique_ptr<AppState> build_state_or_exit() {
    auto state = build_app_state();
    if (!state) {
        std::fprintf(stderr, "%s\n", state.error().text.c_str());
        std::fflush(stderr);
        ::_exit(101);
    }
    return std::move(*state);
}

} // namespace

HeadlessHost::HeadlessHost(unsigned runtime_threads)
    : m_state(build_state_or_exit()), m_runtime(runtime_threads),
      m_work(asio::make_work_guard(m_main)) {}

HeadlessHost::~HeadlessHost() = default;

void HeadlessHost::invoke(std::string name, json::Value args, Reply reply) {
    asio::post(m_main, [this, name = std::move(name), args = std::move(args),
                        reply = std::move(reply)]() mutable {
        Invocation invocation{std::move(name), std::move(args), std::move(reply)};
        // A false result means no command took the name, so the reply is still in the invocation
        // and must be answered here.
        if (!dispatch_command(context(), invocation))
            invocation.reply.reject(command_not_found(invocation.name));
    });
}

void HeadlessHost::emit(const std::string& event, const std::string& payload_json) {
    if (m_events)
        m_events(event, payload_json);
}

void HeadlessHost::exit(int code) {
    std::fflush(stdout);
    std::fflush(stderr);
    ::_exit(code);
}

void HeadlessHost::run() {
    m_main.run();
}

void HeadlessHost::stop() {
    // Dropping the guard alone would let run() finish the queued commands first; stopping the loop
    // leaves them unrun.
    m_work.reset();
    m_main.stop();
}

} // namespace lumisong
