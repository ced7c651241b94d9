// The companion services through the lumisong-invoke program, as scripts and
// the page's tests drive them: presence frames to a Discord stand-in, the
// media controls through playerctl, saved passwords in a real keyring.

#include "support/fake_discord_ipc.h"
#include "support/process.h"
#include "support/session_bus.h"
#include "support/temp_dir.h"

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

// POSIX leaves it to the program to declare environ.
extern char** environ;

namespace lumisong::testing {
namespace {

// The build puts the tests in <build>/tests and the program in <build>/tools.
std::filesystem::path program_path() {
    // The link holds the test binary's own path, so the result does not depend on the working
    // directory. The first parent_path() drops the file name, the second the tests folder.
    return std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path() / "tools" /
           "lumisong-invoke";
}

// lumisong-invoke with pipes on both ends, talked to line by line.
class Invoker {
public:
    // Starts the program with this process's environment, overlaid by the changes. A failed pipe
    // or spawn is not reported here: m_pid is then -1 and finish() returns -1.
    explicit Invoker(const EnvironmentChanges& changes) {
        int in[2], out[2];
        // Without O_CLOEXEC the child would inherit in[1], the write end of its own standard
        // input, and would never see that input end.
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The copies made by dup2 do not carry the close-on-exec flag, so descriptors 0 and 1 stay
        // open in the program while the original pipe ends close.
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        // Keyed by name, so that a change replaces the inherited entry instead of adding a second
        // one of the same name.
        std::map<std::string, std::string> env;
        for (char** entry = environ; *entry; ++entry) {
            std::string text(*entry);
            auto equals = text.find('=');
            // Split at the first equals sign only, so "A=b=c" gives the name "A" and the value
            // "b=c".
            env[text.substr(0, equals)] = text.substr(equals + 1);
        }
        for (const auto& [name, value] : changes)
            env[name] = value;
        std::vector<std::string> texts;
        for (const auto& [name, value] : env)
            texts.push_back(name + "=" + value);
        // These pointers lead into the strings of texts, so texts must be complete before this and
        // must not grow until the spawn is done.
        std::vector<char*> envp;
        for (auto& text : texts)
            envp.push_back(text.data());
        envp.push_back(nullptr);
        std::string program = program_path().string();
        char* argv[] = {program.data(), nullptr};
        if (::posix_spawn(&m_pid, program.c_str(), &actions, nullptr, argv, envp.data()) != 0)
            m_pid = -1;
        // The child's pipe ends are closed in this process too; while out[1] stayed open here, a
        // read in next() would not see end of file after the program exits.
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        m_in = in[1];
        m_out = out[0];
    }
    // Ends and reaps the program even when a failed ASSERT leaves the test early. After an
    // explicit finish() m_pid is -1 and this does nothing.
    ~Invoker() { (void)finish(); }

    void send(const json::Value& line) {
        std::string text = line.dump() + "\n";
        // A failed ASSERT returns from send() only, so call() still goes on to wait in next().
        ASSERT_EQ(::write(m_in, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }
    // The next line the program writes, parsed; null after half a minute.
    json::Value next() {
        // One deadline for the whole line: output that trickles in does not extend it.
        auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        for (;;) {
            // The buffer is searched before polling because one read can bring several lines;
            // poll() cannot see those already taken from the pipe.
            auto newline = m_buffer.find('\n');
            if (newline != std::string::npos) {
                std::string line = m_buffer.substr(0, newline);
                m_buffer.erase(0, newline + 1);
                return json::Value::parse(line, nullptr, false);
            }
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                give_up - std::chrono::steady_clock::now());
            pollfd wait{m_out, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&wait, 1, static_cast<int>(left.count())) <= 0)
                return json::Value();
            char chunk[4096];
            ssize_t got = ::read(m_out, chunk, sizeof chunk);
            // Zero means the program has closed its output. A last line without its newline is not
            // returned.
            if (got <= 0)
                return json::Value();
            m_buffer.append(chunk, static_cast<std::size_t>(got));
        }
    }
    // Sends one call and gives the answer line.
    json::Value call(int id, const std::string& command, json::Value args = json::Value::object()) {
        // The answer is simply the next line, whichever it is, so a test must take expected events
        // with next() before it makes another call.
        send({{"id", id}, {"cmd", command}, {"args", std::move(args)}});
        return next();
    }
    // Ends the input and gives the exit code.
    int finish() {
        if (m_pid <= 0)
            return -1;
        ::close(m_in);
        // The input has to be closed before this wait: the program exits only after its standard
        // input has ended, so waiting first would hang.
        int status = 0;
        ::waitpid(m_pid, &status, 0);
        ::close(m_out);
        m_pid = -1;
        // Death by a signal also gives -1, so a crash cannot pass for exit code 0.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t m_pid = -1;
    int m_in = -1;
    int m_out = -1;
    std::string m_buffer;
};

// Without a result this builds {"id": 1, "ok": null}, the answer of a command that returns
// nothing.
json::Value ok(int id, json::Value result = nullptr) {
    return {{"id", id}, {"ok", std::move(result)}};
}

TEST(InvokeCompanions, PresenceReachesDiscordThroughTheRuntimeFolder) {
    TempDir runtime{"lumisong-run"};
    FakeDiscordIpc discord(runtime / "discord-ipc-0");
    Invoker invoker({{"XDG_RUNTIME_DIR", runtime.path().native()}});
    EXPECT_EQ(invoker.call(1, "presence_update",
                           {{"title", "T"},
                            {"artist", "A"},
                            {"album", "B"},
                            {"artUrl", "https://h/rest/getCoverArt?t=tok"},
                            {"durationSecs", 100},
                            {"positionSecs", 0},
                            {"paused", true}}),
              ok(1));
    EXPECT_EQ(invoker.call(2, "presence_clear"), ok(2));
    // The handshake, the update and the clear make three frames. This has to be an ASSERT, since
    // the checks below index frames[0] to frames[2].
    ASSERT_TRUE(discord.wait_for_frames(3));
    EXPECT_EQ(invoker.finish(), 0);

    auto frames = discord.frames();
    EXPECT_EQ(frames[0].json(), json::Value({{"v", 1}, {"client_id", LUMISONG_DISCORD_APP_ID}}));
    EXPECT_EQ(frames[1].json()["args"]["activity"],
              json::Value({{"details", "T"},
                           {"state", "A"},
                           {"type", 2},
                           {"status_display_type", 2},
                           {"assets", json::Value::object()}}));
    EXPECT_FALSE(frames[2].json()["args"].contains("activity"));
    // The cover address carries t=tok in its query. Searching the raw payload makes sure it did
    // not slip into some other field.
    EXPECT_EQ(frames[1].payload.find("tok"), std::string::npos);
}

TEST(InvokeCompanions, MediaControlsShowTheTrackAndTheirButtonsComeBackAsEvents) {
    PrivateSessionBus bus;
    TempDir cache{"lumisong-cache"};
    Invoker invoker(
        {{"DBUS_SESSION_BUS_ADDRESS", bus.address()}, {"XDG_CACHE_HOME", cache.path().native()}});
    auto playerctl = [&](std::vector<std::string> args) {
        args.insert(args.begin(), {"playerctl", "-p", "lumisong"});
        return run_process(args, bus.environment());
    };
    // Applied on the worker thread after the answer: wait for it to show.
    auto shows = [&](std::vector<std::string> args, const std::string& expected) {
        auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        std::string seen;
        // Asks again every 20 ms until the output matches exactly, trailing newline included;
        // after 30 seconds it fails with the last output seen.
        while (std::chrono::steady_clock::now() < give_up) {
            seen = playerctl(args).out;
            if (seen == expected)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ADD_FAILURE() << "shows " << seen;
        return false;
    };

    EXPECT_EQ(invoker.call(1, "media_update",
                           {{"title", "T"},
                            {"artist", "A"},
                            {"album", "B"},
                            {"artUrl", nullptr},
                            {"durationSecs", 200},
                            {"positionSecs", 10},
                            {"playing", true}}),
              ok(1));
    // MPRIS gives the length in microseconds, so 200 seconds read 200000000.
    ASSERT_TRUE(shows({"metadata", "--format", "{{title}}|{{artist}}|{{album}}|{{mpris:length}}"},
                      "T|A|B|200000000\n"));
    EXPECT_EQ(playerctl({"status"}).out, "Playing\n");

    EXPECT_EQ(playerctl({"play-pause"}).exit_code, 0);
    // The button press travels over the bus and comes back as an event line. It must be read here,
    // or the next call() would take it for its answer.
    EXPECT_EQ(invoker.next(), json::Value({{"event", "media-control"}, {"payload", "toggle"}}));
    EXPECT_EQ(playerctl({"position", "83.25"}).exit_code, 0);
    EXPECT_EQ(invoker.next(), json::Value({{"event", "media-seek"}, {"payload", 83.25}}));

    EXPECT_EQ(invoker.call(2, "media_clear"), ok(2));
    EXPECT_TRUE(shows({"status"}, "Stopped\n"));
    EXPECT_EQ(invoker.finish(), 0);
}

TEST(InvokeCompanions, SavedPasswordsLiveInTheKeyringOnly) {
    PrivateKeyring keyring;
    TempDir home{"lumisong-home"};
    auto env = keyring.environment();
    // Cache and data go to the temporary home, away from the folders of the user running the
    // tests.
    env.push_back({"XDG_CACHE_HOME", (home / "cache").native()});
    env.push_back({"XDG_DATA_HOME", (home / "data").native()});
    Invoker invoker(env);
    json::Value login = {{"server", "https://music.example"}, {"username", "demo"}};
    json::Value save = login;
    save["password"] = "correct horse";
    EXPECT_EQ(invoker.call(1, "credential_save", save), ok(1));
    EXPECT_EQ(invoker.call(2, "credential_load", login), ok(2, "correct horse"));
    // A second program reads the entry, which shows that the password is in the keyring and not
    // just in the memory of lumisong-invoke.
    EXPECT_EQ(run_process(
                  {"secret-tool", "lookup", "server", "https://music.example", "username", "demo"},
                  keyring.environment())
                  .out,
              "correct horse");
    EXPECT_EQ(invoker.call(3, "credential_clear", login), ok(3));
    // Loading a cleared password is a success with a null result, not an error.
    EXPECT_EQ(invoker.call(4, "credential_load", login), ok(4));
    EXPECT_EQ(invoker.finish(), 0);
}

TEST(InvokeCompanions, WithoutAKeyringThePasswordStaysInMemoryAndNothingLandsOnDisk) {
    PrivateSessionBus bus; // no Secret Service on it
    TempDir home{"lumisong-home"};
    Invoker invoker({{"DBUS_SESSION_BUS_ADDRESS", bus.address()},
                     {"HOME", home.path().native()},
                     {"XDG_CACHE_HOME", (home / "cache").native()},
                     {"XDG_DATA_HOME", (home / "data").native()}});
    json::Value login = {{"server", "https://music.example"}, {"username", "demo"}};
    json::Value save = login;
    save["password"] = "correct horse";
    EXPECT_EQ(invoker.call(1, "credential_save", save), ok(1));
    EXPECT_EQ(invoker.call(2, "credential_load", login), ok(2, "correct horse"));
    EXPECT_EQ(invoker.finish(), 0);

    // Scanned after finish(), so that files written during shutdown are covered as well.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(home.path())) {
        if (!entry.is_regular_file())
            continue;
        std::ifstream file(entry.path());
        std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        // Looking for one word also finds the password where its space has been escaped or
        // encoded.
        EXPECT_EQ(bytes.find("horse"), std::string::npos) << entry.path();
    }
}

} // namespace
} // namespace lumisong::testing
