// What the output stream costs and how soon a resume is heard, on a private
// PulseAudio daemon with one null sink, for the sound server's client (the
// system output), SDL2 on the same server (the output before it) and mpv,
// all in one run:
//
//   - the sink input's buffer and sink latency while playing (pactl);
//   - CPU (% of one core) of the player's process and of the sound server,
//     playing and paused (from 5 s after the pause on), nothing recording;
//   - Resume -> audible: from the resume of a cached song, paused 2 s, to
//     the first loud frame on the null sink's monitor (parec, 5 ms
//     fragments), median and worst of the rounds; and the worst after 6 s
//     paused (when the stream has let go of the server).
//
//   bench_stream_states [SECONDS_PER_FIGURE]     (default 10)
//
// Needs pulseaudio, pactl, parec and mpv in PATH. Prints one table.

#include "audio_out/audio_output.h"
#include "player/player.h"
#include "support/eventually.h"
#include "support/private_sound_server.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "support/wav_bytes.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <numbers>
#include <optional>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace lumisong;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
// What every player of a run plays on; shared memory as a desktop has it.
using Daemon = testing::PrivateSoundServer;

using testing::eventually;

// A 440 Hz tone, stereo 16-bit at 44.1 kHz, as a WAV file's bytes.
std::vector<std::uint8_t> tone_wav(int seconds) {
    return testing::stereo_wav(44100u * static_cast<std::uint32_t>(seconds), [](std::uint32_t i) {
        const auto sample =
            static_cast<std::int16_t>(16000 * std::sin(2 * std::numbers::pi * 440 * i / 44100.0));
        return std::array{sample, sample};
    });
}

std::optional<long> cpu_ticks(pid_t pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(file)), {});
    const auto close = text.rfind(')');
    if (close == std::string::npos)
        return std::nullopt;
    std::vector<std::string> fields;
    std::string field;
    for (char c : text.substr(close + 2)) {
        if (c == ' ') {
            fields.push_back(field);
            field.clear();
        } else {
            field += c;
        }
    }
    if (fields.size() < 13)
        return std::nullopt;
    return std::stol(fields[11]) + std::stol(fields[12]);
}

// % of one core of each process over the next `span`.
std::vector<double> cpu_over(const std::vector<pid_t>& pids, std::chrono::seconds span) {
    std::vector<long> before;
    for (pid_t pid : pids)
        before.push_back(cpu_ticks(pid).value_or(0));
    const auto start = Clock::now();
    std::this_thread::sleep_for(span);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const double hz = static_cast<double>(::sysconf(_SC_CLK_TCK));
    std::vector<double> percent;
    for (std::size_t i = 0; i < pids.size(); ++i)
        percent.push_back(100.0 * static_cast<double>(cpu_ticks(pids[i]).value_or(0) - before[i]) /
                          hz / seconds);
    return percent;
}

// The server's own figures for our sink input: buffer and sink latency.
std::string latency(const Daemon& daemon) {
    const auto listing = daemon.pactl({"list", "sink-inputs"}).out;
    std::string found;
    for (const char* label : {"Buffer Latency: ", "Sink Latency: "}) {
        const auto at = listing.find(label);
        if (at != std::string::npos)
            found +=
                std::to_string(std::strtol(listing.c_str() + at + std::strlen(label), nullptr, 10) /
                               1000) +
                " ms ";
    }
    return found.empty() ? "-" : found;
}

// The monitor, read in 5 ms fragments: when sound last began after quiet.
class Monitor {
public:
    explicit Monitor(const Daemon& daemon) {
        const std::string command = "PULSE_SERVER=" + daemon.server() +
                                    " exec parec -d lumisong_null.monitor --raw --format=s16le "
                                    "--rate=48000 --channels=2 --latency-msec=5";
        m_pipe = ::popen(command.c_str(), "r");
        m_thread = std::thread([this] {
            std::vector<std::int16_t> block(240 * 2);
            while (!m_stop && m_pipe) {
                const std::size_t got = std::fread(block.data(), 2, block.size(), m_pipe);
                if (got == 0)
                    break;
                const auto now = Clock::now();
                bool loud = false;
                for (std::size_t i = 0; i < got; ++i)
                    loud = loud || std::abs(block[i]) > 4000;
                if (!loud)
                    continue;
                std::lock_guard lock(m_mutex);
                if (!m_last_loud || now - *m_last_loud > 50ms)
                    m_onset = now;
                m_last_loud = now;
            }
        });
    }
    ~Monitor() {
        m_stop = true;
        if (m_pipe)
            ::pclose(m_pipe); // parec ends on its broken pipe
        if (m_thread.joinable())
            m_thread.join();
    }
    std::optional<Clock::time_point> onset_after(Clock::time_point since) const {
        std::lock_guard lock(m_mutex);
        if (m_onset && *m_onset >= since)
            return m_onset;
        return std::nullopt;
    }
    bool quiet() const {
        std::lock_guard lock(m_mutex);
        return !m_last_loud || Clock::now() - *m_last_loud > 100ms;
    }

private:
    FILE* m_pipe = nullptr;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    mutable std::mutex m_mutex;
    std::optional<Clock::time_point> m_last_loud; // protected by m_mutex
    std::optional<Clock::time_point> m_onset;     // protected by m_mutex
};

struct Figures {
    std::string name;
    std::string latency;
    double app_playing = 0, server_playing = 0, app_paused = 0, server_paused = 0;
    std::vector<double> resume_ms;        // paused 2 s
    std::vector<double> resume_parked_ms; // paused 6 s
};

double median(std::vector<double> values) {
    if (values.empty())
        return NAN;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

Figures measure_player(const Daemon& daemon, const char* name,
                       std::shared_ptr<platform::AudioOutput> output, std::chrono::seconds span,
                       int rounds) {
    Figures figures;
    figures.name = name;
    ::setenv("PULSE_SERVER", daemon.server().c_str(), 1);
    auto player = Player::start({.output = std::move(output)});
    if (!player) {
        std::fprintf(stderr, "%s: %s\n", name, player.error().text.c_str());
        return figures;
    }
    player->play(StreamBuffer::from_bytes(tone_wav(600)), false);
    eventually([&] { return player->status().position_secs > 1.0; });
    figures.latency = latency(daemon);
    const pid_t self = ::getpid();
    auto cpu = cpu_over({self, daemon.pid()}, span);
    figures.app_playing = cpu[0];
    figures.server_playing = cpu[1];
    player->send(PlayerCommand::Pause{});
    std::this_thread::sleep_for(5s);
    cpu = cpu_over({self, daemon.pid()}, span);
    figures.app_paused = cpu[0];
    figures.server_paused = cpu[1];
    // The monitor's small fragments keep the sink busy: only from here on.
    Monitor monitor(daemon);
    std::this_thread::sleep_for(300ms);
    for (int round = 0; round < rounds + 3; ++round) {
        // Paused long enough that the stream is corked again; the last
        // rounds long enough that it has let go of the server.
        const bool parked = round >= rounds;
        eventually([&] { return monitor.quiet(); });
        std::this_thread::sleep_for(parked ? 6s : 2s);
        const auto resumed = Clock::now();
        player->send(PlayerCommand::Resume{});
        std::optional<Clock::time_point> heard;
        eventually([&] { return (heard = monitor.onset_after(resumed)).has_value(); }, 5s);
        if (heard)
            (parked ? figures.resume_parked_ms : figures.resume_ms)
                .push_back(std::chrono::duration<double, std::milli>(*heard - resumed).count());
        std::this_thread::sleep_for(500ms);
        player->send(PlayerCommand::Pause{});
    }
    ::unsetenv("PULSE_SERVER");
    return figures;
}

// mpv's IPC: one JSON command.
void mpv_command(const std::string& socket, const std::string& json) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socket.c_str());
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        const std::string line = json + "\n";
        [[maybe_unused]] auto sent = ::write(fd, line.data(), line.size());
        std::this_thread::sleep_for(50ms);
    }
    ::close(fd);
}

Figures measure_mpv(const Daemon& daemon, std::chrono::seconds span) {
    Figures figures;
    figures.name = "mpv";
    const auto file = daemon.path("tone.wav");
    {
        const auto bytes = tone_wav(600);
        std::ofstream out(file, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
    }
    const auto socket = daemon.path("mpv.sock").string();
    const pid_t mpv = testing::start_process(
        {"mpv", "--no-video", "--really-quiet", "--input-ipc-server=" + socket, file.string()},
        {{"PULSE_SERVER", daemon.server()}});
    std::this_thread::sleep_for(2s);
    figures.latency = latency(daemon);
    auto cpu = cpu_over({mpv, daemon.pid()}, span);
    figures.app_playing = cpu[0];
    figures.server_playing = cpu[1];
    mpv_command(socket, R"({"command":["set_property","pause",true]})");
    std::this_thread::sleep_for(5s);
    cpu = cpu_over({mpv, daemon.pid()}, span);
    figures.app_paused = cpu[0];
    figures.server_paused = cpu[1];
    testing::stop_process(mpv);
    return figures;
}

} // namespace

int main(int argc, char** argv) {
    const std::chrono::seconds span{argc > 1 ? std::atoi(argv[1]) : 10};
    Daemon daemon(Daemon::Options{.shared_memory = true});
    if (!daemon.ready()) {
        std::fprintf(stderr, "bench_stream_states: the sound server did not start\n");
        return 1;
    }
    std::vector<Figures> rows;
    rows.push_back(measure_player(daemon, "lumisong, sound server's client",
                                  platform::system_audio_output(), span, 10));
    rows.push_back(measure_player(daemon, "lumisong on SDL2 (before)",
                                  platform::sdl_audio_output("pulseaudio"), span, 10));
    rows.push_back(measure_mpv(daemon, span));
    std::this_thread::sleep_for(2s);
    const auto idle = cpu_over({daemon.pid()}, span);

    std::printf("%-34s %-16s %8s %8s %8s %8s %10s %10s %10s\n", "", "buffer, sink", "app", "server",
                "app", "server", "resume ms", "resume ms", "after 6 s");
    std::printf("%-34s %-16s %8s %8s %8s %8s %10s %10s %10s\n", "", "", "playing", "playing",
                "paused", "paused", "median", "worst", "worst");
    for (const auto& row : rows) {
        const double worst = row.resume_ms.empty()
                                 ? NAN
                                 : *std::max_element(row.resume_ms.begin(), row.resume_ms.end());
        const double parked_worst =
            row.resume_parked_ms.empty()
                ? NAN
                : *std::max_element(row.resume_parked_ms.begin(), row.resume_parked_ms.end());
        std::printf("%-34s %-16s %7.2f%% %7.2f%% %7.2f%% %7.2f%% %10.1f %10.1f %10.1f\n",
                    row.name.c_str(), row.latency.c_str(), row.app_playing, row.server_playing,
                    row.app_paused, row.server_paused, median(row.resume_ms), worst, parked_worst);
    }
    std::printf("%-34s %-16s %8s %7.2f%%\n", "sound server, no client", "", "", idle[0]);
    const auto& ours = rows[0];
    const auto& mpv = rows[2];
    std::printf("ratios: playing app+server / mpv %.2f; server paused / no-client idle %.2f; "
                "server playing / mpv's %.2f\n",
                (ours.app_playing + ours.server_playing) / (mpv.app_playing + mpv.server_playing),
                ours.server_paused / std::max(idle[0], 0.01),
                ours.server_playing / std::max(mpv.server_playing, 0.01));
    return 0;
}
