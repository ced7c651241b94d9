// The engine on a real sound server: a private PulseAudio daemon whose only
// sink is a null sink, the player on the system's default output, and parec
// recording the sink's monitor.

#include "player/player.h"
#include "support/player_test_support.h"
#include "support/process.h"
#include "support/temp_dir.h"

#include <cmath>
#include <complex>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <numbers>
#include <optional>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

namespace lumisong {
namespace {

using namespace std::chrono_literals;
using testing::fixture_track;

constexpr std::size_t record_rate = 48000;
constexpr std::size_t window = record_rate / 10;

bool eventually(const std::function<bool()>& done, std::chrono::seconds limit = 20s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (done())
            return true;
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

// The amplitude of the frequency in one channel of 100 ms of interleaved
// stereo (the tones are whole cycles in it).
double amplitude(const std::vector<std::int16_t>& samples, std::size_t first_frame, int channel,
                 double frequency) {
    std::complex<double> sum;
    for (std::size_t n = 0; n < window; ++n) {
        const double x =
            samples[(first_frame + n) * 2 + static_cast<std::size_t>(channel)] / 32768.0;
        sum += x * std::polar(1.0, -2.0 * std::numbers::pi * frequency * static_cast<double>(n) /
                                       static_cast<double>(record_rate));
    }
    return 2.0 * std::abs(sum) / static_cast<double>(window);
}

std::vector<std::int16_t> read_recording(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::vector<char> bytes{std::istreambuf_iterator<char>(file), {}};
    std::vector<std::int16_t> samples(bytes.size() / 2);
    if (!samples.empty())
        std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
    return samples;
}

// Somewhere in the recording: 100 ms of the fixture's tones, 440 Hz on the
// left and 660 Hz on the right, each at about half of full scale.
bool holds_the_tone(const std::vector<std::int16_t>& samples) {
    const std::size_t frames = samples.size() / 2;
    for (std::size_t first = 0; first + window <= frames; first += window / 2) {
        if (amplitude(samples, first, 0, 440) > 0.3 && amplitude(samples, first, 1, 660) > 0.3 &&
            amplitude(samples, first, 0, 660) < 0.05 && amplitude(samples, first, 1, 440) < 0.05)
            return true;
    }
    return false;
}

class PulseNullSink {
public:
    PulseNullSink() {
        std::filesystem::create_directories(m_dir / "runtime");
        std::filesystem::permissions(m_dir / "runtime", std::filesystem::perms::owner_all);
        m_server = "unix:" + (m_dir / "native").string();
        // Off any session bus: a sound server already on it holds the name
        // this one would take, and it would refuse to start.
        const testing::EnvironmentChanges env = {
            {"HOME", m_dir.path().string()},
            {"XDG_RUNTIME_DIR", (m_dir / "runtime").string()},
            {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (m_dir / "no-bus").string()}};
        m_daemon = testing::start_process(
            {"pulseaudio", "--daemonize=no", "--exit-idle-time=-1", "--disallow-exit", "-n",
             "--use-pid-file=no", "--disable-shm=yes",
             "--load=module-native-protocol-unix socket=" + (m_dir / "native").string() +
                 " auth-anonymous=1",
             "--load=module-null-sink sink_name=lumisong_null rate=48000"},
            env);
        m_ready = m_daemon > 0 && eventually([&] {
                      return testing::run_process({"pactl", "info"}, {{"PULSE_SERVER", m_server}})
                                 .exit_code == 0;
                  });
    }
    ~PulseNullSink() { testing::stop_process(m_daemon); }

    bool ready() const { return m_ready; }
    const std::string& server() const { return m_server; }
    // A stopped daemon takes connections and never answers.
    void freeze(bool frozen) const { ::kill(m_daemon, frozen ? SIGSTOP : SIGCONT); }
    std::filesystem::path path(std::string_view name) const { return m_dir / name; }

private:
    testing::TempDir m_dir{"lumisong-pulse"};
    std::string m_server;
    pid_t m_daemon = -1;
    bool m_ready = false;
};

// parec, ended however the test ends.
struct Recorder {
    pid_t pid;
    ~Recorder() { testing::stop_process(pid); }
};

TEST(PlayerSound, ATrackSoundsOnTheDefaultOutput) {
    PulseNullSink pulse;
    ASSERT_TRUE(pulse.ready()) << "the sound server did not start";
    // SDL reaches the sound server through the client library, which reads
    // this when SDL's audio starts (with the first device opened).
    ::setenv("PULSE_SERVER", pulse.server().c_str(), 1);

    const auto recording = pulse.path("monitor.raw");
    const Recorder recorder{
        testing::start_process({"parec", "-d", "lumisong_null.monitor", "--raw", "--format=s16le",
                                "--rate=48000", "--channels=2", recording.string()},
                               {{"PULSE_SERVER", pulse.server()}})};
    ASSERT_GT(recorder.pid, 0);
    {
        auto player = Player::start();
        ASSERT_TRUE(player) << player.error().text;
        player->play(fixture_track("long.wav"), false);
        EXPECT_TRUE(eventually([&] { return holds_the_tone(read_recording(recording)); }))
            << "no tone in " << read_recording(recording).size() / 2 << " recorded frames";
        const auto playing = player->status();
        EXPECT_EQ(playing.plays, 1u);
        EXPECT_TRUE(playing.active);
        EXPECT_GT(playing.position_secs, 0.0);

        player->send(PlayerCommand::Pause{});
        EXPECT_TRUE(eventually([&] { return player->status().paused; }));
        player->send(PlayerCommand::Stop{});
        EXPECT_TRUE(eventually([&] { return !player->status().active; }));
        EXPECT_EQ(player->status().ended, 0u);
    }
    ::unsetenv("PULSE_SERVER");
}

// The microseconds after `label` in pactl's listing ("Buffer Latency: 92879 usec").
std::optional<long> usec_after(const std::string& listing, const std::string& label) {
    const auto at = listing.find(label);
    if (at == std::string::npos)
        return std::nullopt;
    return std::strtol(listing.c_str() + at + label.size(), nullptr, 10);
}

TEST(PlayerSound, WhatTheMixerChangesReachesTheSinkWithin150Ms) {
    // Pause, seek and volume act in our mixer: they are heard once what the
    // sound server already holds of our stream has played.
    PulseNullSink pulse;
    ASSERT_TRUE(pulse.ready()) << "the sound server did not start";
    ::setenv("PULSE_SERVER", pulse.server().c_str(), 1);
    {
        auto player = Player::start();
        ASSERT_TRUE(player) << player.error().text;
        player->play(fixture_track("long.wav"), false);
        ASSERT_TRUE(eventually([&] { return player->status().position_secs > 1.0; }));
        const auto listing = testing::run_process({"pactl", "list", "sink-inputs"},
                                                  {{"PULSE_SERVER", pulse.server()}})
                                 .out;
        const auto buffer = usec_after(listing, "Buffer Latency: ");
        const auto sink = usec_after(listing, "Sink Latency: ");
        ASSERT_TRUE(buffer && sink) << listing;
        EXPECT_LE(*buffer + *sink, 150'000) << listing;
        // The device buffer is no longer SDL's usual 20 ms.
        EXPECT_GE(*buffer + *sink, 40'000) << listing;
    }
    ::unsetenv("PULSE_SERVER");
}

// A sound server that takes connections and never says a word.
class SilentSoundServer {
public:
    SilentSoundServer() {
        m_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string path = (m_dir / "native").string();
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(m_fd, 8) != 0)
            return;
        m_server = "unix:" + path;
        m_thread = std::thread([this] {
            std::vector<int> held;
            while (!m_stop) {
                pollfd waiting{m_fd, POLLIN, 0};
                if (::poll(&waiting, 1, 20) > 0)
                    if (int client = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC); client >= 0)
                        held.push_back(client);
            }
            for (int client : held)
                ::close(client);
        });
    }
    ~SilentSoundServer() {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        if (m_fd >= 0)
            ::close(m_fd);
    }
    const std::string& server() const { return m_server; }

private:
    testing::TempDir m_dir{"lumisong-silent"};
    int m_fd = -1;
    std::string m_server;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

TEST(PlayerSound, ASoundServerThatNeverAnswersGivesTheDiagnosticNotAHang) {
    SilentSoundServer silent;
    ASSERT_FALSE(silent.server().empty());
    ::setenv("PULSE_SERVER", silent.server().c_str(), 1);
    std::mutex mutex;
    std::vector<std::string> lines;
    {
        auto player = Player::start({.diagnostic = [&](const std::string& line) {
            std::lock_guard lock(mutex);
            lines.push_back(line);
        }});
        ASSERT_TRUE(player) << player.error().text;
        player->play(fixture_track("tone44s.wav"), false);
        EXPECT_TRUE(eventually([&] {
            std::lock_guard lock(mutex);
            return !lines.empty();
        }));
        // The thread is back at its cycles; while that open is stuck, the
        // next Play fails at once.
        player->play(fixture_track("tone44s.wav"), false);
        EXPECT_TRUE(eventually([&] {
            std::lock_guard lock(mutex);
            return lines.size() == 2;
        }));
        EXPECT_EQ(player->status(), PlayerStatus{});
    }
    std::lock_guard lock(mutex);
    EXPECT_EQ(lines,
              (std::vector<std::string>{
                  "audio: no output device: the output device did not answer within 5 s",
                  "audio: no output device: the output device has not answered an earlier open"}));
    ::unsetenv("PULSE_SERVER");
}

TEST(PlayerSound, ReleasingAnOutputNeverWaitsOnAnOpenStuckInTheSoundServer) {
    PulseNullSink pulse;
    ASSERT_TRUE(pulse.ready()) << "the sound server did not start";
    ::setenv("PULSE_SERVER", pulse.server().c_str(), 1);
    std::mutex mutex;
    std::vector<std::string> lines;
    {
        auto player = Player::start({.diagnostic = [&](const std::string& line) {
            std::lock_guard lock(mutex);
            lines.push_back(line);
        }});
        ASSERT_TRUE(player) << player.error().text;
        player->play(fixture_track("long.wav"), false);
        ASSERT_TRUE(eventually([&] { return player->status().plays == 1; }));

        // The sound server stops answering: the next Play's device open is
        // stuck inside SDL, and the playing track's output is released.
        pulse.freeze(true);
        player->play(fixture_track("tone44s.wav"), false);
        EXPECT_TRUE(eventually([&] {
            std::lock_guard lock(mutex);
            return !lines.empty();
        }));
        // The thread is back at its cycles.
        player->play(fixture_track("tone44s.wav"), false);
        EXPECT_TRUE(eventually(
            [&] {
                std::lock_guard lock(mutex);
                return lines.size() == 2;
            },
            3s));
        EXPECT_TRUE(eventually([&] { return !player->status().active; }, 3s));
        pulse.freeze(false);
    }
    std::lock_guard lock(mutex);
    EXPECT_EQ(lines,
              (std::vector<std::string>{
                  "audio: no output device: the output device did not answer within 5 s",
                  "audio: no output device: the output device has not answered an earlier open"}));
    ::unsetenv("PULSE_SERVER");
}

} // namespace
} // namespace lumisong
