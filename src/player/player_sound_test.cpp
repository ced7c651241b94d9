// The engine on a real sound server: a private PulseAudio daemon whose only
// sink is a null sink, the player on the system's default output, and parec
// recording the sink's monitor.

#include "audio_out/audio_output.h"
#include "audio_out/audio_output_backends.h"
#include "player/player.h"
#include "support/eventually.h"
#include "support/player_test_support.h"
#include "support/private_sound_server.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "support/wav_bytes.h"

#include <algorithm>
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
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

namespace lumisong {
namespace {

using namespace std::chrono_literals;
using testing::eventually;
using testing::fixture_track;

constexpr std::size_t record_rate = 48000;
// 4800 frames, or 100 ms. That holds 44 full cycles of 440 Hz and 66 of 660 Hz, so neither tone
// leaks into the measurement of the other.
constexpr std::size_t window = record_rate / 10;

// The amplitude of the frequency in one channel of 100 ms of interleaved
// stereo (the tones are whole cycles in it).
double amplitude(const std::vector<std::int16_t>& samples, std::size_t first_frame, int channel,
                 double frequency) {
    // Correlates the channel with a rotating phasor, which is a single bin of a Fourier transform.
    // The caller must leave a whole window of frames after first_frame.
    std::complex<double> sum;
    for (std::size_t n = 0; n < window; ++n) {
        const double x =
            samples[(first_frame + n) * 2 + static_cast<std::size_t>(channel)] / 32768.0;
        sum += x * std::polar(1.0, -2.0 * std::numbers::pi * frequency * static_cast<double>(n) /
                                       static_cast<double>(record_rate));
    }
    // A sine of amplitude A adds up to A * window / 2, because half of it belongs to the negative
    // frequency; the factor 2 restores A.
    return 2.0 * std::abs(sum) / static_cast<double>(window);
}

// May be called while the recorder is still writing. An odd last byte, half of a sample, is
// dropped by the division, and a later call picks the sample up whole.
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
    // Steps by half a window, 2400 frames, so a tone lasting 150 ms contains at least one complete
    // window wherever it begins.
    for (std::size_t first = 0; first + window <= frames; first += window / 2) {
        // The two lower bounds find the tones, and the two upper bounds show that they are on
        // their own sides. Swapped channels or a mono mix would fail those.
        if (amplitude(samples, first, 0, 440) > 0.3 && amplitude(samples, first, 1, 660) > 0.3 &&
            amplitude(samples, first, 0, 660) < 0.05 && amplitude(samples, first, 1, 440) < 0.05)
            return true;
    }
    return false;
}

using PulseNullSink = testing::PrivateSoundServer;

// The names of this process's threads.
std::vector<std::string> thread_names() {
    // Linux lists one directory per thread here. A thread can end between the listing and the
    // read; its name then cannot be read and is left out.
    std::vector<std::string> names;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        if (std::getline(comm, name))
            names.push_back(name);
    }
    return names;
}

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
        // The player lives in an inner scope so that its destruction, which waits for the audio
        // thread, comes before PULSE_SERVER is unset and before the recorder and the server go.
        // The other tests with a player nest it in the same way.
        auto player = Player::start();
        ASSERT_TRUE(player) << player.error().text;
        player->play(fixture_track("long.wav"), false);
        EXPECT_TRUE(eventually([&] { return holds_the_tone(read_recording(recording)); }))
            << "no tone in " << read_recording(recording).size() / 2 << " recorded frames";
        const auto playing = player->status();
        EXPECT_EQ(playing.plays, 1u);
        EXPECT_TRUE(playing.active);
        EXPECT_GT(playing.position_secs, 0.0);
        const auto names = thread_names();
        EXPECT_NE(std::find(names.begin(), names.end(), "lumisong-pulse"), names.end())
            << ::testing::PrintToString(names);

        player->send(PlayerCommand::Pause{});
        EXPECT_TRUE(eventually([&] { return player->status().paused; }));
        player->send(PlayerCommand::Stop{});
        EXPECT_TRUE(eventually([&] { return !player->status().active; }));
        // A stop by command must not count as a track that reached its end.
        EXPECT_EQ(player->status().ended, 0u);
    }
    ::unsetenv("PULSE_SERVER");
}

// The microseconds after `label` in pactl's listing ("Buffer Latency: 92879 usec").
std::optional<long> usec_after(const std::string& listing, const std::string& label) {
    // Uses the first match of the label, and strtol stops at the blank before the unit, so the
    // example above gives 92879. A missing label gives no value, which keeps it apart from a
    // latency of 0.
    const auto at = listing.find(label);
    if (at == std::string::npos)
        return std::nullopt;
    return std::strtol(listing.c_str() + at + label.size(), nullptr, 10);
}

TEST(PlayerSound, TheStreamAsksTheSoundServerForAMusicPlayersBuffer) {
    // A volume change is heard once what the sound server holds of our
    // stream has played; pause and seek act on that at once.
    PulseNullSink pulse;
    ASSERT_TRUE(pulse.ready()) << "the sound server did not start";
    ::setenv("PULSE_SERVER", pulse.server().c_str(), 1);
    {
        auto player = Player::start();
        ASSERT_TRUE(player) << player.error().text;
        player->play(fixture_track("long.wav"), false);
        // Measures after a second of playing, so the figures describe a running stream and not its
        // start.
        ASSERT_TRUE(eventually([&] { return player->status().position_secs > 1.0; }));
        const auto listing = testing::run_process({"pactl", "list", "sink-inputs"},
                                                  {{"PULSE_SERVER", pulse.server()}})
                                 .out;
        // The two latencies are added, in microseconds, and the sum must lie from 60 to 200 ms.
        // For example 92879 + 20000 is 112879, which passes.
        const auto buffer = usec_after(listing, "Buffer Latency: ");
        const auto sink = usec_after(listing, "Sink Latency: ");
        ASSERT_TRUE(buffer && sink) << listing;
        EXPECT_LE(*buffer + *sink, 200'000) << listing;
        // Not a game's 20 ms, which keeps the sound server busy.
        EXPECT_GE(*buffer + *sink, 60'000) << listing;
    }
    ::unsetenv("PULSE_SERVER");
}

// A sound server that takes connections and never says a word.
class SilentSoundServer {
public:
    // If the socket cannot be made, bound or listened on, the constructor returns with an empty
    // server() and no thread, which is what the test's first assertion looks for. The address is
    // filled in only after the listening works.
    SilentSoundServer() {
        m_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string path = (m_dir / "native").string();
        // Copies at most one byte less than the field holds; the address was zeroed, so the path
        // stays terminated.
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(m_fd, 8) != 0)
            return;
        m_server = "unix:" + path;
        m_thread = std::thread([this] {
            // Accepted connections are kept open until the end. Closing one would tell the client
            // that the server had gone, and the test needs it to wait without an answer.
            std::vector<int> held;
            while (!m_stop) {
                pollfd waiting{m_fd, POLLIN, 0};
                // Waits at most 20 ms at a time, so the loop notices m_stop soon even when nobody
                // connects.
                if (::poll(&waiting, 1, 20) > 0)
                    if (int client = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC); client >= 0)
                        held.push_back(client);
            }
            for (int client : held)
                ::close(client);
        });
    }
    ~SilentSoundServer() {
        // The flag is set first, then the thread is joined, and the listening socket is closed
        // last because the thread polls it until it ends.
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
    // The diagnostic callback can run on another thread than the test, hence the lock. Both
    // variables are declared outside the player's scope, so they outlive the player that refers to
    // them.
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
        // The server has not answered the first: the next Play fails at
        // once, without another 5 s wait.
        player->play(fixture_track("tone44s.wav"), false);
        // The 2 s limit is what proves the point: an attempt that waited for its own 5 s timeout
        // could not report in time.
        EXPECT_TRUE(eventually(
            [&] {
                std::lock_guard lock(mutex);
                return lines.size() == 2;
            },
            2s));
        EXPECT_TRUE(eventually([&] { return player->status().output_failures == 2; }));
        EXPECT_EQ(testing::counters_of(player->status()),
                  (PlayerStatus{0.0, true, 0, false, 0, 0, 2,
                                "the output device did not answer within 5 s"}));
    }
    std::lock_guard lock(mutex);
    EXPECT_EQ(lines,
              (std::vector<std::string>(
                  2, "audio: no output device: the output device did not answer within 5 s")));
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
        // Makes sure that a first output is really open before the server freezes, so the next
        // Play has one to release while its own open hangs.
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
        // A second line can come only if the thread took up the second Play, so it also shows that
        // the thread is not stuck in the first open or in the release.
        EXPECT_TRUE(eventually([&] {
            std::lock_guard lock(mutex);
            return lines.size() == 2;
        }));
        EXPECT_TRUE(eventually([&] { return !player->status().active; }));
        // Thawed before the player is destroyed, whose destructor waits at most 2 s for the audio
        // thread to release its outputs.
        pulse.freeze(false);
    }
    std::lock_guard lock(mutex);
    EXPECT_EQ(lines,
              (std::vector<std::string>(
                  2, "audio: no output device: the output device did not answer within 5 s")));
    ::unsetenv("PULSE_SERVER");
}

// A track whose every frame tells its place: frame i of the track is frame
// `first + i` of a count, its left sample the count's low 16 bits and its
// right one its high bits (never 0, so silence is no frame of it).
std::vector<std::uint8_t> counting_wav(std::uint32_t first, std::uint32_t frames) {
    // Flipping the top bit maps an unsigned 16-bit value onto the signed sample range. Frame 70000
    // has low bits 4464 and high bits 1: the left sample is 4464 - 32768 = -28304, and the right
    // one is 1 + 1 - 32768 = -32766. The left sample can be 0, at low bits 32768, so it is the
    // right one that tells a frame from silence.
    return testing::stereo_wav(frames, [first](std::uint32_t i) {
        const std::uint32_t n = first + i;
        return std::array{static_cast<std::int16_t>((n & 0xFFFF) ^ 0x8000),
                          static_cast<std::int16_t>(((n >> 16) + 1) ^ 0x8000)};
    });
}

std::shared_ptr<StreamBuffer> counting_track(std::uint32_t first, std::uint32_t frames) {
    return StreamBuffer::from_bytes(counting_wav(first, frames));
}

// Reverses counting_wav on a recording of 32-bit floats. Scaling by 32768 and adding 32768 gives
// back the unsigned halves: -28304 becomes 4464 and -32766 becomes 2, and (2 - 1) << 16 | 4464 is
// 70000. This works only if the sound passed through unchanged, with no resampling or volume.
std::vector<std::uint32_t> counts_heard(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::vector<char> bytes{std::istreambuf_iterator<char>(file), {}};
    std::vector<float> samples(bytes.size() / sizeof(float));
    if (!samples.empty())
        std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
    std::vector<std::uint32_t> counts;
    // The bound drops half a frame at the end of a file that is still being written.
    for (std::size_t f = 0; f + 1 < samples.size(); f += 2) {
        // Silence, such as before the track or during a pause, is skipped. Counts on either side
        // of a pause therefore become neighbours and must still follow on by one.
        if (samples[f] == 0.0f && samples[f + 1] == 0.0f)
            continue;
        const auto low = static_cast<std::uint32_t>(std::lround(samples[f] * 32768.0f) + 32768);
        const auto high =
            static_cast<std::uint32_t>(std::lround(samples[f + 1] * 32768.0f) + 32768);
        counts.push_back((high - 1) << 16 | low);
    }
    return counts;
}

// Where the counts heard do not go on by one: (index, from, to).
std::vector<std::string> breaks(const std::vector<std::uint32_t>& counts) {
    // The index is that of the frame after the jump: counts 4, 5, 9 give "2: 5 -> 9". Lost frames
    // show as a jump forwards, repeated ones as a jump backwards or a standstill. Fewer than two
    // counts give no breaks, so the tests check separately that something was heard.
    std::vector<std::string> found;
    for (std::size_t i = 1; i < counts.size(); ++i)
        if (counts[i] != counts[i - 1] + 1)
            found.push_back(std::to_string(i) + ": " + std::to_string(counts[i - 1]) + " -> " +
                            std::to_string(counts[i]));
    return found;
}

// Whether our stream's sink input reads as corked.
std::optional<bool> corked(const PulseNullSink& pulse) {
    // There are three answers: corked, playing, or no value when the server lists no stream. The
    // tests rely on the third to see that a stream has let go of the server. Compared with a bool,
    // an empty optional equals neither true nor false, so waiting for "not false" accepts both
    // corked and gone.
    const auto listing = pulse.pactl({"list", "sink-inputs"}).out;
    if (listing.find("Corked: yes") != std::string::npos)
        return true;
    if (listing.find("Corked: no") != std::string::npos)
        return false;
    return std::nullopt;
}

// What the monitor records is what was played, frame for frame.
const PulseNullSink::Options exact = {.rate = 44100, .format = "float32le", .rewinds = false};

// Plays three stretches parted by two pauses, a short one that leaves the stream corked on the
// server and a longer one that removes it. The check at the end covers the whole recording, so one
// frame lost or repeated at either resume fails the test.
TEST(PlayerSound, PauseCorksTheStreamThenLetsGoOfItAndResumeGoesOnWithNoFrameLostOrRepeated) {
    PulseNullSink pulse(exact);
    ASSERT_TRUE(pulse.ready()) << "the sound server did not start";
    ::setenv("PULSE_SERVER", pulse.server().c_str(), 1);
    const auto recording = pulse.path("monitor.raw");
    const Recorder recorder{pulse.record(recording)};
    {
        auto player = Player::start();
        ASSERT_TRUE(player) << player.error().text;
        player->play(counting_track(0, 44100 * 30), false);
        // 22050 frames are half a second of sound, enough to know that the track is really
        // playing.
        ASSERT_TRUE(eventually([&] { return counts_heard(recording).size() > 22050; }));
        EXPECT_EQ(corked(pulse), false);

        player->send(PlayerCommand::Pause{});
        EXPECT_TRUE(eventually([&] { return corked(pulse) == true; }));
        const auto position = player->status().position_secs;
        // Both the position and the number of frames heard are read after the cork is confirmed;
        // read earlier, they could still grow during the 500 ms.
        const auto heard = counts_heard(recording).size();
        std::this_thread::sleep_for(500ms);
        EXPECT_EQ(counts_heard(recording).size(), heard) << "heard while corked";
        EXPECT_EQ(player->status().position_secs, position);

        player->send(PlayerCommand::Resume{});
        EXPECT_TRUE(eventually([&] { return corked(pulse) == false; }));
        EXPECT_TRUE(eventually([&] { return counts_heard(recording).size() > heard + 22050; }));

        // Paused a while, the stream lets go of the server; the resume takes
        // a new one and goes on where the sound stopped.
        player->send(PlayerCommand::Pause{});
        // No value means that the sink input has left the server's list, not merely that it is
        // corked.
        EXPECT_TRUE(eventually([&] { return corked(pulse) == std::nullopt; }));
        const auto parked = counts_heard(recording).size();
        player->send(PlayerCommand::Resume{});
        EXPECT_TRUE(eventually([&] { return counts_heard(recording).size() > parked + 22050; }));
        // Ends on a confirmed pause, so the player is taken down when nothing is sounding any
        // more.
        player->send(PlayerCommand::Pause{});
        EXPECT_TRUE(eventually([&] { return corked(pulse) == true; }));
    }
    const auto counts = counts_heard(recording);
    ASSERT_FALSE(counts.empty());
    EXPECT_EQ(counts.front(), 0u);
    EXPECT_EQ(breaks(counts), std::vector<std::string>{});
    ::unsetenv("PULSE_SERVER");
}

TEST(PlayerSound, ASeekIsHeardFromItsTargetOnAndAGaplessNextTrackFollowsFrameForFrame) {
    PulseNullSink pulse(exact);
    ASSERT_TRUE(pulse.ready()) << "the sound server did not start";
    ::setenv("PULSE_SERVER", pulse.server().c_str(), 1);
    const auto recording = pulse.path("monitor.raw");
    const Recorder recorder{pulse.record(recording)};
    // The second track's counts begin where the first one's end: frame 440999 is the first track's
    // last and 441000 the next track's first. A gapless join is therefore no break, while a
    // missing, extra or repeated frame at the seam is one.
    constexpr std::uint32_t first_length = 44100 * 10;
    {
        auto player = Player::start();
        ASSERT_TRUE(player) << player.error().text;
        player->play(counting_track(0, first_length), false);
        ASSERT_TRUE(eventually([&] { return counts_heard(recording).size() > 22050; }));
        // To 3 s before the end: the next track is appended behind it.
        player->seek(7.0);
        player->send(PlayerCommand::SetNext{counting_track(first_length, 44100 * 2), false});
        EXPECT_TRUE(eventually([&] { return player->status().advanced == 1; }));
        EXPECT_TRUE(eventually([&] { return player->status().ended == 1; }));
        // The end is heard once what the server holds has played.
        EXPECT_TRUE(eventually([&] {
            // The last frame of the second track has the count 441000 + 88200 - 1 = 529199. The
            // status can report the end earlier, since the server still has sound to play then.
            const auto counts = counts_heard(recording);
            return !counts.empty() && counts.back() == first_length + 44100 * 2 - 1;
        }));
        // Played out, the ended track's stream pulls nothing more: corked,
        // and 5 s on no longer on the server at all.
        EXPECT_TRUE(eventually([&] { return corked(pulse) != false; }));
    }
    const auto counts = counts_heard(recording);
    ASSERT_FALSE(counts.empty());
    EXPECT_EQ(counts.front(), 0u);
    // One break: the seek, to 7 s.
    const auto found = breaks(counts);
    // A single break leaves just the seek. It also rules out a fault at the join of the two
    // tracks, which would add a second one.
    ASSERT_EQ(found.size(), 1u) << ::testing::PrintToString(found);
    // Finds the first frame after the break. The lambda keeps the previous count: exchange stores
    // the current one and returns the one before it, so the search stops at a count that is not
    // one higher. It starts at the second element because previous already holds the first.
    const auto at = std::find_if(counts.begin() + 1, counts.end(),
                                 [&, previous = counts.front()](std::uint32_t count) mutable {
                                     return std::exchange(previous, count) + 1 != count;
                                 });
    // 7 s at 44100 frames a second is frame 308700, so the seek is checked to the exact frame.
    EXPECT_EQ(*at, 7u * 44100) << found.front();
    EXPECT_EQ(counts.back(), first_length + 44100 * 2 - 1);
    ::unsetenv("PULSE_SERVER");
}

// Each life of the server gets its own recording, because the recorder loses its server too.
// Within a recording no frame may be missing; between the two, sound that the old server had taken
// but not played may be lost, up to half a second.
TEST(PlayerSound, ASoundServerThatRestartsMidTrackIsFoundAgainAndTheTrackGoesOn) {
    PulseNullSink pulse(exact);
    ASSERT_TRUE(pulse.ready()) << "the sound server did not start";
    ::setenv("PULSE_SERVER", pulse.server().c_str(), 1);
    const auto before = pulse.path("before.raw");
    const auto after = pulse.path("after.raw");
    // Optional so that the test decides when a recording ends: reset() runs the destructor, which
    // stops the process, and emplace() starts the next one.
    std::optional<Recorder> recorder;
    recorder.emplace(pulse.record(before));
    {
        // A grace no restart here outlasts.
        auto player = Player::start({.output = platform::pulse_audio_output({.grace = 60s})});
        ASSERT_TRUE(player) << player.error().text;
        player->play(counting_track(0, 44100 * 60), false);
        ASSERT_TRUE(eventually([&] { return counts_heard(before).size() > 44100; }));

        pulse.end();
        recorder.reset();
        ASSERT_TRUE(pulse.start()) << "the sound server did not start again";
        recorder.emplace(pulse.record(after));
        EXPECT_TRUE(eventually([&] { return counts_heard(after).size() > 44100; }));
        const auto status = player->status();
        EXPECT_FALSE(status.paused);
        EXPECT_EQ(status.output_failures, 0u);
        recorder.reset();
    }
    const auto old_counts = counts_heard(before);
    const auto new_counts = counts_heard(after);
    ASSERT_FALSE(old_counts.empty());
    ASSERT_FALSE(new_counts.empty());
    EXPECT_EQ(breaks(old_counts), std::vector<std::string>{});
    EXPECT_EQ(breaks(new_counts), std::vector<std::string>{});
    // Nothing again, and no more lost than the old server held.
    EXPECT_GT(new_counts.front(), old_counts.back());
    // Less than 22050 frames may be missing. The subtraction is unsigned, so a repeat would wrap
    // round to a huge number and fail here as well.
    EXPECT_LT(new_counts.front() - old_counts.back(), 44100u / 2);
    ::unsetenv("PULSE_SERVER");
}

TEST(PlayerSound, ASoundServerGoneForGoodPausesTheTrackAndAResumeTriesAgain) {
    PulseNullSink pulse(exact);
    ASSERT_TRUE(pulse.ready()) << "the sound server did not start";
    ::setenv("PULSE_SERVER", pulse.server().c_str(), 1);
    const auto after = pulse.path("after.raw");
    {
        auto player = Player::start();
        ASSERT_TRUE(player) << player.error().text;
        player->play(counting_track(0, 44100 * 60), false);
        ASSERT_TRUE(eventually([&] { return player->status().position_secs > 1.0; }));

        pulse.end();
        // Uses the default output with its own grace, so the loss is reported once that has run
        // out. The track must then be paused and still active, not dropped, because the resumes
        // below depend on it.
        ASSERT_TRUE(eventually([&] { return player->status().output_failures == 1; }));
        auto lost = player->status();
        EXPECT_TRUE(lost.paused);
        EXPECT_TRUE(lost.active);
        EXPECT_EQ(lost.output_error,
                  "the sound server went away and did not come back: Connection refused");
        const double position = lost.position_secs;
        EXPECT_GT(position, 1.0);
        // Still no server: the resume's try fails too, and counts.
        player->send(PlayerCommand::Resume{});
        EXPECT_TRUE(eventually([&] { return player->status().output_failures == 2; }));
        EXPECT_TRUE(player->status().paused);

        ASSERT_TRUE(pulse.start()) << "the sound server did not start again";
        // The recorder starts before the resume so that it catches the first frames; started
        // later, the first count would lie behind the position it is compared with.
        const Recorder recorder{pulse.record(after)};
        player->send(PlayerCommand::Resume{});
        EXPECT_TRUE(eventually([&] { return counts_heard(after).size() > 22050; }));
        EXPECT_EQ(player->status().output_failures, 2u);
        // The first count divided by 44100 is the second at which the sound came back. It may
        // differ from the reported position by a quarter of a second, about 11025 frames.
        const auto counts = counts_heard(after);
        ASSERT_FALSE(counts.empty());
        EXPECT_EQ(breaks(counts), std::vector<std::string>{});
        // From where it stood (the position counts what the old server took).
        EXPECT_NEAR(counts.front() / 44100.0, position, 0.25);
    }
    ::unsetenv("PULSE_SERVER");
}

TEST(PlayerSound, WithNoSoundServerAPlayFailsWithItsReasonInTheStatus) {
    // The directory exists but holds no socket, so connecting fails at once, unlike with a server
    // that accepts and stays silent. The status carries the system's own reason.
    testing::TempDir nowhere{"lumisong-nopulse"};
    ::setenv("PULSE_SERVER", ("unix:" + (nowhere / "native").string()).c_str(), 1);
    {
        auto player = Player::start({.diagnostic = [](const std::string&) {}});
        ASSERT_TRUE(player) << player.error().text;
        player->play(fixture_track("tone44s.wav"), false);
        ASSERT_TRUE(eventually([&] { return player->status().output_failures == 1; }));
        EXPECT_EQ(testing::counters_of(player->status()),
                  (PlayerStatus{0.0, true, 0, false, 0, 0, 1,
                                "the default output device did not open: Connection refused"}));
    }
    ::unsetenv("PULSE_SERVER");
}

TEST(PlayerSound, OnAFrozenSoundServerCommandsAnswerAtOnceAndEachOpenFailsOnce) {
    // Stopped, a daemon takes connections and never answers.
    const std::string unanswered = "the output device did not answer within 5 s";
    // Each case issues a command while the first open hangs. Here shows is what the status must
    // tell almost at once, and after and lines are what must remain once the open has run into its
    // 5 s limit.
    struct Case {
        const char* name;
        std::function<void(const Player&)> then;
        std::function<bool(const PlayerStatus&)> shows;
        PlayerStatus after;
        std::size_t lines;
    } cases[] = {
        {"pause", [](const Player& p) { p.send(PlayerCommand::Pause{}); },
         [](const PlayerStatus& s) { return s.active && s.paused; },
         PlayerStatus{0.0, true, 0, false, 0, 0, 1, unanswered}, 1},
        {"stop", [](const Player& p) { p.send(PlayerCommand::Stop{}); },
         [](const PlayerStatus& s) { return !s.active; }, PlayerStatus{}, 0},
        {"play", [](const Player& p) { p.play(fixture_track("tone44s.wav"), false, 30.0); },
         [](const PlayerStatus& s) { return s.active && s.paused && s.position_secs == 30.0; },
         PlayerStatus{0.0, true, 0, false, 0, 0, 1, unanswered}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PulseNullSink pulse;
        ASSERT_TRUE(pulse.ready()) << "the sound server did not start";
        ::setenv("PULSE_SERVER", pulse.server().c_str(), 1);
        pulse.freeze(true);
        std::mutex mutex;
        std::vector<std::string> lines;
        {
            // Only the sound server is timed here, not the track's own open.
            auto player = Player::start({.diagnostic =
                                             [&](const std::string& line) {
                                                 std::lock_guard lock(mutex);
                                                 lines.push_back(line);
                                             },
                                         .open_wait = 0ms});
            ASSERT_TRUE(player) << player.error().text;
            // Taken just before the Play, so the wait further down is measured from the start of
            // the open, however long the steps between take.
            const auto first = std::chrono::steady_clock::now();
            player->play(fixture_track("tone44s.wav"), false);
            EXPECT_TRUE(eventually([&] { return player->status().active; }, 1s));
            c.then(*player);
            // Far below the 5 s an open may take; a sanitized build on a busy
            // machine needs some of it.
            EXPECT_TRUE(eventually([&] { return c.shows(player->status()); }, 300ms, 5ms))
                << ::testing::PrintToString(player->status());
            // Past the first open's bound, and a cycle more.
            std::this_thread::sleep_until(first + 5500ms);
            // The stop case expects a plain PlayerStatus{}: an open that fails after its track was
            // stopped counts as no failure and writes no line. The play case asks for two opens
            // yet ends with one failure.
            EXPECT_TRUE(eventually([&] {
                return testing::counters_of(player->status()) == c.after;
            })) << ::testing::PrintToString(player->status());
        }
        pulse.freeze(false);
        std::lock_guard lock(mutex);
        // Builds as many copies of the line as the case expects; with 0 the list must be empty.
        EXPECT_EQ(lines,
                  std::vector<std::string>(c.lines, "audio: no output device: " + unanswered));
    }
    ::unsetenv("PULSE_SERVER");
}

// The server goes away after the player has become quiet, stays away for longer than the grace,
// and returns before the next sound is wanted. The three cases differ in how the player is quiet:
// a paused track, no track, or a track whose bytes have not arrived.
TEST(PlayerSound, ASoundServerAwayWhileNothingPlaysIsNoFailureAndTheNextPlayIsHeard) {
    constexpr std::uint32_t length = 44100 * 30;
    struct Case {
        const char* name;
        // Leaves nothing playing; the track to be heard may come later.
        std::function<void(const Player&, const std::shared_ptr<StreamBuffer>&)> quiet;
        // Must lead to sound without any further command. In the download case that means the
        // bytes alone, since its Play was sent before the server went.
        std::function<void(const Player&, const std::shared_ptr<StreamBuffer>&)> play_again;
    } cases[] = {
        {"paused",
         [](const Player& p, const auto&) {
             p.send(PlayerCommand::Pause{});
             EXPECT_TRUE(eventually([&] { return p.status().paused; }));
         },
         [](const Player& p, const auto&) { p.send(PlayerCommand::Resume{}); }},
        {"stopped",
         [](const Player& p, const auto&) {
             p.send(PlayerCommand::Stop{});
             EXPECT_TRUE(eventually([&] { return !p.status().active; }));
         },
         [](const Player& p, const auto&) { p.play(counting_track(0, length), false); }},
        {"a play waiting for its download",
         [](const Player& p, const std::shared_ptr<StreamBuffer>& download) {
             p.send(PlayerCommand::Stop{});
             EXPECT_TRUE(eventually([&] { return !p.status().active; }));
             // The buffer is still empty, so the track becomes active but has nothing to play yet.
             // Its bytes are pushed later, when the server is back.
             p.play(download, false);
             EXPECT_TRUE(eventually([&] { return p.status().active; }));
         },
         [](const Player&, const std::shared_ptr<StreamBuffer>& download) {
             download->push(counting_wav(0, length));
             download->finish();
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PulseNullSink pulse(exact);
        ASSERT_TRUE(pulse.ready()) << "the sound server did not start";
        ::setenv("PULSE_SERVER", pulse.server().c_str(), 1);
        const auto after = pulse.path("after.raw");
        {
            auto player = Player::start({.output = platform::pulse_audio_output({.grace = 300ms})});
            ASSERT_TRUE(player) << player.error().text;
            player->play(counting_track(0, length), false);
            ASSERT_TRUE(eventually([&] { return player->status().position_secs > 0.5; }));
            const auto download = StreamBuffer::create();
            c.quiet(*player, download);

            pulse.end();
            // Well past the grace.
            std::this_thread::sleep_for(1500ms);
            // The server has been gone for 1.5 s against a grace of 300 ms, so a loss that
            // mattered would have been counted by now.
            EXPECT_EQ(player->status().output_failures, 0u);

            ASSERT_TRUE(pulse.start()) << "the sound server did not start again";
            const Recorder recorder{pulse.record(after)};
            c.play_again(*player, download);
            EXPECT_TRUE(eventually([&] { return counts_heard(after).size() > 22050; }));
            const auto status = player->status();
            EXPECT_FALSE(status.paused);
            EXPECT_EQ(status.output_failures, 0u);
            EXPECT_EQ(status.output_error, "");
        }
        // Only the recording made after the restart is checked. It may begin anywhere in the
        // track, as the paused case does, but from there on it must have no gap.
        EXPECT_EQ(breaks(counts_heard(after)), std::vector<std::string>{});
    }
    ::unsetenv("PULSE_SERVER");
}

// Differs from the test before in the order: here the server goes first, while the song is
// sounding, and the pause or stop follows within the grace.
TEST(PlayerSound, ASoundServerLostWhileASongPlaysIsNoFailureWhenItStopsPlayingWithinTheGrace) {
    constexpr std::uint32_t length = 44100 * 30;
    struct Case {
        const char* name;
        PlayerCommand quiet;
        std::function<void(const Player&)> play_again;
    } cases[] = {
        {"paused", PlayerCommand{PlayerCommand::Pause{}},
         [](const Player& p) { p.send(PlayerCommand::Resume{}); }},
        {"stopped", PlayerCommand{PlayerCommand::Stop{}},
         [](const Player& p) { p.play(counting_track(0, length), false); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PulseNullSink pulse(exact);
        ASSERT_TRUE(pulse.ready()) << "the sound server did not start";
        ::setenv("PULSE_SERVER", pulse.server().c_str(), 1);
        const auto after = pulse.path("after.raw");
        {
            // The grace is 3 s. The command comes 0.3 s after the server ends and the check 4 s
            // after that, about 4.3 s in all, so the grace has run out with nothing playing.
            auto player = Player::start({.output = platform::pulse_audio_output({.grace = 3s})});
            ASSERT_TRUE(player) << player.error().text;
            player->play(counting_track(0, length), false);
            ASSERT_TRUE(eventually([&] { return player->status().position_secs > 0.5; }));

            // Gone while the song plays; the listener's press comes within
            // the grace, and the grace ends with nothing playing.
            pulse.end();
            std::this_thread::sleep_for(300ms);
            // Sends a copy, as the case itself is const.
            player->send(c.quiet);
            std::this_thread::sleep_for(4s);
            EXPECT_EQ(player->status().output_failures, 0u);
            EXPECT_EQ(player->status().output_error, "");

            ASSERT_TRUE(pulse.start()) << "the sound server did not start again";
            const Recorder recorder{pulse.record(after)};
            c.play_again(*player);
            EXPECT_TRUE(eventually([&] { return counts_heard(after).size() > 22050; }));
            EXPECT_FALSE(player->status().paused);
            EXPECT_EQ(player->status().output_failures, 0u);
        }
        EXPECT_EQ(breaks(counts_heard(after)), std::vector<std::string>{});
    }
    ::unsetenv("PULSE_SERVER");
}

// A frozen server keeps its connections and does not answer, so the loss has to be noticed by
// waiting and not through a closed connection. It is tried on a stream that is playing and on one
// that must first connect again.
TEST(PlayerSound, ASoundServerThatFreezesUnderAPlayingSongIsALossAndTheSongGoesOnFromItsPlace) {
    struct Case {
        const char* name;
        bool let_go_first; // paused until the stream let go, then resumed on the frozen server
    } cases[] = {{"mid-song", false}, {"resumed after the let-go", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PulseNullSink pulse(exact);
        ASSERT_TRUE(pulse.ready()) << "the sound server did not start";
        ::setenv("PULSE_SERVER", pulse.server().c_str(), 1);
        const auto recording = pulse.path("monitor.raw");
        const Recorder recorder{pulse.record(recording)};
        {
            auto player = Player::start();
            ASSERT_TRUE(player) << player.error().text;
            player->play(counting_track(0, 44100 * 60), false);
            ASSERT_TRUE(eventually([&] { return counts_heard(recording).size() > 44100; }));
            if (c.let_go_first) {
                player->send(PlayerCommand::Pause{});
                // Waits until the stream has left the server, so the later resume has to make a
                // new one on a server that is already frozen.
                ASSERT_TRUE(eventually([&] { return corked(pulse) == std::nullopt; }));
            }
            // The place to come back to is read before the freeze; the paused position after the
            // loss must lie within half a second of it.
            const double place = player->status().position_secs;

            pulse.freeze(true);
            const auto frozen = std::chrono::steady_clock::now();
            if (c.let_go_first)
                player->send(PlayerCommand::Resume{});
            // The 6 s limit also bounds how long a loss may go unreported.
            EXPECT_TRUE(eventually([&] { return player->status().output_failures == 1; }, 6s))
                << ::testing::PrintToString(player->status());
            const auto lost = player->status();
            EXPECT_TRUE(lost.paused);
            EXPECT_TRUE(lost.active);
            EXPECT_EQ(lost.output_error, "the sound server stopped answering");
            EXPECT_NEAR(lost.position_secs, place, 0.5);
            // Still frozen: each press shows at once.
            player->send(PlayerCommand::Resume{});
            EXPECT_TRUE(eventually([&] { return !player->status().paused; }, 300ms, 5ms));
            player->send(PlayerCommand::Pause{});
            EXPECT_TRUE(eventually([&] { return player->status().paused; }, 300ms, 5ms));

            // Keeps the server frozen for 8 s counted from the freeze itself, however long the
            // steps before took.
            std::this_thread::sleep_until(frozen + 8s);
            pulse.freeze(false);
            // Counted after the thaw and before the resume, so the 22050 frames waited for are
            // additional ones.
            const auto heard = counts_heard(recording).size();
            player->send(PlayerCommand::Resume{});
            EXPECT_TRUE(eventually([&] { return counts_heard(recording).size() > heard + 22050; }));
            // The resume and pause pressed on the frozen server must not add a failure to the one
            // already counted.
            EXPECT_EQ(player->status().output_failures, 1u);
            EXPECT_FALSE(player->status().paused);
        }
        // From where the sound stopped: nothing lost, nothing again.
        const auto counts = counts_heard(recording);
        ASSERT_FALSE(counts.empty());
        EXPECT_EQ(counts.front(), 0u);
        EXPECT_EQ(breaks(counts), std::vector<std::string>{});
    }
    ::unsetenv("PULSE_SERVER");
}

// Six rounds with targets at 12, 20, 28, 36, 44 and 52 s, each preceded by a seek to one second
// earlier. The 60 s track leaves room after the last target, and targets 8 s apart cannot be
// mistaken for each other.
TEST(PlayerSound, TwoSeeksBackToBackAreHeardFromTheSecondTargetsFirstFrame) {
    PulseNullSink pulse(exact);
    ASSERT_TRUE(pulse.ready()) << "the sound server did not start";
    ::setenv("PULSE_SERVER", pulse.server().c_str(), 1);
    const auto recording = pulse.path("monitor.raw");
    const Recorder recorder{pulse.record(recording)};
    {
        auto player = Player::start();
        ASSERT_TRUE(player) << player.error().text;
        player->play(counting_track(0, 44100 * 60), false);
        ASSERT_TRUE(eventually([&] { return counts_heard(recording).size() > 22050; }));
        for (int i = 0; i < 6; ++i) {
            const double second = 8.0 * i + 12.0;
            const auto target = static_cast<std::uint32_t>(second * 44100);
            player->seek(second - 1.0);
            player->seek(second);
            std::vector<std::uint32_t> counts;
            // Waits for 4410 frames, 100 ms, beyond the target. The long limit and the 200 ms
            // between tries allow for each try reading the whole growing recording again.
            ASSERT_TRUE(eventually(
                [&] {
                    counts = counts_heard(recording);
                    return !counts.empty() && counts.back() >= target + 4410;
                },
                20s, 200ms));
            // The first frame after the last break is the second target's.
            const auto gap = std::find_if(counts.rbegin() + 1, counts.rend(),
                                          [&, next = counts.back()](std::uint32_t count) mutable {
                                              return std::exchange(next, count) != count + 1;
                                          });
            ASSERT_NE(gap, counts.rend());
            EXPECT_EQ(*std::prev(gap), target) << i;
        }
    }
    ::unsetenv("PULSE_SERVER");
}

TEST(PlayerSound, ASeekWhileTheStreamLetsGoOfTheServerStillLetsItGo) {
    PulseNullSink pulse(exact);
    ASSERT_TRUE(pulse.ready()) << "the sound server did not start";
    ::setenv("PULSE_SERVER", pulse.server().c_str(), 1);
    {
        auto player = Player::start();
        ASSERT_TRUE(player) << player.error().text;
        player->play(counting_track(0, 44100 * 30), false);
        ASSERT_TRUE(eventually([&] { return player->status().position_secs > 0.5; }));
        player->send(PlayerCommand::Pause{});
        ASSERT_TRUE(eventually([&] { return corked(pulse) == true; }));
        // The let-go asks the server what it holds 5 s into the pause; the
        // frozen server answers only after the seek, whose flush makes the
        // answer stale.
        pulse.freeze(true);
        // The pause was confirmed before the freeze, so 5.5 s later the let-go at 5 s has already
        // sent its question, and the answer is still outstanding when the seek comes.
        std::this_thread::sleep_for(5500ms);
        player->seek(10.0);
        EXPECT_TRUE(eventually([&] { return player->status().position_secs == 10.0; }));
        // The server has to run again before corked() is of use, because pactl asks the same
        // daemon.
        pulse.freeze(false);
        EXPECT_TRUE(eventually([&] { return corked(pulse) == std::nullopt; }));
        EXPECT_EQ(player->status().output_failures, 0u);
    }
    ::unsetenv("PULSE_SERVER");
}

TEST(PlayerSound, StopDropsWhatTheServerHoldsAndTheStoppedStreamLetsGoOfIt) {
    PulseNullSink pulse(exact);
    ASSERT_TRUE(pulse.ready()) << "the sound server did not start";
    ::setenv("PULSE_SERVER", pulse.server().c_str(), 1);
    const auto recording = pulse.path("monitor.raw");
    const Recorder recorder{pulse.record(recording)};
    // Declared outside the player's scope because it is compared with the recording after the
    // player has gone.
    double written = 0.0;
    {
        auto player = Player::start();
        ASSERT_TRUE(player) << player.error().text;
        player->play(counting_track(0, 44100 * 30), false);
        ASSERT_TRUE(eventually([&] { return counts_heard(recording).size() > 44100; }));
        player->send(PlayerCommand::Stop{});
        ASSERT_TRUE(eventually([&] { return !player->status().active; }));
        // Where the sink stopped: what it had handed the server.
        written = player->status().position_secs * 44100.0;
        // First the stream must be corked and after that leave the server; a stop that kept the
        // stream there would fail the second wait.
        EXPECT_TRUE(eventually([&] { return corked(pulse) == true; }));
        EXPECT_TRUE(eventually([&] { return corked(pulse) == std::nullopt; }));
    }
    // The last count plus one is the number of frames heard. It must fall short of those handed
    // over by at least 0.02 * 44100 = 882 frames, or 20 ms. Had the stop let the server play out
    // what it held, the two would be about equal.
    const auto counts = counts_heard(recording);
    ASSERT_FALSE(counts.empty());
    EXPECT_EQ(breaks(counts), std::vector<std::string>{});
    // The server held about 100 ms of it, which is not all heard.
    EXPECT_LE(counts.back() + 1.0 + 0.02 * 44100, written);
    ::unsetenv("PULSE_SERVER");
}

// The daemon keeps running and accepts connections, so this is a refusal and not a lost server.
// The status must give the server's own reason, and the track stays loaded but paused.
TEST(PlayerSound, AStreamTheServerDoesNotTakeFailsWithTheServersReason) {
    PulseNullSink pulse(exact);
    ASSERT_TRUE(pulse.ready()) << "the sound server did not start";
    ::setenv("PULSE_SERVER", pulse.server().c_str(), 1);
    {
        auto player = Player::start({.output = platform::pulse_audio_output({.grace = 500ms})});
        ASSERT_TRUE(player) << player.error().text;
        player->play(counting_track(0, 44100 * 30), false);
        ASSERT_TRUE(eventually([&] { return player->status().position_secs > 0.5; }));
        // The server stays; its only sink goes.
        ASSERT_EQ(pulse.pactl({"unload-module", "module-null-sink"}).exit_code, 0);
        EXPECT_TRUE(eventually([&] { return player->status().output_failures == 1; }));
        EXPECT_EQ(player->status().output_error,
                  "the sound server did not take the stream: No such entity");
        EXPECT_TRUE(player->status().paused);
    }
    ::unsetenv("PULSE_SERVER");
}

// Calls the opening function directly, without a player. In both halves no stream comes back and
// reachable is false, which is the sign that another back end may be tried.
TEST(PlayerSound, WhereNoSoundServerTakesTheConnectionAnotherBackEndMayTry) {
    testing::TempDir nowhere{"lumisong-nopulse"};
    ::setenv("PULSE_SERVER", ("unix:" + (nowhere / "native").string()).c_str(), 1);
    {
        auto opened = platform::open_pulse_stream({});
        ASSERT_FALSE(opened.stream);
        EXPECT_FALSE(opened.reachable) << opened.stream.error().text;
    }
    {
        // Nor when the client cannot start here: no descriptor is left for
        // its wake-ups.
        rlimit limits{};
        ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limits), 0);
        rlimit low = limits;
        // Lowers the limit so that the loop below uses up the descriptors after a few hundred at
        // most, whatever the system allows.
        low.rlim_cur = std::min<rlim_t>(limits.rlim_cur, 256);
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
        std::vector<int> taken;
        // Duplicates descriptor 0 until the system refuses, which leaves none free for the client.
        for (int fd; (fd = ::dup(0)) >= 0;)
            taken.push_back(fd);
        auto opened = platform::open_pulse_stream({});
        // The descriptors are closed and the limit is restored before the result is checked: a
        // failed assertion returns from the test at once and would leave the process without any
        // descriptors.
        for (int fd : taken)
            ::close(fd);
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limits), 0);
        ASSERT_FALSE(opened.stream);
        EXPECT_FALSE(opened.reachable);
        EXPECT_EQ(opened.stream.error().text, "no event descriptor for the output");
    }
    ::unsetenv("PULSE_SERVER");
}

} // namespace
} // namespace lumisong
