/*
 * Runs dbus-daemon and gnome-keyring-daemon in temporary folders and ends them again.
 * PrivateKeyring owns a PrivateSessionBus, starts its daemon with an environment that names that
 * bus, and returns from its constructor only once the default collection answers over it.
 * process_keyring keeps one such keyring for the whole process and remembers a failed start.
 */
#include "support/session_bus.h"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <signal.h>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <utility>

namespace lumisong::testing {

namespace {

// The session bus without service directories, so nothing is activated.
constexpr const char* bus_config =
    R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";

} // namespace

PrivateSessionBus::PrivateSessionBus() {
    auto config = m_config / "session.conf";
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // daemon reads it.
    std::ofstream(config) << bus_config;
    // With --fork the launched process exits while the daemon lives on, so run_process can return.
    // The address is printed first, then the pid, and the lines below are read in that order.
    auto started = run_process({"dbus-daemon", "--config-file=" + config.native(), "--fork",
                                "--nopidfile", "--print-address=1", "--print-pid=1"});
    std::istringstream lines(started.out);
    std::string pid;
    std::getline(lines, m_address);
    std::getline(lines, pid);
    if (started.exit_code != 0 || m_address.empty() || pid.empty())
        throw std::runtime_error("cannot start dbus-daemon: " + started.err);
    m_pid = static_cast<pid_t>(std::stol(pid));
}

PrivateSessionBus::~PrivateSessionBus() {
    kill();
}

void PrivateSessionBus::kill() {
    // The daemon forked away from us, so it is not our child to reap.
    if (m_pid > 0)
        ::kill(m_pid, SIGTERM);
    // A later call, such as the destructor's, then does nothing instead of signalling a pid that
    // may have passed to another process.
    m_pid = -1;
}

EnvironmentChanges PrivateKeyring::environment() const {
    return {{"DBUS_SESSION_BUS_ADDRESS", m_bus.address()},
            {"HOME", (m_home / "home").native()},
            {"XDG_DATA_HOME", (m_home / "data").native()},
            {"XDG_RUNTIME_DIR", (m_home / "runtime").native()}};
}

// The folders and the bus are members, so both exist before this body runs and environment() can
// already name them.
PrivateKeyring::PrivateKeyring() {
    for (const char* name : {"home", "data", "runtime"})
        std::filesystem::create_directories(m_home / name);
    ::chmod((m_home / "runtime").c_str(), 0700);
    // The password unlocks (and first creates) the login keyring.
    m_daemon =
        start_process({"gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"},
                      environment(), "lumisong-test-keyring");
    if (m_daemon < 0)
        throw std::runtime_error("cannot start gnome-keyring-daemon");
    // A started daemon is not yet a usable one, so it is asked every 20 ms for up to 30 seconds.
    auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < give_up) {
        auto alias = run_process({"gdbus", "call", "--session", "--dest", "org.freedesktop.secrets",
                                  "--object-path", "/org/freedesktop/secrets", "--method",
                                  "org.freedesktop.Secret.Service.ReadAlias", "default"},
                                 environment());
        // The call can succeed before a default collection exists, answering with the path "/";
        // only a collection's path means it is ready.
        if (alias.exit_code == 0 && alias.out.find("/collection/") != std::string::npos)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // No destructor runs for an object whose constructor throws, so the daemon has to be ended
    // here.
    stop_process(m_daemon);
    throw std::runtime_error("the keyring daemon did not come up");
}

// The keyring daemon goes first; the members follow in reverse order, the bus and then the
// folders.
PrivateKeyring::~PrivateKeyring() {
    stop_process(m_daemon);
}

void PrivateKeyring::export_to_this_process() const {
    ::setenv("DBUS_SESSION_BUS_ADDRESS", m_bus.address().c_str(), 1);
}

namespace {

PrivateKeyring* g_process_keyring = nullptr;

} // namespace

PrivateKeyring* process_keyring(std::string& failure) {
    static std::string reason;
    // The initialiser runs once, even when the start fails: later calls get the same null and the
    // same reason without another try.
    static bool started = [] {
        try {
            g_process_keyring = new PrivateKeyring();
            g_process_keyring->export_to_this_process();
            // Stops the daemons and removes the folders when the tests end.
            std::atexit([] { delete std::exchange(g_process_keyring, nullptr); });
        } catch (const std::exception& error) {
            reason = error.what();
        }
        return true;
    }();
    (void)started;
    failure = reason;
    return g_process_keyring;
}

} // namespace lumisong::testing
