#pragma once

#include <string>
#include <vector>

#include <asio/any_io_executor.hpp>

namespace lumisong {

// The application handle: what the host offers the commands besides the
// state. The window host and the headless invoker each provide one. Lives as
// long as the process.
class AppHandle {
public:
    virtual ~AppHandle() = default;

    // The shared asynchronous runtime.
    virtual asio::any_io_executor runtime() = 0;
    // Raises an event on the page; payload is JSON text. Any thread.
    virtual void emit(const std::string& event, const std::string& payload_json) = 0;
    // Ends the program with this exit code. Any thread; does not return.
    [[noreturn]] virtual void exit(int code) = 0;
    // The processes that write the page's storage and may go on writing it
    // once this one has ended; none without a page. Any thread.
    virtual std::vector<int> storage_processes() = 0;
};

} // namespace lumisong
