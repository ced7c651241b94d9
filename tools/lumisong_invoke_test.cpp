// lumisong-invoke as a child process, signing in to the test music server and
// calling commands over its line protocol.

#include "support/test_music_server.h"

#include <algorithm>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <optional>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

// POSIX asks the program to declare this itself. It is handed to posix_spawn() so that the child
// runs with this test's environment.
extern char** environ;

namespace lumisong::testing {
namespace {

using nlohmann::json;

// Built beside this test binary: build/<preset>/tools/lumisong-invoke.
std::filesystem::path invoke_path() {
    // The link names the running test binary, so the result does not depend on the working
    // directory. The first parent_path() drops the file name, the second the folder it lies in.
    return std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path() / "tools" /
           "lumisong-invoke";
}

// The child with its standard input and output on pipes. The destructor
// closes its input and reaps it (killing it first if it is still running).
class InvokeProcess {
public:
    InvokeProcess() {
        int input[2], output[2];
        // With O_CLOEXEC the child does not inherit the test's ends. Holding a copy of input[1],
        // it would never see the end of its own input.
        if (pipe2(input, O_CLOEXEC) != 0 || pipe2(output, O_CLOEXEC) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Descriptors made by dup2 do not carry close-on-exec, so 0 and 1 stay open in the
        // program. Standard error is left shared with the test.
        posix_spawn_file_actions_adddup2(&actions, input[0], 0);
        posix_spawn_file_actions_adddup2(&actions, output[1], 1);
        const std::string program = invoke_path().string();
        char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
        // posix_spawn() returns the error number, and m_pid need not hold a usable value then. -1
        // marks "no child" for the other methods.
        if (posix_spawn(&m_pid, program.c_str(), &actions, nullptr, argv, environ) != 0)
            m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(input[0]);
        // While the test kept this end open, read_line() would wait out its 60 s after the child
        // ended, instead of seeing the end of the output.
        close(output[1]);
        m_in = input[1];
        m_out = output[0];
    }
    ~InvokeProcess() {
        // Input is closed first, so a child that ends at end of input can do so during the wait in
        // exit_code().
        close_input();
        if (m_out >= 0)
            close(m_out);
        if (m_pid > 0 && exit_code() == -2) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
    }

    bool started() const { return m_pid > 0; }

    void send(const json& line) {
        std::string text = line.dump() + "\n";
        // dump() escapes line breaks inside strings, so a request stays one line. A failed ASSERT
        // leaves only send(), not the test that called it.
        ASSERT_EQ(write(m_in, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }
    void close_input() {
        if (m_in >= 0)
            close(m_in);
        // The test closes the input and the destructor does so again; -1 keeps the second call
        // from closing a number that has since been reused.
        m_in = -1;
    }

    // The next line of output, or nullopt at its end or after 60 s of silence.
    std::optional<std::string> read_line() {
        for (;;) {
            // One read may bring several lines or part of one. After "a\nb\nc", two calls return
            // "a" and "b" without reading, and "c" waits for its line end.
            auto newline = m_buffer.find('\n');
            if (newline != std::string::npos) {
                std::string line = m_buffer.substr(0, newline);
                m_buffer.erase(0, newline + 1);
                return line;
            }
            pollfd ready{m_out, POLLIN, 0};
            if (poll(&ready, 1, 60'000) <= 0)
                return std::nullopt;
            char chunk[4096];
            ssize_t got = read(m_out, chunk, sizeof chunk);
            // Zero is the end of the pipe. Text left in m_buffer without a line end is not
            // returned.
            if (got <= 0)
                return std::nullopt;
            m_buffer.append(chunk, static_cast<std::size_t>(got));
        }
    }

    // The exit code once the child has ended (waiting up to 60 s); -2 if it has not.
    int exit_code() {
        // 600 rounds of 100 ms make the 60 s. With no child, or one already reaped, the loop is
        // skipped and m_status is the answer.
        for (int i = 0; i < 600 && m_pid > 0; ++i) {
            int status = 0;
            pid_t done = waitpid(m_pid, &status, WNOHANG);
            if (done == m_pid) {
                // Once reaped, the id may go to another process, so it is forgotten before the
                // destructor could signal it.
                m_pid = -1;
                m_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
                return m_status;
            }
            pollfd none{-1, 0, 0};
            // With no descriptors to watch, poll() is a plain 100 ms sleep.
            poll(&none, 0, 100);
        }
        return m_pid > 0 ? -2 : m_status;
    }

private:
    pid_t m_pid = -1;
    int m_status = -1;
    int m_in = -1;
    int m_out = -1;
    // Output already read from the pipe but not yet returned by read_line().
    std::string m_buffer;
};

TEST(LumisongInvoke, SignsInAndAnswersServerCommands) {
    ASSERT_TRUE(std::filesystem::exists(invoke_path())) << invoke_path();
    TestMusicServer server;
    InvokeProcess invoke;
    ASSERT_TRUE(invoke.started());

    invoke.send({{"id", 1}, {"cmd", "nd_get_genres"}});
    EXPECT_EQ(invoke.read_line(), R"({"id":1,"error":"not logged in"})");
    // The slash after the base address is deliberate: signing in has to work with it.
    invoke.send(
        {{"id", 2},
         {"cmd", "nd_login"},
         {"args",
          {{"server", server.base_url() + "/"}, {"username", "demo"}, {"password", "demo"}}}});
    EXPECT_EQ(invoke.read_line(), R"({"id":2,"ok":null})");

    invoke.send({{"id", 3}, {"cmd", "nd_get_album"}, {"args", {{"id", "al-1"}}}});
    invoke.send(
        {{"id", 4},
         {"cmd", "nd_get_albums"},
         {"args",
          {{"listType", "alphabeticalByName"}, {"offset", 3}, {"size", 3}, {"folders", {1, 2}}}}});
    // A string where a boolean belongs: this call must fail on its arguments, and the sorted
    // endpoint list below has no request for it.
    invoke.send(
        {{"id", 5}, {"cmd", "nd_set_starred"}, {"args", {{"id", "tr-8-1"}, {"starred", "yes"}}}});
    invoke.send({{"id", 6}, {"cmd", "nd_create_share"}, {"args", {{"id", "tr-8-1"}}}});
    // The four calls may still be running here. They must be answered all the same, and the end of
    // output then ends the loop below.
    invoke.close_input();

    // Answers come as each call ends, in any order.
    std::map<int, json> answers;
    while (auto line = invoke.read_line()) {
        json answer = json::parse(*line);
        answers[answer["id"].get<int>()] = answer;
    }
    // Checked before the lookups, because operator[] on the map would add a null answer for an
    // absent id.
    ASSERT_EQ(answers.size(), 4u);
    EXPECT_EQ(answers[3]["ok"]["name"], "Northern Lights");
    EXPECT_EQ(answers[3]["ok"]["song"].size(), 3u);
    json album_ids = json::array();
    for (const auto& album : answers[4]["ok"])
        album_ids.push_back(album["id"]);
    EXPECT_EQ(album_ids, json({"al-6", "al-7", "al-2"}));
    EXPECT_EQ(answers[5]["error"], "invalid args `starred` for command `nd_set_starred`: invalid "
                                   "type: string \"yes\", expected a boolean");
    EXPECT_EQ(answers[6]["ok"], server.base_url() + "/share/sh-1");
    EXPECT_EQ(invoke.exit_code(), 0);

    std::vector<std::string> endpoints;
    for (const auto& request : server.requests())
        endpoints.push_back(request.endpoint);
    // Requests of calls that overlap have no fixed order. getAlbumList2 stands twice, matching the
    // two folders asked for, and ping belongs to the login.
    std::sort(endpoints.begin(), endpoints.end());
    EXPECT_EQ(endpoints, (std::vector<std::string>{"createShare", "getAlbum", "getAlbumList2",
                                                   "getAlbumList2", "ping"}));
}

} // namespace
} // namespace lumisong::testing
