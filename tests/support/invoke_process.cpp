/*
 * Runs lumisong-invoke as a child process and talks to it over two pipes, one JSON message per
 * line. The constructor spawns the child; call() and call_at_once() write requests under fresh ids
 * and pick out the answers by id, setting unmatched lines aside in m_other. Reading goes through
 * read_line(), whose buffer carries leftover bytes from one call to the next. finish() closes the
 * child's input, drains its output and collects the exit code, and the destructor kills a child
 * that was not collected.
 */
#include "support/invoke_process.h"

#include <cstring>
#include <fcntl.h>
#include <map>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace lumisong::testing {

// Found relative to the running test binary, not the working directory: /build/tests/some_test
// leads to /build/tools/lumisong-invoke.
std::filesystem::path lumisong_invoke_path() {
    return std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path() / "tools" /
           "lumisong-invoke";
}

InvokeProcess::InvokeProcess(Environment environment) {
    // A map, so that a variable given by the caller replaces the inherited one instead of
    // appearing twice.
    std::map<std::string, std::string> variables;
    for (char** entry = environ; *entry; ++entry) {
        std::string_view text(*entry);
        auto equals = text.find('=');
        if (equals != std::string_view::npos)
            variables[std::string(text.substr(0, equals))] = std::string(text.substr(equals + 1));
    }
    for (auto& [name, value] : environment)
        variables[name] = value;
    std::vector<std::string> entries;
    for (const auto& [name, value] : variables)
        entries.push_back(name + "=" + value);
    // These pointers lead into the strings of entries, which therefore must be complete by now and
    // stay untouched until posix_spawn returns.
    std::vector<char*> envp;
    for (auto& entry : entries)
        envp.push_back(entry.data());
    envp.push_back(nullptr);

    // Close-on-exec keeps the raw pipe ends out of the child. If it inherited the write end of its
    // own input, it would never see end of file there.
    int to_child[2], from_child[2];
    if (::pipe2(to_child, O_CLOEXEC) != 0)
        return;
    if (::pipe2(from_child, O_CLOEXEC) != 0) {
        ::close(to_child[0]);
        ::close(to_child[1]);
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The duplicates do not carry the close-on-exec flag, so the child keeps them as its standard
    // input and output.
    posix_spawn_file_actions_adddup2(&actions, to_child[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, from_child[1], STDOUT_FILENO);
    std::string program = lumisong_invoke_path().string();
    std::vector<char*> argv{program.data(), nullptr};
    if (posix_spawn(&m_pid, program.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0)
        m_pid = -1;
    // The parent must give up the child's ends too: with the output's write end still open here,
    // reading would not reach end of file after the child exits.
    posix_spawn_file_actions_destroy(&actions);
    ::close(to_child[0]);
    ::close(from_child[1]);
    m_input = to_child[1];
    m_output = from_child[0];
}

InvokeProcess::~InvokeProcess() {
    if (m_input >= 0)
        ::close(m_input);
    // Once m_exit is set the child has been reaped and its pid may belong to another process, so
    // it must not be signalled.
    if (m_pid > 0 && !m_exit) {
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
    }
    if (m_output >= 0)
        ::close(m_output);
}

// Returns the next line without its newline, or nullopt at the deadline, at end of file or on an
// error. The buffer is searched before the clock is checked, so a line already received is
// returned even after the deadline. An unfinished line stays in the buffer.
std::optional<std::string>
InvokeProcess::read_line(std::chrono::steady_clock::time_point deadline) {
    while (true) {
        auto end = m_buffer.find('\n');
        if (end != std::string::npos) {
            std::string line = m_buffer.substr(0, end);
            m_buffer.erase(0, end + 1);
            return line;
        }
        // Worked out anew on each pass, so interruptions and partial lines do not extend the wait.
        // Less than a whole millisecond counts as none.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || m_output < 0)
            return std::nullopt;
        pollfd fd{m_output, POLLIN, 0};
        int ready = ::poll(&fd, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return std::nullopt;
        char chunk[4096];
        ssize_t n = ::read(m_output, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return std::nullopt;
        m_buffer.append(chunk, static_cast<std::size_t>(n));
    }
}

Answer InvokeProcess::call(const std::string& name, json::Value args,
                           std::chrono::milliseconds limit) {
    if (m_pid <= 0 || m_input < 0)
        return Answer{false, "lumisong-invoke is not running"};
    int id = m_next_id++;
    json::Value message{{"id", id}, {"cmd", name}, {"args", std::move(args)}};
    std::string line = message.dump() + "\n";
    if (::write(m_input, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
        return Answer{false, "lumisong-invoke took no input"};
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (auto text = read_line(deadline)) {
        // Ordered, so that the result's text keeps the order of its keys.
        auto answer = nlohmann::ordered_json::parse(*text, nullptr, false);
        if (answer.is_object() && answer.contains("id") && answer["id"] == id) {
            if (answer.contains("ok"))
                return Answer{true, answer["ok"].dump()};
            if (answer.contains("error") && answer["error"].is_string())
                return Answer{false, answer["error"].get<std::string>()};
        }
        m_other.push_back(*text);
    }
    return Answer{false, "lumisong-invoke gave no answer"};
}

// Sends the requests in a single write before reading, and accepts the answers in whatever order
// they come. With ids 7 and 8 for two names, an answer to 8 that arrives first still lands in the
// second place. The limit covers the whole batch, and a request without an answer by then keeps
// the failure filled in at the start.
std::vector<Answer> InvokeProcess::call_at_once(const std::vector<std::string>& names,
                                                std::chrono::milliseconds limit) {
    std::vector<Answer> answers(names.size(), Answer{false, "lumisong-invoke gave no answer"});
    if (m_pid <= 0 || m_input < 0)
        return answers;
    std::string lines;
    std::map<int, std::size_t> waiting; // id: the answer's place
    for (std::size_t i = 0; i < names.size(); ++i) {
        int id = m_next_id++;
        waiting[id] = i;
        json::Value message{{"id", id}, {"cmd", names[i]}, {"args", json::Value::object()}};
        lines += message.dump() + "\n";
    }
    if (::write(m_input, lines.data(), lines.size()) != static_cast<ssize_t>(lines.size()))
        return answers;
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!waiting.empty()) {
        auto text = read_line(deadline);
        if (!text)
            break;
        auto answer = nlohmann::ordered_json::parse(*text, nullptr, false);
        // The type check comes first because get<int>() throws on an id that is not a number.
        auto found = answer.is_object() && answer.contains("id") && answer["id"].is_number()
                         ? waiting.find(answer["id"].get<int>())
                         : waiting.end();
        if (found == waiting.end()) {
            m_other.push_back(*text);
            continue;
        }
        if (answer.contains("ok"))
            answers[found->second] = Answer{true, answer["ok"].dump()};
        else if (answer.contains("error") && answer["error"].is_string())
            answers[found->second] = Answer{false, answer["error"].get<std::string>()};
        // A repeated answer to the same id no longer matches and goes to m_other.
        waiting.erase(found);
    }
    return answers;
}

// Gives the exit code, or -1 when the child was ended by a signal, is still running at the
// deadline or cannot be waited for. The code is remembered because a child can be reaped just
// once.
int InvokeProcess::wait_for_exit(std::chrono::steady_clock::time_point deadline) {
    if (m_exit)
        return *m_exit;
    while (true) {
        int status = 0;
        // Asked before the deadline is checked, so a child that has already exited is collected
        // even when draining used up the time.
        pid_t done = ::waitpid(m_pid, &status, WNOHANG);
        if (done == m_pid) {
            m_exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            return *m_exit;
        }
        if (done < 0 && errno != EINTR)
            return -1;
        if (std::chrono::steady_clock::now() >= deadline)
            return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

int InvokeProcess::finish(std::chrono::milliseconds limit) {
    if (m_pid <= 0)
        return -1;
    // End of file on its input is the child's cue to finish, so this comes before the draining.
    // The -1 makes later calls fail early and keeps the destructor from closing the descriptor
    // twice.
    if (m_input >= 0) {
        ::close(m_input);
        m_input = -1;
    }
    auto deadline = std::chrono::steady_clock::now() + limit;
    // Keep the pipe drained so the child never blocks on its output.
    while (auto line = read_line(deadline))
        m_other.push_back(*line);
    return wait_for_exit(deadline);
}

} // namespace lumisong::testing
