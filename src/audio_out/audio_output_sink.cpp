/*
 * Plays a queue of audio sources through one ring of converted samples: the sink's own thread
 * (run) prepares, reads and seeks the sources and fills the ring, while mix_into empties it into
 * the caller's buffer. Both sides share entries, ring and flags under m_mutex, which the thread
 * drops around a source's prepare, read and try_seek. Segments lie parallel to the ring and say
 * whose frames come next, so that the mixer can count what was played and see where a source ends.
 * m_changed wakes the sink's thread; m_filled wakes waiting mixers and seek callers.
 */
#include "audio_out/audio_output_sink.h"

#include "base/saturating.h"
#include "base/thread_name.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <system_error>

namespace lumisong::platform::detail {

namespace {

using namespace std::chrono_literals;

// How long closing a sink waits for its thread. Cancelled sources end their
// reads at once, so only a source that is busy decoding takes any time.
constexpr auto thread_end_limit = 2s;

// Splits off whole seconds first, so that the multiplication by a billion cannot overflow for
// large counts: 66150 frames at 44100 Hz are 1 s and 22050 frames over, which gives 1.5 s.
AudioDuration frames_to_duration(std::uint64_t frames, std::uint32_t rate) {
    if (rate == 0)
        return AudioDuration{0};
    const std::uint64_t seconds = frames / rate;
    const std::uint64_t rest = frames % rate;
    constexpr std::uint64_t max_seconds =
        std::numeric_limits<AudioDuration::rep>::max() / 1'000'000'000;
    // The last whole second below the maximum saturates too, since its fraction could still pass
    // the limit.
    if (seconds >= max_seconds)
        return AudioDuration::max();
    return AudioDuration(
        static_cast<AudioDuration::rep>(seconds * 1'000'000'000 + rest * 1'000'000'000 / rate));
}

} // namespace

// A channel count of zero becomes one, because frame counts are found by dividing by it.
SinkCore::SinkCore(AudioFormat format, SinkListener listener)
    : m_format{format.sample_rate, std::max<std::uint16_t>(format.channels, 1)},
      m_listener(std::move(listener)), m_ring(ring_frames * m_format.channels) {}

// Called without m_mutex held, so a listener may call back into the sink.
void SinkCore::notify(SinkEvent event) const {
    if (m_listener)
        m_listener(event);
}

// The number of the applied seek that mixing is held for, or zero when nothing is held.
std::uint64_t SinkCore::seek_hold() const {
    std::lock_guard lock(m_mutex);
    return m_seek_held;
}

void SinkCore::release_seek_hold(std::uint64_t seek) {
    {
        std::lock_guard lock(m_mutex);
        // Only the current hold can be released: if seek 3 was applied while a listener still
        // handled seek 2, releasing 2 leaves the hold of 3 in place.
        if (m_seek_held != seek)
            return;
        m_seek_held = 0;
    }
    m_filled.notify_all();
}

SinkCore::~SinkCore() {
    // Only reached once the thread has let go of the core: it is over or
    // was never started.
    if (m_thread.joinable())
        m_thread.detach();
}

Result<void> SinkCore::start() {
    try {
        // The thread's own reference keeps the core alive until run returns, even when shutdown
        // stops waiting for it. The core must therefore already belong to a shared_ptr.
        m_thread = std::thread([self = shared_from_this()] { self->run(); });
    } catch (const std::system_error& error) {
        return fail(std::string("no thread for the sink: ") + error.what());
    }
    return {};
}

void SinkCore::shutdown() {
    {
        std::lock_guard lock(m_mutex);
        if (m_shutdown)
            return;
        // Taken before end_all_locked, which leaves no head to compute a position from. After stop
        // the position is already stored.
        if (!m_stopped)
            m_last_position = position_locked();
        m_shutdown = true;
        m_stopped = true;
        end_all_locked();
        clear_ring_locked();
        // The thread leaves its loop without taking this request, so whoever waits for it must be
        // answered here. A seek already being applied is finished by apply_seek.
        if (m_seek) {
            m_seek->done = true;
            m_seek->result = fail("the output was closed");
            m_seek.reset();
        }
    }
    m_changed.notify_all();
    m_filled.notify_all();
    if (!m_thread.joinable())
        return;
    // The listener runs on the sink's thread when a seek is announced, and may shut the sink down
    // from there; a thread cannot join itself.
    if (m_thread.get_id() == std::this_thread::get_id()) {
        m_thread.detach();
        return;
    }
    bool ended;
    {
        std::unique_lock lock(m_mutex);
        // The wait is bounded because a source may be busy. A thread that overruns it is detached
        // and frees the sources when it gets back to its loop.
        ended = m_exited.wait_for(lock, thread_end_limit, [&] { return m_thread_done; });
    }
    if (ended)
        m_thread.join();
    else
        m_thread.detach();
}

void SinkCore::append(std::unique_ptr<AudioSource> source) {
    if (!source)
        return;
    {
        std::lock_guard lock(m_mutex);
        if (!m_stopped) {
            auto entry = std::make_unique<Entry>();
            // Segments refer to entries by serial and not by pointer, so a lookup for an entry
            // already released finds nothing instead of freed memory.
            entry->serial = m_next_serial++;
            entry->source = std::move(source);
            m_entries.push_back(std::move(entry));
        }
    }
    m_changed.notify_all();
    notify(SinkEvent::Changed);
    // A source refused by a stopped sink is destroyed here, outside the lock.
}

void SinkCore::set_volume(float gain) {
    std::lock_guard lock(m_mutex);
    m_volume = gain;
}

void SinkCore::fade_to(float to, AudioDuration over) {
    std::lock_guard lock(m_mutex);
    // Read before the fields below change, so a new fade starts at the gain now heard: a fade from
    // 1 to 0 replaced halfway goes on from 0.5.
    m_fade_from = fade_gain_locked();
    m_fade_to = to;
    // The fade is measured in frames: 250 ms at 44100 Hz are 11025. Zero or a negative time gives
    // no frames, and the new gain applies at once.
    const auto frames =
        over.count() <= 0 ? 0
                          : (static_cast<long double>(over.count()) * m_format.sample_rate / 1e9L);
    m_fade_frames = static_cast<std::uint64_t>(std::llround(frames));
    m_fade_done = 0;
}

float SinkCore::fade_gain_locked() const {
    // Also covers a fade of zero frames, which would otherwise divide by zero below.
    if (m_fade_done >= m_fade_frames)
        return m_fade_to;
    return static_cast<float>(
        m_fade_from + static_cast<double>(m_fade_to - m_fade_from) *
                          (static_cast<double>(m_fade_done) / static_cast<double>(m_fade_frames)));
}

float SinkCore::volume() const {
    std::lock_guard lock(m_mutex);
    return m_volume * fade_gain_locked();
}

// Adds to what the buffer holds instead of replacing it, so the caller must have filled it
// beforehand. The fade moves on only by frames mixed here and stands still while the sink is
// paused or its ring is empty.
void SinkCore::add_scaled_locked(const float* from, float* to, std::size_t frames) {
    const std::size_t channels = m_format.channels;
    std::size_t ramp = 0;
    // With 30 frames of fade left and 100 to mix, the first 30 are ramped here and the other 70
    // take the final gain below.
    if (m_fade_done < m_fade_frames) {
        // Each frame of the fade gets its own gain.
        ramp =
            static_cast<std::size_t>(std::min<std::uint64_t>(frames, m_fade_frames - m_fade_done));
        const double start = m_fade_from;
        const double step =
            static_cast<double>(m_fade_to - m_fade_from) / static_cast<double>(m_fade_frames);
        for (std::size_t f = 0; f < ramp; ++f) {
            const auto gain = static_cast<float>(
                m_volume * (start + step * static_cast<double>(m_fade_done + f)));
            for (std::size_t c = 0; c < channels; ++c)
                to[f * channels + c] += gain * from[f * channels + c];
        }
        m_fade_done += ramp;
    }
    const float gain = m_volume * m_fade_to;
    for (std::size_t i = ramp * channels; i < frames * channels; ++i)
        to[i] += gain * from[i];
}

// Only stops the mixer from taking frames: ring and position stay as they are, and the thread goes
// on filling the ring and applying seeks.
void SinkCore::pause() {
    {
        std::lock_guard lock(m_mutex);
        m_paused = true;
    }
    notify(SinkEvent::Changed);
}

void SinkCore::resume() {
    {
        std::lock_guard lock(m_mutex);
        m_paused = false;
    }
    m_filled.notify_all();
    notify(SinkEvent::Changed);
}

bool SinkCore::paused() const {
    std::lock_guard lock(m_mutex);
    return m_paused;
}

// Unlike a pause this is final, as append refuses sources from then on. The thread keeps running
// until shutdown, and a seek still pending is finished by apply_seek, which finds no head.
void SinkCore::stop() {
    {
        std::lock_guard lock(m_mutex);
        if (m_stopped)
            return;
        m_last_position = position_locked();
        m_stopped = true;
        end_all_locked();
        clear_ring_locked();
    }
    // The thread wakes to destroy the entries just ended.
    m_changed.notify_all();
    m_filled.notify_all();
    notify(SinkEvent::Changed);
}

SinkState SinkCore::state() const {
    std::lock_guard lock(m_mutex);
    return SinkState{position_locked(), m_paused, queue_len_locked(), m_seeks_applied, m_stopped};
}

std::shared_ptr<SeekRequest> SinkCore::request_seek(AudioDuration target) {
    std::lock_guard lock(m_mutex);
    // With nothing to seek in, the caller gets a request that is already done and never waits.
    if (m_stopped || !head_locked())
        return finished_seek();
    if (m_seek) {
        // Not taken yet: the later target wins.
        m_seek->done = true;
        m_seek->result = fail("replaced by a later seek");
    }
    auto request = std::make_shared<SeekRequest>();
    request->target = target;
    m_seek = request;
    m_changed.notify_all();
    // Wakes whoever waits for the request just replaced, and a waiting mixer, which must now wait
    // for this seek.
    m_filled.notify_all();
    return request;
}

// Returns nothing when the time runs out; the request stays valid and may still be applied later.
std::optional<Result<void>> SinkCore::wait_seek(SinkCore* core, SeekRequest& request,
                                                std::chrono::milliseconds limit) {
    if (!core)
        return request.done ? std::optional<Result<void>>(request.result) : std::nullopt;
    std::unique_lock lock(core->m_mutex);
    if (!core->m_filled.wait_for(lock, limit, [&] { return request.done; }))
        return std::nullopt;
    return request.result;
}

std::shared_ptr<SeekRequest> SinkCore::finished_seek() {
    auto request = std::make_shared<SeekRequest>();
    request->done = true;
    return request;
}

// Adds up to out.size() / channels frames and returns how many; the rest of the buffer is left
// untouched. A limit of zero means never waiting for decoding, as a device callback needs. A
// positive limit lets the call wait for missing frames until one deadline that covers the whole
// call.
std::size_t SinkCore::mix_into(std::span<float> out, std::chrono::milliseconds wait_limit) {
    const bool wait = wait_limit.count() > 0;
    const std::size_t channels = m_format.channels;
    const std::size_t frames = out.size() / channels;
    std::unique_lock lock(m_mutex);
    const auto deadline = std::chrono::steady_clock::now() + wait_limit;
    std::size_t done = 0;
    std::uint64_t last_serial = 0; // of the last frame taken
    while (true) {
        // Done on each turn, so that a source's end is marked as soon as its last frame has been
        // taken.
        take_empty_runs_locked();
        // After a seek nothing is mixed until the listener's side releases the hold.
        if (m_stopped || m_paused || m_seek_held != 0)
            break;
        if (done == frames) {
            // A manual device also waits to learn whether the last frame
            // taken was its source's last, so that the end shows in the same
            // pull whatever the timing.
            const Entry* last = wait && m_segments.empty() ? find_locked(last_serial) : nullptr;
            // No entry to look at means the question is settled: more frames are queued already,
            // or the entry is gone.
            if (!last || last->played_out || last->decoded_all)
                break;
            // The thread may be asleep over a full ring and has to decode on to find out whether
            // the source ends.
            m_changed.notify_all();
            if (m_filled.wait_until(lock, deadline) == std::cv_status::timeout)
                break;
            continue;
        }
        // A manual device waits for a seek in progress, so that what it
        // pulls never depends on how far the old ring had got.
        const bool seek_pending = m_seek || m_seeking;
        if (m_ring_len == 0 || (wait && seek_pending)) {
            // Without waiting, an empty ring simply ends the mix short. With waiting, it ends only
            // when no seek is pending and each source left is fully decoded.
            if (!wait || (!seek_pending && nothing_more_coming_locked()))
                break;
            // The sink's thread may be waiting for the room just made.
            m_changed.notify_all();
            if (m_filled.wait_until(lock, deadline) == std::cv_status::timeout)
                break;
            continue;
        }
        Segment& run = m_segments.front();
        // One pass stays within a single source and does not cross the ring's physical end. If the
        // read position is 10 frames before that end and 512 are wanted, this pass takes at most
        // 10 and the next goes on from index 0.
        const std::size_t take =
            std::min({frames - done, run.frames, ring_frames - m_ring_start, m_ring_len});
        add_scaled_locked(m_ring.data() + m_ring_start * channels, out.data() + done * channels,
                          take);
        if (Entry* entry = find_locked(run.serial))
            entry->frames_played += take;
        last_serial = run.serial;
        run.frames -= take;
        // A used-up run that ends its source stays for take_empty_runs_locked; dropped here, the
        // end would be lost and the source would remain the head.
        if (run.frames == 0 && !run.ends_source)
            m_segments.pop_front();
        m_ring_start = (m_ring_start + take) % ring_frames;
        m_ring_len -= take;
        done += take;
    }
    lock.unlock();
    if (done > 0)
        m_changed.notify_all();
    return done;
}

// Each turn does one piece of work and then looks at the shared state afresh, since the lock may
// have been dropped. Released entries come first, then a seek, then samples already converted, and
// only then new decoding.
void SinkCore::run() {
    set_current_thread_name("lumisong-sink");
    Decoding decoding(m_format);
    std::unique_lock lock(m_mutex);
    while (!m_shutdown) {
        release_played_out(lock, decoding);
        if (m_shutdown)
            break;
        if (m_seek) {
            apply_seek(lock, decoding);
            continue;
        }
        if (decoding.entry) {
            // False means the ring is full; the spare time goes into preparing later sources
            // before the thread sleeps.
            if (!put_staged(decoding)) {
                if (Entry* early = early_prepare_locked(decoding.entry)) {
                    prepare_entry(lock, *early);
                    continue;
                }
                m_changed.wait(lock);
            }
            continue;
        }
        // The next source to decode may lie behind the one being heard: decoding runs ahead, so
        // that one source follows another without a gap.
        Entry* next = nullptr;
        for (auto& entry : m_entries) {
            if (!entry->played_out && !entry->decoded_all) {
                next = entry.get();
                break;
            }
        }
        if (!next || m_ring_len == ring_frames) {
            if (Entry* early = early_prepare_locked(next)) {
                prepare_entry(lock, *early);
                continue;
            }
            m_changed.wait(lock);
            continue;
        }
        decode_block(lock, *next, decoding);
    }
    // Sources are destroyed here, on the only thread that used them.
    auto entries = std::move(m_entries);
    // A moved-from container is valid but not promised to be empty.
    m_entries.clear();
    lock.unlock();
    decoding.drop_staged();
    entries.clear();
    lock.lock();
    // Set after the sources are gone, so a shutdown that sees it knows they have been destroyed.
    m_thread_done = true;
    m_exited.notify_all();
}

// Takes one step with a source: prepares it, or stages one block of converted samples for
// put_staged.
void SinkCore::decode_block(std::unique_lock<std::mutex>& lock, Entry& entry, Decoding& decoding) {
    if (!entry.prepared) {
        // Back to the loop after it: a seek, a stop or a release may have
        // come meanwhile.
        entry.started = true;
        prepare_entry(lock, entry);
        return;
    }
    // A source that could not be prepared is staged as an empty block with an end, so it passes
    // through the queue like a finished one and the next source follows.
    if (entry.prepare_failed) {
        decoding.entry = &entry;
        decoding.samples.clear();
        decoding.pos = 0;
        decoding.ends_source = true;
        return;
    }
    entry.started = true;
    AudioSource& source = *entry.source;
    // The entry stays valid without the lock, because only this thread removes entries, and
    // appending moves just the pointers to them.
    lock.unlock();
    const std::uint16_t channels = std::max<std::uint16_t>(source.channels(), 1);
    const std::uint32_t rate = source.sample_rate();
    decoding.scratch.resize(block_frames * channels);
    std::size_t count = source.read(decoding.scratch);
    // Drops an incomplete last frame: 1025 samples in stereo become 1024.
    count -= count % channels;
    // The converter carries state from block to block, which must not leak from one source into
    // the next.
    if (decoding.converting != entry.serial) {
        decoding.converter.reset();
        decoding.converting = entry.serial;
    }
    decoding.samples.clear();
    decoding.pos = 0;
    // An empty read is the source's end; what the converter still holds is then drained and staged
    // as the last block.
    if (count > 0)
        decoding.converter.convert(std::span(decoding.scratch.data(), count), rate, channels,
                                   decoding.samples);
    else
        decoding.converter.drain(decoding.samples);
    lock.lock();
    // If the entry was ended while the lock was free, release_played_out drops this block on the
    // next turn.
    decoding.entry = &entry;
    decoding.ends_source = count == 0;
}

// Finds the first unprepared source behind next that asks to be prepared at once; with no next,
// the search starts at the front.
SinkCore::Entry* SinkCore::early_prepare_locked(const Entry* next) const {
    bool behind = next == nullptr;
    for (const auto& entry : m_entries) {
        if (entry.get() == next) {
            behind = true;
            continue;
        }
        if (behind && !entry->played_out && !entry->prepared && entry->source->prepares_at_once())
            return entry.get();
    }
    return nullptr;
}

void SinkCore::prepare_entry(std::unique_lock<std::mutex>& lock, Entry& entry) {
    AudioSource& source = *entry.source;
    lock.unlock();
    const bool ready = static_cast<bool>(source.prepare());
    lock.lock();
    // Set after a failure too, so that preparation is not tried again.
    entry.prepared = true;
    entry.prepare_failed = !ready;
}

// Returns false only when the ring is full and nothing could be moved. With room for 300 of 1000
// frames it copies 300, keeps the other 700 staged and returns true.
bool SinkCore::put_staged(Decoding& decoding) {
    Entry& entry = *decoding.entry;
    const std::size_t channels = m_format.channels;
    const std::size_t remaining = (decoding.samples.size() - decoding.pos) / channels;
    if (remaining > 0) {
        const std::size_t room = ring_frames - m_ring_len;
        if (room == 0)
            return false;
        const std::size_t take = std::min(room, remaining);
        std::size_t end = (m_ring_start + m_ring_len) % ring_frames;
        std::size_t copied = 0;
        // Two pieces at most: up to the ring's physical end, then from its start.
        while (copied < take) {
            const std::size_t run = std::min(take - copied, ring_frames - end);
            std::copy_n(decoding.samples.data() + decoding.pos + copied * channels, run * channels,
                        m_ring.data() + end * channels);
            copied += run;
            end = (end + run) % ring_frames;
        }
        m_ring_len += take;
        decoding.pos += take * channels;
        // Neighbouring blocks of one source share a segment. The frames of all segments together
        // must equal m_ring_len.
        if (!m_segments.empty() && m_segments.back().serial == entry.serial &&
            !m_segments.back().ends_source)
            m_segments.back().frames += take;
        else
            m_segments.push_back(Segment{entry.serial, take, false});
        m_filled.notify_all();
        if (take < remaining)
            return true;
    }
    // Reached only once the whole block is in the ring, so the end is marked behind the last
    // frame.
    if (decoding.ends_source)
        finish_source(entry);
    decoding.drop_staged();
    return true;
}

void SinkCore::finish_source(Entry& entry) {
    entry.decoded_all = true;
    // If the mixer has already used up the source's last run, or there never was one, a run of
    // zero frames carries the end instead.
    if (!m_segments.empty() && m_segments.back().serial == entry.serial &&
        !m_segments.back().ends_source)
        m_segments.back().ends_source = true;
    else
        m_segments.push_back(Segment{entry.serial, 0, true});
    m_filled.notify_all();
}

void SinkCore::release_played_out(std::unique_lock<std::mutex>& lock, Decoding& decoding) {
    // Must come before the entry is freed, as the staged block points to it.
    if (decoding.entry && decoding.entry->played_out)
        decoding.drop_staged();
    // Moved out first and destroyed without the lock, so that a slow destructor does not hold up
    // the mixer.
    std::vector<std::unique_ptr<Entry>> gone;
    for (auto it = m_entries.begin(); it != m_entries.end();) {
        if ((*it)->played_out) {
            gone.push_back(std::move(*it));
            it = m_entries.erase(it);
        } else {
            ++it;
        }
    }
    if (gone.empty())
        return;
    lock.unlock();
    gone.clear();
    lock.lock();
}

void SinkCore::apply_seek(std::unique_lock<std::mutex>& lock, Decoding& decoding) {
    // Once taken out of m_seek, the request can no longer be failed by a later one, which queues
    // up instead.
    auto request = std::move(m_seek);
    m_seek.reset();
    Entry* head = head_locked();
    if (!head) {
        request->done = true;
        request->result = {};
        m_filled.notify_all();
        return;
    }
    // Sources behind the head that decoding has already read from go back
    // to their start, so that they still follow it whole.
    std::vector<Entry*> followers;
    for (auto& entry : m_entries)
        if (entry.get() != head && entry->started && !entry->played_out)
            followers.push_back(entry.get());
    // Lets a waiting mixer see the seek while m_seek is already empty.
    m_seeking = true;
    lock.unlock();
    Result<void> result = head->source->try_seek(request->target);
    std::vector<Entry*> lost;
    // If the head cannot seek, the followers are left alone and the ring plays on as it was.
    if (result)
        for (Entry* follower : followers)
            if (!follower->source->try_seek(AudioDuration{0}))
                lost.push_back(follower);
    lock.lock();
    m_seeking = false;
    // A stop that came meanwhile wins; otherwise the lines below would bring an ended head back to
    // life.
    if (result && !m_stopped) {
        clear_ring_locked();
        decoding.drop_staged();
        decoding.converter.reset();
        decoding.converting = 0;
        // The device may have taken the head's last frame meanwhile: it is
        // the head again.
        head->played_out = false;
        head->decoded_all = false;
        head->origin = request->target;
        head->frames_played = 0;
        for (Entry* follower : followers) {
            follower->started = false;
            follower->decoded_all = false;
            follower->origin = AudioDuration{0};
            follower->frames_played = 0;
        }
        // A follower that could not return to its start is dropped rather than played from the
        // middle.
        for (Entry* follower : lost)
            follower->played_out = true;
        ++m_seeks_applied;
        // Held only when there is a listener, who is told of the seek below.
        if (m_listener)
            m_seek_held = m_seeks_applied;
    }
    // Noted under the lock, since the listener is called without it.
    const bool held = m_seek_held != 0;
    request->done = true;
    request->result = std::move(result);
    m_filled.notify_all();
    if (held) {
        lock.unlock();
        notify(SinkEvent::Sought);
        lock.lock();
    }
}

SinkCore::Entry* SinkCore::head_locked() const {
    for (const auto& entry : m_entries)
        if (!entry->played_out)
            return entry.get();
    return nullptr;
}

SinkCore::Entry* SinkCore::find_locked(std::uint64_t serial) const {
    for (const auto& entry : m_entries)
        if (entry->serial == serial)
            return entry.get();
    return nullptr;
}

// A head sought to 60 s with 22050 frames played since at 44100 Hz stands at 60.5 s. Without a
// head, the last position stored is kept.
AudioDuration SinkCore::position_locked() const {
    if (const Entry* head = head_locked())
        return saturating_add(head->origin,
                              frames_to_duration(head->frames_played, m_format.sample_rate));
    return m_last_position;
}

// Entries played out but not yet released by the thread do not count.
std::size_t SinkCore::queue_len_locked() const {
    return static_cast<std::size_t>(std::count_if(
        m_entries.begin(), m_entries.end(), [](const auto& entry) { return !entry->played_out; }));
}

// Also true for an empty queue.
bool SinkCore::nothing_more_coming_locked() const {
    return std::all_of(m_entries.begin(), m_entries.end(),
                       [](const auto& entry) { return entry->played_out || entry->decoded_all; });
}

// Only marks and cancels; the entries stay for the sink's thread to destroy, as it may be inside
// one of these sources right now.
void SinkCore::end_all_locked() {
    for (auto& entry : m_entries) {
        if (!entry->played_out) {
            entry->played_out = true;
            entry->source->cancel();
        }
    }
}

void SinkCore::clear_ring_locked() {
    m_ring_start = 0;
    m_ring_len = 0;
    m_segments.clear();
}

// Takes several ends in one go, for example when sources that failed to prepare queue up as empty
// runs.
void SinkCore::take_empty_runs_locked() {
    bool ended = false;
    while (!m_segments.empty() && m_segments.front().frames == 0) {
        const Segment run = m_segments.front();
        m_segments.pop_front();
        if (!run.ends_source)
            continue;
        if (Entry* entry = find_locked(run.serial); entry && !entry->played_out) {
            // Stored while the entry still has its counts, for when no head remains.
            m_last_position = saturating_add(
                entry->origin, frames_to_duration(entry->frames_played, m_format.sample_rate));
            entry->played_out = true;
            ended = true;
        }
    }
    if (ended)
        m_changed.notify_all();
}

} // namespace lumisong::platform::detail
