// The audio output on SDL2: one SDL audio device per stream, 32-bit float
// stereo at 44.1 kHz (SDL may pick the device's own rate), whose callback
// thread mixes the stream's sinks without ever waiting.
//
// The device buffer is about 100 ms: the sound server then wakes a few
// times less often than for SDL's usual 20 ms, and pause, seek and volume,
// applied in our mixer, still reach the speakers within about as long.
// Devices are closed on a thread of their own, so that releasing a stream
// never waits on the sound server (nor on an open stuck inside SDL).

#include "audio_out/audio_output_backends.h"
#include "base/thread_name.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include <SDL2/SDL.h>

namespace lumisong::platform {

namespace {

using namespace std::chrono_literals;

// A device that does not open within this time counts as absent (a sound
// server that accepts the connection and never answers).
constexpr auto open_limit = 5s;
// 4096 frames: 93 ms at 44.1 kHz.
constexpr Uint16 device_buffer_frames = 4096;

// SDL's audio is process-wide: which driver it runs, and how many of our
// streams are open on it. Device opens take turns here too.
struct SdlAudio {
    std::mutex mutex;                  // held by an open for as long as SDL takes
    bool initialised = false;          // protected by mutex
    std::optional<std::string> driver; // protected by mutex; the one asked for, none = default
    // Devices open or still closing: SDL's driver may not change under them.
    std::atomic<int> open_streams{0};
    // Opens given up on that are still inside SDL (holding the mutex):
    // later opens fail at once instead of queueing behind them.
    std::atomic<int> stuck_opens{0};
};

SdlAudio& sdl_audio() {
    static SdlAudio* audio = new SdlAudio(); // never destroyed: devices may close at exit
    return *audio;
}

std::string sdl_error(const char* what) {
    const char* text = SDL_GetError();
    return std::string(what) + (text && *text ? std::string(": ") + text : std::string());
}

// Starts SDL's audio with the driver asked for; the caller holds the mutex.
Result<void> ensure_driver_locked(SdlAudio& audio, const std::optional<std::string>& driver) {
    if (audio.initialised && audio.driver == driver)
        return {};
    if (audio.initialised) {
        if (audio.open_streams > 0)
            return fail("another audio driver is in use");
        SDL_AudioQuit();
        audio.initialised = false;
    }
    // SDL must leave the process's signals alone.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    if (SDL_AudioInit(driver ? driver->c_str() : nullptr) != 0)
        return fail(sdl_error("audio initialisation failed"));
    audio.initialised = true;
    audio.driver = driver;
    return {};
}

class SdlStream;

// What the device's callback reaches: set once the stream exists, before
// the device is unpaused, and cleared before the stream goes. Outlives the
// device (the closing thread frees it after SDL has closed it).
struct CallbackTarget {
    std::mutex mutex;            // held by the callback while it mixes
    SdlStream* stream = nullptr; // protected by mutex
};

// Closes the device on a thread of its own and then frees what its callback
// used. SDL waits there for the device's thread, which a sound server that
// has stopped answering can hold for ever.
void close_device_later(SDL_AudioDeviceID device, std::unique_ptr<CallbackTarget> target) {
    auto close = [device, target = std::shared_ptr<CallbackTarget>(std::move(target))] {
        set_current_thread_name("lumisong-close");
        SDL_CloseAudioDevice(device);
        --sdl_audio().open_streams;
    };
    try {
        std::thread(close).detach();
    } catch (const std::system_error&) {
        close();
    }
}

void SDLCALL pull_callback(void* user, Uint8* bytes, int length);

class SdlStream final : public OutputStream {
public:
    SdlStream(SDL_AudioDeviceID device, AudioFormat format, std::unique_ptr<CallbackTarget> target)
        : m_device(device), m_target(std::move(target)) {
        set_format(format);
        {
            std::lock_guard lock(m_target->mutex);
            m_target->stream = this;
        }
        SDL_PauseAudioDevice(m_device, 0);
    }

    ~SdlStream() override {
        // Waits only for a mix in progress (which never waits); from here on
        // the device gets silence until it closes.
        {
            std::lock_guard lock(m_target->mutex);
            m_target->stream = nullptr;
        }
        close_sinks();
        close_device_later(m_device, std::move(m_target));
    }

    void pull(std::span<float> out) { mix(out); }

    // The device's buffer, and as much again in the driver below it.
    AudioDuration unheard() const override {
        return 2 *
               std::chrono::duration_cast<AudioDuration>(
                   std::chrono::seconds(device_buffer_frames)) /
               format().sample_rate;
    }

private:
    SDL_AudioDeviceID m_device;
    std::unique_ptr<CallbackTarget> m_target;
};

void SDLCALL pull_callback(void* user, Uint8* bytes, int length) {
    auto* target = static_cast<CallbackTarget*>(user);
    std::span<float> out(reinterpret_cast<float*>(bytes),
                         static_cast<std::size_t>(length) / sizeof(float));
    std::lock_guard lock(target->mutex);
    if (target->stream)
        target->stream->pull(out);
    else
        std::fill(out.begin(), out.end(), 0.0f);
}

// One open of a device, made on a helper thread so that the caller can stop
// waiting for a device that does not answer.
struct OpenAttempt {
    std::mutex mutex;
    std::condition_variable done_changed;
    bool done = false;      // protected by mutex
    bool abandoned = false; // protected by mutex
    SDL_AudioDeviceID device = 0;
    AudioFormat format;
    std::string error;
    std::unique_ptr<CallbackTarget> target = std::make_unique<CallbackTarget>();
};

void open_device(const std::shared_ptr<OpenAttempt>& attempt,
                 const std::optional<std::string>& driver) {
    set_current_thread_name("lumisong-open");
    SdlAudio& audio = sdl_audio();
    SDL_AudioDeviceID device = 0;
    AudioFormat format;
    std::string error;
    {
        std::lock_guard lock(audio.mutex);
        if (auto ready = ensure_driver_locked(audio, driver); !ready) {
            error = ready.error().text;
        } else {
            SDL_AudioSpec want{};
            want.freq = 44100;
            want.format = AUDIO_F32SYS;
            want.channels = 2;
            want.samples = device_buffer_frames;
            want.callback = pull_callback;
            want.userdata = attempt->target.get();
            SDL_AudioSpec have{};
            device =
                SDL_OpenAudioDevice(nullptr, 0, &want, &have, SDL_AUDIO_ALLOW_FREQUENCY_CHANGE);
            if (device == 0) {
                error = sdl_error("the default output device did not open");
            } else {
                ++audio.open_streams;
                format = AudioFormat{static_cast<std::uint32_t>(have.freq), 2};
            }
        }
    }
    std::lock_guard lock(attempt->mutex);
    if (attempt->abandoned) {
        // Too late: nobody takes the device.
        --audio.stuck_opens;
        if (device != 0) {
            SDL_CloseAudioDevice(device);
            --audio.open_streams;
        }
        return;
    }
    attempt->device = device;
    attempt->format = format;
    attempt->error = std::move(error);
    attempt->done = true;
    attempt->done_changed.notify_all();
}

class SdlAudioOutput final : public AudioOutput {
public:
    explicit SdlAudioOutput(std::optional<std::string> driver) : m_driver(std::move(driver)) {}

    Result<std::unique_ptr<OutputStream>> open_default_stream() override {
        if (sdl_audio().stuck_opens.load() > 0)
            return fail("the output device has not answered an earlier open");
        auto attempt = std::make_shared<OpenAttempt>();
        try {
            std::thread(open_device, attempt, m_driver).detach();
        } catch (const std::system_error& error) {
            return fail(std::string("no thread to open the device: ") + error.what());
        }
        std::unique_lock lock(attempt->mutex);
        if (!attempt->done_changed.wait_for(lock, open_limit, [&] { return attempt->done; })) {
            attempt->abandoned = true;
            ++sdl_audio().stuck_opens;
            return fail("the output device did not answer within 5 s");
        }
        if (attempt->device == 0)
            return fail(attempt->error);
        return std::unique_ptr<OutputStream>(std::make_unique<SdlStream>(
            attempt->device, attempt->format, std::move(attempt->target)));
    }

private:
    std::optional<std::string> m_driver;
};

} // namespace

} // namespace lumisong::platform

#if defined(__SANITIZE_ADDRESS__)
// The leak checker of the sanitizer build looks this up. The sound server's
// client library keeps its connection's allocations for the life of the
// process, and SDL keeps an error text per thread that asked for one
// (lumisong-open threads end after each open): neither is ours to free.
extern "C" const char* __lsan_default_suppressions();
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libpulse.so\nleak:libSDL2-2.0.so\n";
}
#endif

namespace lumisong::platform {

std::shared_ptr<AudioOutput> default_sdl_audio_output() {
    static const auto output = std::make_shared<SdlAudioOutput>(std::nullopt);
    return output;
}

std::shared_ptr<AudioOutput> sdl_audio_output(std::string driver) {
    return std::make_shared<SdlAudioOutput>(std::move(driver));
}

} // namespace lumisong::platform
