/*
 * Runs a PulseAudio daemon apart from the user's own, playing into a null sink and reached through
 * a Unix socket in this object's directory. start() launches it and polls until it answers, and
 * end() stops it. The address does not change, so a daemon started again is found at the same
 * place.
 */
#include "support/private_sound_server.h"

#include "support/eventually.h"

#include <csignal>

namespace lumisong::testing {

PrivateSoundServer::PrivateSoundServer(Options options) : m_options(std::move(options)) {
    std::filesystem::create_directories(m_dir / "runtime");
    std::filesystem::permissions(m_dir / "runtime", std::filesystem::perms::owner_all);
    // Set before start(), whose readiness check already connects through it.
    m_server = "unix:" + (m_dir / "native").string();
    start();
}

PrivateSoundServer::~PrivateSoundServer() {
    end();
}

bool PrivateSoundServer::start() {
    // Off any session bus: a sound server already on it holds the name this
    // one would take, and it would refuse to start.
    const EnvironmentChanges env = {
        {"HOME", m_dir.path().string()},
        {"XDG_RUNTIME_DIR", (m_dir / "runtime").string()},
        {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (m_dir / "no-bus").string()}};
    // `-n` skips the default startup script, so just the modules named here are loaded. The idle
    // and exit options keep the daemon up while no client is connected.
    std::vector<std::string> argv = {
        "pulseaudio",
        "--daemonize=no",
        "--exit-idle-time=-1",
        "--disallow-exit",
        "-n",
        "--use-pid-file=no",
        "--load=module-native-protocol-unix socket=" + (m_dir / "native").string() +
            " auth-anonymous=1",
        "--load=module-null-sink sink_name=lumisong_null rate=" + std::to_string(m_options.rate) +
            " format=" + m_options.format + (m_options.rewinds ? "" : " norewinds=1")};
    if (!m_options.shared_memory)
        argv.emplace_back("--disable-shm=yes");
    m_daemon = start_process(argv, env);
    // A started process may not be listening yet, so `pactl info` is repeated until it succeeds.
    m_ready = m_daemon > 0 && eventually([&] { return pactl({"info"}).exit_code == 0; });
    return m_ready;
}

void PrivateSoundServer::end() {
    stop_process(m_daemon);
    m_daemon = -1;
}

// A stopped daemon keeps its connections open but answers nothing until it is continued. It must
// be running.
void PrivateSoundServer::freeze(bool frozen) const {
    ::kill(m_daemon, frozen ? SIGSTOP : SIGCONT);
}

ProcessOutput PrivateSoundServer::pactl(std::vector<std::string> args) const {
    args.insert(args.begin(), "pactl");
    return run_process(args, {{"PULSE_SERVER", m_server}});
}

pid_t PrivateSoundServer::record(const std::filesystem::path& to) const {
    const pid_t pid = start_process(
        {"parec", "-d", "lumisong_null.monitor", "--raw", "--format=" + m_options.format,
         "--rate=" + std::to_string(m_options.rate), "--channels=2", to.string()},
        {{"PULSE_SERVER", m_server}});
    // Waits until the recorder is attached, so that sound played after the return is captured. A
    // recording already running satisfies this at once.
    eventually([&] { return !pactl({"list", "short", "source-outputs"}).out.empty(); });
    return pid;
}

} // namespace lumisong::testing
