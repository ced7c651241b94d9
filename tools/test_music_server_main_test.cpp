// The lumisong-test-server program, as the README and the page's tests use it.

#include "support/curl_fetch.h"
#include "support/fixtures.h"
#include "support/test_music_server.h"

#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

extern char** environ;

namespace lumisong::testing {
namespace {

// The build puts the tests in <build>/tests and the program in <build>/tools.
std::filesystem::path program_path() {
    // Taken from the test binary's own path, so the test can be run from any working directory.
    return std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path() / "tools" /
           "lumisong-test-server";
}

// Owns one child and the read end of its standard output. A child still running when the object
// goes is killed, so a test that stops at a failed ASSERT leaves no server behind.
class ServerProcess {
public:
    // args is taken by value because argv points into its strings, which must be writable and live
    // until posix_spawn() returns.
    explicit ServerProcess(std::vector<std::string> args) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        std::string program = program_path().string();
        std::vector<char*> argv{program.data()};
        for (auto& arg : args)
            argv.push_back(arg.data());
        // posix_spawn() finds the end of the arguments by this null pointer.
        argv.push_back(nullptr);
        if (posix_spawn(&m_pid, program.c_str(), &actions, nullptr, argv.data(), environ) != 0)
            m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        // With the write end closed here, only the child holds one, so first_line() sees the end
        // of output if the child dies early.
        m_stdout = fds[0];
    }
    ~ServerProcess() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
        if (m_stdout >= 0)
            ::close(m_stdout);
    }

    // The first line on its standard output, or "" after 30 s or at its end.
    std::string first_line() {
        std::string line;
        while (line.find('\n') == std::string::npos) {
            pollfd fd{m_stdout, POLLIN, 0};
            // The 30 s start anew with each read; a timeout and an error both give "".
            if (::poll(&fd, 1, 30000) <= 0)
                return "";
            char chunk[256];
            ssize_t n = ::read(m_stdout, chunk, sizeof chunk);
            if (n <= 0)
                return "";
            line.append(chunk, static_cast<std::size_t>(n));
        }
        // What was read past the first line end is dropped with line, so a second call would not
        // find it.
        return line.substr(0, line.find('\n'));
    }

    // Sends the signal and gives the exit status (-1 when it did not exit normally).
    int stop(int signal_number) {
        ::kill(m_pid, signal_number);
        int status = 0;
        ::waitpid(m_pid, &status, 0);
        // Already reaped: the destructor must not signal this id, which the system may have given
        // to another process.
        m_pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    bool started() const { return m_pid > 0; }

private:
    pid_t m_pid = -1;
    int m_stdout = -1;
};

TEST(TestMusicServerProgram, ServesUntilTerminated) {
    ASSERT_TRUE(std::filesystem::exists(program_path())) << program_path();
    // Port 0 lets parallel runs each get a free port. The space in the password has to survive
    // both the argument list and the signed address.
    ServerProcess process({"--port", "0", "--user", "ann", "--password", "pw d", "--fixtures",
                           fixture_dir().string(), "--prefix", "/music"});
    ASSERT_TRUE(process.started());
    const std::string line = process.first_line();
    const std::string opening = "listening on http://127.0.0.1:";
    // The port is not known beforehand, so only the text before it is compared. An empty line from
    // a timeout fails here too.
    ASSERT_EQ(line.substr(0, opening.size()), opening) << line;
    const std::string base = line.substr(std::string("listening on ").size());
    ASSERT_TRUE(base.ends_with("/music")) << base;
    // "/music" has 6 characters. The /__test addresses are called at the origin, outside the
    // prefix.
    const std::string origin = base.substr(0, base.size() - 6);

    auto ping = fetch(signed_rest_url(base, "ann", "pw d", "ping"));
    EXPECT_EQ(nlohmann::json::parse(ping.body)["subsonic-response"]["status"], "ok");
    // The default account must no longer work once --user and --password are given. 40 is the
    // Subsonic code for a wrong user name or password.
    auto refused = fetch(signed_rest_url(base, "demo", "demo", "ping"));
    EXPECT_EQ(nlohmann::json::parse(refused.body)["subsonic-response"]["error"]["code"], 40);

    FetchOptions post;
    // The fault is set for one ping, which the next fetch uses up by getting status 500.
    post.post_body = R"({"endpoint": "ping", "status": 500, "times": 1})";
    EXPECT_EQ(fetch(origin + "/__test/fault", post).status, 200);
    EXPECT_EQ(fetch(signed_rest_url(base, "ann", "pw d", "ping")).status, 500);
    auto log = nlohmann::json::parse(fetch(origin + "/__test/requests").body);
    // Three pings: the accepted, the refused and the faulted one. The calls to /__test are not
    // counted.
    EXPECT_EQ(log.size(), 3u);

    // 0 means the program caught SIGTERM and returned from main(); death by the signal would give
    // -1.
    EXPECT_EQ(process.stop(SIGTERM), 0);
}

} // namespace
} // namespace lumisong::testing
