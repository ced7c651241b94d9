#include "player/player.h"

#include "base/thread_name.h"

#include <cmath>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

namespace lumisong {

namespace {

using namespace std::chrono_literals;

// While anything moves the audio thread runs a cycle at least this often
// (fades, advances, status); while nothing can change (AudioEngine::still)
// it sleeps until the next command or wake.
constexpr auto cycle_wait = 100ms;
// How long the last handle waits for the thread to release its outputs.
constexpr auto end_wait = 2s;

// Set by the audio thread once it has released everything.
struct ThreadEnd {
    std::mutex mutex;
    std::condition_variable changed;
    bool done = false; // protected by mutex
};

using detail::AudioChannel;

void audio_thread_main(std::shared_ptr<AudioChannel> channel, AudioEngineConfig config,
                       std::shared_ptr<ThreadEnd> end) {
    set_current_thread_name("lumisong-audio");
    {
        config.wake = [weak = std::weak_ptr<AudioChannel>(channel)] {
            if (auto woken = weak.lock())
                (void)woken->send(std::nullopt);
        };
        config.post = [weak = std::weak_ptr<AudioChannel>(channel)](PlayerCommand command) {
            if (auto channel = weak.lock())
                (void)channel->send(std::optional<PlayerCommand>(std::move(command)));
        };
        AudioEngine engine(std::move(config));
        bool still = false;
        while (true) {
            auto message = still ? channel->receive() : channel->receive_for(cycle_wait);
            if (!message && channel->closed())
                break;
            std::optional<PlayerCommand> command;
            if (message)
                command = std::move(*message);
            // Nothing may escape the thread; a failing cycle loses its command,
            // and the thread looks again soon.
            try {
                engine.cycle(std::move(command));
                still = engine.still();
            } catch (...) {
                still = false;
            }
        }
        engine.release_outputs();
    }
    std::lock_guard lock(end->mutex);
    end->done = true;
    end->changed.notify_all();
}

} // namespace

Player::Player()
    : m_viz_ring(std::make_shared<VizRing>()), m_status(std::make_shared<Guarded<PlayerStatus>>()),
      m_eq(std::make_shared<EqSettings>()) {}

Result<Player> Player::start(PlayerOptions options) {
    Player player;
    AudioEngineConfig config;
    config.output = options.output ? std::move(options.output) : platform::system_audio_output();
    config.viz_ring = player.m_viz_ring;
    config.eq = player.m_eq;
    config.status = player.m_status;
    config.clock = std::move(options.clock);
    config.diagnostic = std::move(options.diagnostic);
    config.open_wait = options.open_wait;
    config.seek_limit = options.seek_limit;
    config.on_change = std::move(options.on_change);
    auto channel = std::make_shared<AudioChannel>();
    auto end = std::make_shared<ThreadEnd>();
    try {
        std::thread(audio_thread_main, channel, std::move(config), end).detach();
    } catch (const std::system_error& error) {
        return fail(std::string("failed to spawn audio thread: ") + error.what());
    }
    // Closing the channel ends the audio thread; the last handle waits for it.
    player.m_commands = WorkerHandle<AudioChannel>(std::move(channel), [end = std::move(end)] {
        std::unique_lock lock(end->mutex);
        end->changed.wait_for(lock, end_wait, [&] { return end->done; });
    });
    return player;
}

void Player::send(PlayerCommand command) const {
    m_commands.send(std::optional<PlayerCommand>(std::move(command)));
}

PlayerStatus Player::status() const {
    return m_status->copy();
}

void Player::play(std::shared_ptr<StreamBuffer> track, bool fade, std::optional<double> start_secs,
                  std::string song_id) const {
    std::optional<Duration> start;
    if (start_secs)
        start = duration_from_secs(*start_secs);
    send(PlayerCommand::Play{start, std::move(track), fade, std::move(song_id)});
}

void Player::set_next(std::shared_ptr<StreamBuffer> track, bool fade, std::string song_id) const {
    send(PlayerCommand::SetNext{std::move(track), fade, std::move(song_id)});
}

void Player::clear_next() const {
    send(PlayerCommand::ClearNext{});
}

void Player::seek(double seconds) const {
    send(PlayerCommand::Seek{duration_from_secs(seconds)});
}

std::vector<float> Player::samples() const {
    return m_viz_ring->samples();
}

std::vector<float> Player::spectrum(std::uint64_t bands) const {
    return m_viz_ring->spectrum(
        static_cast<std::uint32_t>(std::min<std::uint64_t>(bands, VizRing::max_bands)));
}

void Player::set_eq(std::span<const float> gains, bool enabled) const {
    m_eq->set(eq_gains_from(gains), enabled);
}

Player::Duration Player::duration_from_secs(double seconds) {
    if (!(seconds > 0.0))
        return Duration{0};
    const double nanos = std::round(seconds * 1e9);
    // 2^63: the first value past the largest duration.
    if (nanos >= 9223372036854775808.0)
        return Duration::max();
    return Duration(static_cast<Duration::rep>(nanos));
}

} // namespace lumisong
