#pragma once

// Runs the command dispatcher without a window: the "main thread" is an asio
// loop on the thread that calls run(). Used by the lumisong-invoke tool and
// by tests that call commands as the page does.

#include "app/app_handle.h"
#include "app/app_state.h"
#include "app/commands/command_table.h"
#include "base/runtime.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>

namespace lumisong {

class HeadlessHost final : public AppHandle {
public:
    // Events raised by commands go to `on_event` (any thread).
    using EventSink =
        std::function<void(const std::string& event, const std::string& payload_json)>;

    explicit HeadlessHost(unsigned runtime_threads = 0);
    ~HeadlessHost() override;

    AppState& state() { return *m_state; }
    asio::io_context& main_loop() { return m_main; }
    void set_event_sink(EventSink sink) { m_events = std::move(sink); }
    void set_media(MediaHandle* media) { m_media = media; }

    // Dispatches on the main loop as the page would; an unknown name is
    // rejected with "Command <name> not found". Any thread.
    void invoke(std::string name, json::Value args, Reply reply);

    CommandContext context() { return CommandContext{*m_state, *this, m_media}; }

    asio::any_io_executor runtime() override { return m_runtime.executor(); }
    void emit(const std::string& event, const std::string& payload_json) override;
    [[noreturn]] void exit(int code) override;
    std::vector<int> storage_processes() override { return {}; }

    // Runs the main loop until stop().
    void run();
    void stop();

private:
    // The state outlives the runtime, whose tasks use it.
    std::unique_ptr<AppState> m_state;
    Runtime m_runtime;
    asio::io_context m_main;
    asio::executor_work_guard<asio::io_context::executor_type> m_work;
    EventSink m_events;
    MediaHandle* m_media = nullptr;
};

} // namespace lumisong
