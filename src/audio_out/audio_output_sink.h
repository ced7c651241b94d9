#pragma once

// The inside of one sink: its queue of sources, the thread that decodes the
// queue ahead into a short ring of frames in the stream's format, and the
// mixing step that the device's pulling thread runs on the ring.
//
// Threads: the sink's own thread ("lumisong-sink") is the only one that
// reads, seeks or destroys a source; the device's pulling thread only copies
// out of the ring; any thread may change the controls. One mutex guards
// everything shared; nobody holds it while a source decodes or seeks.

#include "audio_out/audio_output.h"
#include "audio_out/audio_output_convert.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace lumisong::platform::detail {

struct SeekRequest {
    AudioDuration target{0};
    bool done = false; // protected by the sink's mutex
    Result<void> result;
};

class SinkCore : public std::enable_shared_from_this<SinkCore> {
public:
    // About 190 ms at 44.1 kHz: twice what the device takes at a time, so
    // the device never finds the ring short while the thread refills it,
    // and short enough that the visualiser (fed at decoding) stays close to
    // the sound.
    static constexpr std::size_t ring_frames = 8192;
    // Frames asked of a source per read.
    static constexpr std::size_t block_frames = 512;

    explicit SinkCore(AudioFormat format, SinkListener listener = {});
    ~SinkCore();
    SinkCore(const SinkCore&) = delete;
    SinkCore& operator=(const SinkCore&) = delete;

    // Starts the sink's thread; fails with the reason.
    Result<void> start();
    // Ends every source and the thread. Waits a bounded time for the thread;
    // one that has not ended by then finishes on its own (it holds the core).
    void shutdown();

    void append(std::unique_ptr<AudioSource> source);
    void set_volume(float gain);
    void fade_to(float to, AudioDuration over);
    float volume() const;
    void pause();
    void resume();
    bool paused() const;
    void stop();
    SinkState state() const;
    std::shared_ptr<SeekRequest> request_seek(AudioDuration target);
    // The request's result once it is done, waiting up to `limit`. A request
    // made without a core is done from the start.
    static std::optional<Result<void>> wait_seek(SinkCore* core, SeekRequest& request,
                                                 std::chrono::milliseconds limit);
    static std::shared_ptr<SeekRequest> finished_seek();
    // The seek whose frames are held back (its count of seeks applied), or 0.
    std::uint64_t seek_hold() const;
    // Lets the frames after that seek out to the device again; a newer
    // seek's hold stays.
    void release_seek_hold(std::uint64_t seek);

    // The device's pulling thread: adds this sink's next frames, times its
    // volume, onto out (interleaved, whole frames). With a wait limit it
    // waits (up to the limit) for the decoding of a playing sink instead of
    // giving silence (a manual device). Gives the number of frames taken
    // from sources.
    std::size_t mix_into(std::span<float> out, std::chrono::milliseconds wait_limit);

private:
    struct Entry {
        std::uint64_t serial = 0;
        std::unique_ptr<AudioSource> source; // only the sink's thread reads or destroys it
        bool started = false;                // decoding has read from it
        bool prepared = false;               // its prepare() is over
        bool prepare_failed = false;         // and failed: it ends without a frame
        bool decoded_all = false;            // its last frame is in the ring (or it held none)
        bool played_out = false;             // the device took its last frame, or it was stopped
        AudioDuration origin{0};             // position of the first frame counted in frames_played
        std::uint64_t frames_played = 0;
    };
    // A run of ring frames of one source, in ring order.
    struct Segment {
        std::uint64_t serial = 0;
        std::size_t frames = 0;
        bool ends_source = false; // the source's last frame is this run's last
    };
    // The sink's thread's own decoding state: what it decoded and has not
    // yet put in the ring, and the conversion it is in the middle of.
    struct Decoding {
        explicit Decoding(AudioFormat format) : converter(format) {}
        Entry* entry = nullptr; // whose samples are staged
        std::vector<float> samples;
        std::size_t pos = 0; // samples already in the ring
        bool ends_source = false;
        SampleConverter converter;
        std::uint64_t converting = 0; // serial of the source the converter holds samples of
        std::vector<std::int16_t> scratch;

        void drop_staged() {
            entry = nullptr;
            samples.clear();
            pos = 0;
            ends_source = false;
        }
    };

    void run();
    // The steps of run(); each is called with `lock` held and may release it.
    void apply_seek(std::unique_lock<std::mutex>& lock, Decoding& decoding);
    void release_played_out(std::unique_lock<std::mutex>& lock, Decoding& decoding);
    void decode_block(std::unique_lock<std::mutex>& lock, Entry& entry, Decoding& decoding);
    // A queued source behind `next` that can be prepared without waiting.
    Entry* early_prepare_locked(const Entry* next) const;
    void prepare_entry(std::unique_lock<std::mutex>& lock, Entry& entry);
    // Moves staged frames into the ring; false when the ring has no room.
    bool put_staged(Decoding& decoding);
    void finish_source(Entry& entry);

    Entry* head_locked() const;
    Entry* find_locked(std::uint64_t serial) const;
    AudioDuration position_locked() const;
    // Where the fade stands: the factor of the next frame.
    float fade_gain_locked() const;
    // Adds `frames` frames from `from` onto `to`, times the volume and the
    // fade, which moves on by those frames.
    void add_scaled_locked(const float* from, float* to, std::size_t frames);
    std::size_t queue_len_locked() const;
    bool nothing_more_coming_locked() const;
    void end_all_locked();
    void clear_ring_locked();
    // Drops zero-length runs at the ring's front, ending their sources.
    void take_empty_runs_locked();

    void notify(SinkEvent event) const;

    const AudioFormat m_format;
    const SinkListener m_listener;

    mutable std::mutex m_mutex;
    std::condition_variable m_changed; // wakes the sink's thread: space, sources, a seek, stop
    std::condition_variable m_filled;  // wakes pullers and seek waiters: frames, seek results
    std::condition_variable m_exited;
    std::deque<std::unique_ptr<Entry>> m_entries; // protected by m_mutex
    std::uint64_t m_next_serial = 1;              // protected by m_mutex
    std::vector<float> m_ring;                    // protected by m_mutex; ring_frames frames
    std::size_t m_ring_start = 0;                 // protected by m_mutex; frame index
    std::size_t m_ring_len = 0;                   // protected by m_mutex; frames
    std::deque<Segment> m_segments;               // protected by m_mutex
    std::shared_ptr<SeekRequest> m_seek;          // protected by m_mutex; not yet taken
    bool m_seeking = false;                       // protected by m_mutex
    std::uint64_t m_seeks_applied = 0;            // protected by m_mutex
    AudioDuration m_last_position{0};             // protected by m_mutex
    float m_volume = 1.0f;                        // protected by m_mutex
    // The fade: from m_fade_from to m_fade_to over m_fade_frames frames,
    // m_fade_done of them mixed so far.
    float m_fade_from = 1.0f;        // protected by m_mutex
    float m_fade_to = 1.0f;          // protected by m_mutex
    std::uint64_t m_fade_frames = 0; // protected by m_mutex
    std::uint64_t m_fade_done = 0;   // protected by m_mutex
    bool m_paused = false;           // protected by m_mutex
    std::uint64_t m_seek_held = 0;   // protected by m_mutex; see seek_hold()
    bool m_stopped = false;          // protected by m_mutex
    bool m_shutdown = false;         // protected by m_mutex
    bool m_thread_done = false;      // protected by m_mutex
    std::thread m_thread;            // owned by whoever calls start/shutdown
};

} // namespace lumisong::platform::detail
