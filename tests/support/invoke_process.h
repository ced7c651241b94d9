#pragma once

// lumisong-invoke as a child process, driven one call at a time as the page
// would drive the back-end, for tests that need a process of their own (one
// that may exit, or whose environment points the build's settings at
// loopback servers).
//
//     InvokeProcess invoke({{"LUMISONG_LRCLIB_URL", lrclib.base_url()}});
//     auto answer = invoke.call("nd_login", {{"server", url}, ...});
//     EXPECT_TRUE(answer.ok) << answer.text;
//     EXPECT_EQ(invoke.finish(), 0);
//
// The child inherits this process's environment plus the given variables;
// its standard error goes to ours. The destructor kills a child still
// running. Not thread-safe: one test thread drives it.

#include "support/command_caller.h"

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace lumisong::testing {

// <build>/tools/lumisong-invoke, found from the test binary in <build>/tests.
std::filesystem::path lumisong_invoke_path();

class InvokeProcess {
public:
    using Environment = std::vector<std::pair<std::string, std::string>>;

    explicit InvokeProcess(Environment environment = {});
    ~InvokeProcess();
    InvokeProcess(const InvokeProcess&) = delete;
    InvokeProcess& operator=(const InvokeProcess&) = delete;

    // Sends one invocation and waits for its answer (at most `limit`). An
    // answer that does not come, or a child that ends first, is a failed
    // Answer whose text says so.
    Answer call(const std::string& name, json::Value args = json::Value::object(),
                std::chrono::milliseconds limit = std::chrono::seconds(60));

    // Sends the invocations (no arguments) in one write, so that they run at
    // once, and waits (at most `limit` in all) for their answers, in the
    // order sent; one that does not come is a failed Answer.
    std::vector<Answer> call_at_once(const std::vector<std::string>& names,
                                     std::chrono::milliseconds limit = std::chrono::seconds(60));

    // Ends the input and waits (at most `limit`) for the child to exit; its
    // exit code, or -1 when it was killed or did not end in time.
    int finish(std::chrono::milliseconds limit = std::chrono::seconds(60));

    // The child's process id; -1 when it could not start.
    pid_t pid() const { return m_pid; }

    // Every line the child wrote so far that was not an answer (events).
    const std::vector<std::string>& other_lines() const { return m_other; }

private:
    // The next line, or nullopt at the end of output or after the deadline.
    std::optional<std::string> read_line(std::chrono::steady_clock::time_point deadline);
    int wait_for_exit(std::chrono::steady_clock::time_point deadline);

    pid_t m_pid = -1;
    int m_input = -1;
    int m_output = -1;
    int m_next_id = 1;
    std::string m_buffer;
    std::vector<std::string> m_other;
    std::optional<int> m_exit;
};

} // namespace lumisong::testing
