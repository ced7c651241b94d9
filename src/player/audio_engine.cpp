#include "player/audio_engine.h"

#include "base/blocking_io.h"
#include "base/saturating.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include <asio/post.hpp>

namespace lumisong {

namespace {

using Duration = AudioEngine::Duration;
using namespace std::chrono_literals;

// A seek or a start at or past the stated end lands this far before it, as
// the decoder does.
constexpr Duration end_margin = 100ms;

double seconds_f64(Duration duration) {
    const auto seconds = duration.count() / 1'000'000'000;
    const auto nanos = duration.count() % 1'000'000'000;
    return static_cast<double>(seconds) + static_cast<double>(nanos) / 1e9;
}

// Where the decoder lands for a target: 100 ms before a stated end that the
// target reaches (0 for a track shorter than that).
Duration landing(Duration target, const std::optional<Duration>& duration) {
    if (!duration || target < *duration)
        return target;
    return *duration >= end_margin ? *duration - end_margin : Duration{0};
}

VizTap new_viz_tap() {
    return std::make_shared<std::atomic<bool>>(true);
}

// The track's bytes could not all be had, as its buffer tells now: its
// download failed before its last byte, or its cached file could not be
// read.
bool cut_short(const std::shared_ptr<StreamBuffer>& track) {
    return track && track->failures() > 0 && !track->complete_len();
}

// The track's reader met that failure: where its sound stopped is not its
// end. A download taken up again and completed since does not change that:
// the reader that met the failure is done.
bool met_failure(const ReadFailureMark& mark) {
    return mark && mark->load();
}

// The text a track's reader gives for such a download.
constexpr const char* download_failed = "track download failed";

PlayFailureKind failure_kind_of(FetchFailure kind) {
    switch (kind) {
    case FetchFailure::fetch:
        return PlayFailureKind::fetch;
    case FetchFailure::refused:
        return PlayFailureKind::refused;
    case FetchFailure::auth:
        return PlayFailureKind::auth;
    }
    return PlayFailureKind::fetch;
}

// Why a song could not be played, for the journal: a track whose bytes
// could not all be had (`short_of_bytes`) tells its fetch's reason, whatever
// the decoder made of what it got; else the decoder's `reason`.
PlayerEvent failure_event(std::string reason, std::string song_id,
                          const std::shared_ptr<StreamBuffer>& track, bool short_of_bytes) {
    PlayerEvent event;
    event.kind = PlayerEvent::Kind::failed;
    event.id = std::move(song_id);
    event.failure = PlayFailureKind::decode;
    if (short_of_bytes && track) {
        event.failure = failure_kind_of(track->failure_kind());
        reason = track->failure();
        if (reason.empty())
            reason = download_failed;
        event.detail = track->failure_detail();
        if (event.detail == reason)
            event.detail.clear();
    }
    event.reason = std::move(reason);
    return event;
}

PlayerEvent song_event(PlayerEvent::Kind kind, std::string song_id, std::string from = {}) {
    PlayerEvent event;
    event.kind = kind;
    event.id = std::move(song_id);
    event.from = std::move(from);
    return event;
}

} // namespace

AudioEngine::AudioEngine(AudioEngineConfig config)
    : m_config(std::move(config)), m_viz_tap(new_viz_tap()) {
    if (!m_config.clock)
        m_config.clock = [] { return std::chrono::steady_clock::now(); };
    if (!m_config.viz_ring)
        m_config.viz_ring = std::make_shared<VizRing>();
    if (!m_config.eq)
        m_config.eq = std::make_shared<EqSettings>();
    if (!m_config.status)
        m_config.status = std::make_shared<Guarded<PlayerStatus>>();
    if (!m_config.open_track)
        m_config.open_track = [](std::unique_ptr<StreamReader> reader) {
            return TrackDecoder::open(std::move(reader));
        };
    if (!m_config.measure_length)
        m_config.measure_length = [](std::shared_ptr<StreamBuffer> track) {
            return TrackDecoder::measure_length(std::move(track));
        };
}

AudioEngine::~AudioEngine() {
    release_outputs();
}

void AudioEngine::release_outputs() {
    if (m_pending) {
        m_pending->output.release();
        m_pending.reset();
    }
    for (auto& fading : m_fading)
        fading.output.release();
    m_fading.clear();
    if (m_current) {
        m_current->release();
        m_current.reset();
    }
    m_seek = {};
}

void AudioEngine::diagnostic(const std::string& line) const {
    if (m_config.diagnostic) {
        m_config.diagnostic(line);
        return;
    }
    std::string text = line + '\n';
    std::fwrite(text.data(), 1, text.size(), stderr);
}

void AudioEngine::cycle(std::optional<PlayerCommand> command) {
    if (command && !handle(std::move(*command))) {
        m_status_due = true;
        return;
    }
    bool advanced = false;
    settle_pending(advanced);
    settle_seek();
    fade_step();
    learn_length();
    drop_refused_next();
    if (!m_pending && !cross_fade_check(advanced))
        gapless_append_check();
    status_step(advanced);
}

bool AudioEngine::still() const {
    // A failed Play's cycle ended before its status; an open, a device's
    // answer, a seek or a fade is taken up by later cycles; so is the end of
    // a track queued behind the current one.
    if (m_status_due || m_pending || !m_fading.empty() || m_seek || m_current_opening ||
        m_appended || m_measuring || m_checking)
        return false;
    // A length not stated is measured once the whole track has arrived,
    // which nothing announces.
    if (m_measure_length && m_current_track && !m_current_track->failed())
        return false;
    if (!m_current)
        return true;
    const auto state = m_current->sink.state();
    // A playing sink moves on; an empty queue whose end is not counted yet
    // has its end still to show.
    if (state.queue_len == 0 ? m_active : !state.paused)
        return false;
    // Read after the sink: a back-end counts a lost device before it pauses
    // the sinks, so a loss that paused this one since the status step shows
    // here.
    return m_current->stream->health().failures == m_current->failures_seen;
}

bool AudioEngine::handle(PlayerCommand command) {
    return std::visit(
        [&](auto&& body) -> bool {
            using T = std::decay_t<decltype(body)>;
            if constexpr (std::is_same_v<T, PlayerCommand::Play>) {
                return play(std::move(body));
            } else if constexpr (std::is_same_v<T, PlayerCommand::SetNext>) {
                withdraw_next();
                m_next_track = std::move(body.track);
                m_next_song = std::move(body.song_id);
                m_next_fade = body.fade;
            } else if constexpr (std::is_same_v<T, PlayerCommand::ClearNext>) {
                withdraw_next();
                m_next_track.reset();
            } else if constexpr (std::is_same_v<T, PlayerCommand::Pause>) {
                // Nothing goes on playing under a pause, the outgoing track
                // of a cross-fade neither.
                end_fade();
                // A track still opening loads paused; an advance waits for
                // the resume to be looked for again.
                if (m_pending && !m_pending->advance)
                    m_pending->paused = true;
                else
                    drop_pending();
                if (m_current)
                    m_current->sink.pause();
            } else if constexpr (std::is_same_v<T, PlayerCommand::Resume>) {
                if (m_pending && !m_pending->advance)
                    m_pending->paused = false;
                if (m_current)
                    m_current->sink.resume();
            } else if constexpr (std::is_same_v<T, PlayerCommand::Stop>) {
                drop_pending();
                end_fade();
                if (m_current)
                    m_current->sink.stop();
                m_seek = {};
                m_next_track.reset();
                m_appended = false;
                m_appended_opening.reset();
                m_appended_track.reset();
                m_appended_cut.reset();
                m_withdrawn = 0;
                m_current_track.reset();
                m_current_cut.reset();
                m_active = false;
            } else if constexpr (std::is_same_v<T, PlayerCommand::SetVolume>) {
                // A non-number is silence; infinities end at the bounds.
                m_output_volume =
                    std::isnan(body.volume) ? 0.0f : std::clamp(body.volume, 0.0f, 2.0f);
                // The fades go on under it: they are the sinks' own.
                if (m_current)
                    m_current->sink.set_volume(m_output_volume);
                for (auto& fading : m_fading)
                    fading.output.sink.set_volume(m_output_volume);
            } else if constexpr (std::is_same_v<T, PlayerCommand::Seek>) {
                seek(body.position);
            } else if constexpr (std::is_same_v<T, PlayerCommand::Measured>) {
                measured(std::move(body));
            } else if constexpr (std::is_same_v<T, PlayerCommand::Checked>) {
                checked(std::move(body));
            }
            return true;
        },
        std::move(command.value));
}

std::shared_ptr<TrackOpening> AudioEngine::new_opening() const {
    auto opening = std::make_shared<TrackOpening>();
    opening->on_done = [wakeup = m_wakeup, wake = m_config.wake] {
        { std::lock_guard lock(wakeup->mutex); }
        wakeup->changed.notify_all();
        if (wake)
            wake();
    };
    return opening;
}

void AudioEngine::wait_for(const TrackOpening& opening) const {
    std::unique_lock lock(m_wakeup->mutex);
    m_wakeup->changed.wait_for(lock, m_config.open_wait,
                               [&] { return opening.current() != TrackOpening::State::Opening; });
}

std::unique_ptr<platform::AudioSource>
AudioEngine::make_source(std::shared_ptr<StreamBuffer> track, std::optional<Duration> start,
                         VizTap tap, std::shared_ptr<TrackOpening> opening) const {
    return std::make_unique<TrackAudioSource>(
        TrackAudioSource::Parts{std::move(track), m_config.open_track, start, m_config.viz_ring,
                                std::move(tap), m_config.eq, std::move(opening)});
}

bool AudioEngine::retire_current(bool fade) {
    bool fades = false;
    if (m_current) {
        m_viz_tap->store(false);
        const auto state = m_current->sink.state();
        if (fade && state.queue_len > 0 && !state.paused) {
            withdraw_appended();
            fade_out_current(fade_length);
            fades = true;
        } else {
            m_current->release();
        }
        m_current.reset();
    }
    m_seek = {};
    return fades;
}

void AudioEngine::drop_pending() {
    if (!m_pending)
        return;
    if (m_pending->advance && !m_next_track) {
        m_next_track = m_pending->track;
        m_next_song = m_pending->song_id;
    }
    m_pending->output.release();
    m_pending.reset();
}

bool AudioEngine::play(PlayerCommand::Play play) {
    const auto arrived = m_config.clock();
    if (!play.track) {
        diagnostic("audio: decode failed: no track");
        return false;
    }
    // What fades out already, the outgoing song of a cross-fade say, makes
    // way as fast as what plays does, from where it stands.
    for (auto& fading : m_fading) {
        if (fading.ends - arrived > make_way_length) {
            fading.output.sink.fade_to(0.0f, make_way_length);
            fading.ends = arrived + make_way_length;
        }
    }
    // The newest Play wins over one still opening.
    drop_pending();
    auto stream = m_config.output->open_default_stream();
    if (!stream) {
        diagnostic("audio: no output device: " + stream.error().text);
        output_failed(stream.error().text);
        retire_current(play.fade);
        m_active = false;
        return false;
    }
    auto sink = (*stream)->create_sink();
    if (!sink) {
        diagnostic("audio: failed to create sink: " + sink.error().text);
        output_failed(sink.error().text);
        retire_current(play.fade);
        m_active = false;
        return false;
    }
    // Silent until it takes over; its tap joins the visualisers then.
    sink->pause();
    auto tap = std::make_shared<std::atomic<bool>>(false);
    auto opening = new_opening();
    sink->append(make_source(play.track, play.start, tap, opening));
    m_pending = Pending{false,        TrackOutput{std::move(*stream), *sink, 0, 0},
                        opening,      std::move(tap),
                        play.track,   play.start,
                        play.fade,    play.start.has_value(),
                        std::nullopt, std::move(play.song_id)};
    wait_for(*opening);
    bool advanced = false;
    const bool went_on = settle_pending(advanced);
    if (m_pending && !m_pending->advance)
        make_way(arrived);
    return went_on;
}

void AudioEngine::make_way(std::chrono::steady_clock::time_point arrived) {
    if (!m_current)
        return;
    const auto state = m_current->sink.state();
    if (state.queue_len > 0 && !state.paused) {
        // A song appended behind it would start inside the fade, under the
        // name of the song asked for.
        withdraw_appended();
        // Silent within its length of the Play's arrival, from the gain it
        // had reached (in a cross-fade still running, say).
        const auto waited = std::chrono::duration_cast<Duration>(m_config.clock() - arrived);
        fade_out_current(std::max(Duration{0}, make_way_length - waited));
    } else {
        // Silent already: a Resume while loading must not bring it back.
        m_viz_tap->store(false);
        m_current->release();
        m_current.reset();
    }
    m_seek = {};
}

bool AudioEngine::settle_pending(bool& advanced) {
    if (!m_pending)
        return true;
    // A device slow to answer its open holds back the track, never the thread.
    const auto device = m_pending->output.stream->opened();
    if (device && !*device)
        return pending_output_failed(device->error().text);
    if (!device || m_pending->opening->current() == TrackOpening::State::Opening)
        return true;
    Pending pending = std::move(*m_pending);
    m_pending.reset();
    std::string error;
    bool failed = false;
    {
        std::lock_guard lock(pending.opening->mutex);
        failed = pending.opening->state == TrackOpening::State::Failed;
        error = pending.opening->error;
    }
    if (failed) {
        diagnostic("audio: decode failed: " + error);
        pending.output.release();
        play_failed(error, pending.song_id, pending.track,
                    met_failure(pending.opening->read_failed) || cut_short(pending.track));
        // An advance's current track plays on to its end.
        if (pending.advance)
            return true;
        // The song asked for is not there: what played before does not play
        // on under its name.
        retire_current(false);
        m_current_duration.reset();
        m_current_opening.reset();
        m_current_track.reset();
        m_current_cut.reset();
        m_measure_length = false;
        m_next_track.reset();
        m_appended = false;
        m_appended_opening.reset();
        m_appended_track.reset();
        m_appended_cut.reset();
        m_withdrawn = 0;
        m_active = false;
        return true;
    }
    if (pending.advance && !advance_due(pending)) {
        // Opened, silent, until its fade is due.
        m_pending = std::move(pending);
        return true;
    }
    if (pending.advance)
        take_over_advance(std::move(pending), advanced);
    else
        take_over_play(std::move(pending));
    return true;
}

bool AudioEngine::pending_output_failed(const std::string& reason) {
    Pending pending = std::move(*m_pending);
    m_pending.reset();
    pending.output.release();
    output_failed(reason);
    if (pending.advance) {
        // As when the open fails at once: the old track fades out.
        diagnostic("audio: fade-advance output failed: " + reason);
        if (m_current)
            fade_out_current(fade_for(std::nullopt));
        return true;
    }
    diagnostic("audio: no output device: " + reason);
    retire_current(pending.fade);
    m_active = false;
    return false;
}

void AudioEngine::take_over_play(Pending pending) {
    std::optional<Duration> duration;
    bool restored = false;
    std::string seek_error;
    {
        std::lock_guard lock(pending.opening->mutex);
        duration = pending.opening->duration;
        restored = pending.opening->restored;
        seek_error = pending.opening->seek_error;
    }
    if (pending.start && !restored)
        diagnostic("audio: restore seek failed: " + seek_error);
    // What fades out already goes on to its end.
    const bool cross_fades = retire_current(pending.fade);
    platform::AudioSink sink = pending.output.sink;
    sink.set_volume(m_output_volume);
    if (cross_fades)
        fade_in(sink, fade_length);
    m_viz_tap = pending.viz_tap;
    m_viz_tap->store(true);
    if (!pending.paused)
        sink.resume();
    // After a failed restore seek the track stands at its start, and so
    // does the position.
    m_position_offset = pending.start && restored ? landing(*pending.start, duration) : Duration{0};
    m_current = std::move(pending.output);
    m_current_duration = duration;
    m_measure_length = !duration;
    m_current_opening.reset();
    m_current_track = std::move(pending.track);
    m_current_cut = pending.opening->read_failed;
    m_current_song = std::move(pending.song_id);
    m_next_track.reset();
    m_appended = false;
    m_appended_opening.reset();
    m_appended_track.reset();
    m_appended_cut.reset();
    m_withdrawn = 0;
    m_active = true;
    ++m_play_count;
    ++m_output_generation;
    journal(song_event(PlayerEvent::Kind::play, m_current_song));
    if (pending.seek)
        seek(*pending.seek);
}

void AudioEngine::take_over_advance(Pending pending, bool& advanced) {
    std::optional<Duration> duration;
    {
        std::lock_guard lock(pending.opening->mutex);
        duration = pending.opening->duration;
    }
    const Duration fade = fade_for(duration);
    m_viz_tap->store(false);
    if (m_current)
        fade_out_current(fade);
    m_current_duration = duration;
    m_measure_length = !duration;
    m_current_opening.reset();
    platform::AudioSink sink = pending.output.sink;
    sink.set_volume(m_output_volume);
    fade_in(sink, fade);
    m_viz_tap = pending.viz_tap;
    m_viz_tap->store(true);
    sink.resume();
    m_current = std::move(pending.output);
    m_current_track = std::move(pending.track);
    m_current_cut = pending.opening->read_failed;
    journal(song_event(PlayerEvent::Kind::advance, pending.song_id, m_current_song));
    m_current_song = std::move(pending.song_id);
    ++m_output_generation;
    m_position_offset = Duration{0};
    m_appended = false;
    m_appended_opening.reset();
    m_appended_track.reset();
    m_appended_cut.reset();
    m_withdrawn = 0;
    m_seek = {};
    advanced = true;
}

void AudioEngine::seek(Duration target) {
    if (m_pending && !m_pending->advance) {
        // For the track being opened: applied once it plays.
        m_pending->seek = target;
        return;
    }
    // Moving away from the end: the advance is looked for again.
    drop_pending();
    if (!m_current)
        return;
    m_seek_target = landing(target, m_current_duration);
    m_seek = m_current->sink.request_seek(m_seek_target);
    m_seek.wait(m_config.seek_limit);
    settle_seek();
}

void AudioEngine::settle_seek() {
    if (!m_seek)
        return;
    auto result = m_seek.result();
    if (!result)
        return;
    m_seek = {};
    if (!*result) {
        diagnostic("audio: seek failed: " + result->error().text);
        return;
    }
    m_position_offset = Duration{0};
    if (m_current)
        m_current->seeks_seen = m_current->sink.state().seeks_applied;
}

AudioEngine::Duration AudioEngine::fade_for(const std::optional<Duration>& next) const {
    Duration length = fade_length;
    for (const auto& track : {m_current_duration, next})
        if (track)
            length = std::min(length, *track / 2);
    return length;
}

bool AudioEngine::advance_due(const Pending& pending) const {
    if (!m_current || !m_current_duration)
        return true;
    std::optional<Duration> next;
    {
        std::lock_guard lock(pending.opening->mutex);
        next = pending.opening->duration;
    }
    const auto state = m_current->sink.state();
    return state.queue_len == 0 || within_end(track_position(state), fade_for(next));
}

void AudioEngine::fade_in(const platform::AudioSink& sink, Duration length) {
    sink.fade_to(0.0f, Duration{0});
    sink.fade_to(1.0f, length);
}

void AudioEngine::fade_out_current(Duration length) {
    if (!m_current)
        return;
    m_viz_tap->store(false);
    // From the gain it stands at, in a fade-in still running say.
    m_current->sink.fade_to(0.0f, length);
    m_fading.push_back(FadingOut{std::move(*m_current), m_config.clock() + length, std::nullopt});
    m_current.reset();
    // Each fading output holds a stream on the device: a burst of Plays
    // lets the oldest, the quietest, go.
    if (m_fading.size() > max_fading) {
        m_fading.front().output.release();
        m_fading.erase(m_fading.begin());
    }
}

bool AudioEngine::fading_audibly() const {
    return std::any_of(m_fading.begin(), m_fading.end(),
                       [](const FadingOut& fading) { return !fading.silent_since; });
}

void AudioEngine::withdraw_appended() {
    if (m_appended && m_appended_opening && m_appended_opening->withdraw()) {
        m_appended = false;
        m_appended_opening.reset();
        m_appended_track.reset();
        m_appended_cut.reset();
        ++m_withdrawn;
    }
}

void AudioEngine::withdraw_next() {
    if (m_pending && m_pending->advance) {
        m_pending->output.release();
        m_pending.reset();
    }
    // Too late once it is being read: it plays, and the new one follows it.
    withdraw_appended();
}

void AudioEngine::learn_length() {
    if (!m_measure_length || m_current_duration || m_current_opening || !m_current_track ||
        m_measuring || !m_current_track->complete_len())
        return;
    m_measure_length = false;
    if (!m_config.post) {
        m_current_duration = m_config.measure_length(m_current_track);
        return;
    }
    // Its packets are read, not decoded: a few milliseconds for a long song,
    // far more on a slow disk, which must not hold up a fade.
    m_measuring = m_current_track;
    asio::post(quick_io_runtime().executor(),
               [measure = m_config.measure_length, post = m_config.post, track = m_measuring] {
                   std::optional<Duration> length;
                   // Nothing may escape the pool, and the answer must come
                   // back whatever happened: unknown, then.
                   try {
                       length = measure(track);
                   } catch (...) {
                   }
                   post(PlayerCommand::Measured{track, length});
               });
}

void AudioEngine::measured(PlayerCommand::Measured result) {
    if (result.track != m_measuring)
        return;
    m_measuring.reset();
    // The current track may have changed meanwhile; the same buffer played
    // again has the same length.
    if (result.track == m_current_track && !m_current_duration && !m_current_opening)
        m_current_duration = result.length;
}

void AudioEngine::drop_refused_next() {
    // One taken up again is downloading once more.
    if (!cut_short(m_next_track) || !m_next_track->failed() ||
        m_next_track->failure_kind() == FetchFailure::fetch)
        return;
    // A fetch failure is not final: the feeder asks for the song again.
    diagnostic("audio: next track not had: " + m_next_track->failure());
    play_failed(download_failed, std::exchange(m_next_song, {}), m_next_track, true);
    m_next_track.reset();
}

void AudioEngine::fade_step() {
    // The sinks move the gains frame by frame. An output goes once it is
    // silent (its fade is over, or its track is) and the device has played
    // out what it took before, which closing the stream would cut off.
    const auto now = m_config.clock();
    std::erase_if(m_fading, [&](FadingOut& fading) {
        if (!fading.silent_since &&
            (fading.output.sink.state().queue_len == 0 || fading.output.sink.volume() <= 0.0f))
            fading.silent_since = now;
        const bool done = (fading.silent_since &&
                           now >= *fading.silent_since + fading.output.stream->unheard()) ||
                          now >= fading.ends + fade_grace;
        if (done)
            fading.output.release();
        return done;
    });
}

AudioEngine::Duration AudioEngine::track_position(const platform::SinkState& state) const {
    return saturating_add(m_position_offset, state.position);
}

bool AudioEngine::within_end(Duration position, Duration lead) const {
    if (!m_current_duration)
        return false;
    const Duration duration = *m_current_duration;
    return position >= duration || duration - position <= lead;
}

bool AudioEngine::cross_fade_check(bool& advanced) {
    // A fade still running does not hold this one up: a short track fades
    // out in its turn.
    if (!m_next_fade || !m_active || !m_next_track || !m_current || !m_current_duration || m_seek ||
        m_appended || m_next_track->failed())
        return false;
    const auto state = m_current->sink.state();
    if (state.paused || state.queue_len != 1 + m_withdrawn)
        return false;
    const Duration position = track_position(state);
    if (!within_end(position, fade_for(std::nullopt))) {
        if (within_end(position, check_lead))
            check_next();
        return false;
    }

    auto track = std::exchange(m_next_track, nullptr);
    auto song_id = std::exchange(m_next_song, {});
    const auto lose_current = [&] {
        // No new output: the old one fades out and this cycle counts its end.
        fade_out_current(fade_for(std::nullopt));
    };
    auto stream = m_config.output->open_default_stream();
    if (!stream) {
        diagnostic("audio: fade-advance output failed: " + stream.error().text);
        output_failed(stream.error().text);
        lose_current();
        return true;
    }
    auto sink = (*stream)->create_sink();
    if (!sink) {
        diagnostic("audio: fade-advance sink failed: " + sink.error().text);
        output_failed(sink.error().text);
        lose_current();
        return true;
    }
    sink->pause();
    auto tap = std::make_shared<std::atomic<bool>>(false);
    auto opening = new_opening();
    sink->append(make_source(track, std::nullopt, tap, opening));
    m_pending = Pending{true,         TrackOutput{std::move(*stream), *sink, 0, 0},
                        opening,      std::move(tap),
                        track,        std::nullopt,
                        false,        false,
                        std::nullopt, std::move(song_id)};
    wait_for(*opening);
    settle_pending(advanced);
    return true;
}

void AudioEngine::check_next() {
    // Only what is all there: opening it then waits for no download.
    const bool already =
        !m_checked_next.owner_before(m_next_track) && !m_next_track.owner_before(m_checked_next);
    if (already || m_checking || !m_next_track->complete_len())
        return;
    m_checked_next = m_next_track;
    const auto check = [open = m_config.open_track](std::shared_ptr<StreamBuffer> track) {
        PlayerCommand::Checked result{track};
        auto mark = std::make_shared<std::atomic<bool>>(false);
        // Nothing may escape the pool. A check that cannot tell leaves it to
        // the advance, which opens the track anyway.
        try {
            auto decoder = open(std::make_unique<StreamReader>(track, mark));
            if (!decoder)
                result.error = decoder.error().text;
        } catch (...) {
        }
        result.read_failed = mark->load();
        return result;
    };
    if (!m_config.post) {
        checked(check(m_next_track));
        return;
    }
    m_checking = m_next_track;
    asio::post(quick_io_runtime().executor(),
               [check, post = m_config.post, track = m_checking] { post(check(track)); });
}

void AudioEngine::checked(PlayerCommand::Checked result) {
    if (result.track == m_checking)
        m_checking.reset();
    // Taken by its advance, replaced or cleared meanwhile: nothing to drop.
    if (result.error.empty() || !result.track || result.track != m_next_track)
        return;
    diagnostic("audio: decode failed: " + result.error);
    play_failed(result.error, std::exchange(m_next_song, {}), m_next_track,
                result.read_failed || cut_short(m_next_track));
    m_next_track.reset();
}

void AudioEngine::gapless_append_check() {
    // A download that already failed would only cut the next track short.
    if (!m_current || !m_current_duration || m_next_fade || !m_active || m_appended ||
        !m_next_track || fading_audibly() || m_seek || m_next_track->failed())
        return;
    const auto state = m_current->sink.state();
    if (state.queue_len != 1 + m_withdrawn || !within_end(track_position(state), append_lead))
        return;
    // Opened on the sink's thread once the current track is decoded, so
    // that a download that is slow to start never holds up the current one.
    auto opening = new_opening();
    m_appended_track = std::exchange(m_next_track, nullptr);
    m_appended_song = std::exchange(m_next_song, {});
    auto source = make_source(m_appended_track, std::nullopt, m_viz_tap, opening);
    // A downloaded track is opened at once, behind the playing one: its
    // outcome shows in this cycle.
    const bool at_once = source->prepares_at_once();
    m_current->sink.append(std::move(source));
    m_appended = true;
    m_appended_opening = opening;
    m_appended_cut = opening->read_failed;
    if (at_once)
        wait_for(*opening);
}

namespace {

// What a finished open tells: the length (none when not stated), or the
// error text.
struct Opened {
    std::optional<Duration> length;
    std::string error;
};

Opened opened(const TrackOpening& opening) {
    std::lock_guard lock(opening.mutex);
    if (opening.state == TrackOpening::State::Failed)
        return {std::nullopt, opening.error};
    return {opening.duration, {}};
}

} // namespace

void AudioEngine::journal(PlayerEvent event) {
    event.seq = m_next_seq++;
    m_unpublished.push_back(std::move(event));
}

void AudioEngine::journal_end_of_current() {
    if (met_failure(m_current_cut))
        journal(failure_event(download_failed, m_current_song, m_current_track, true));
    else
        journal(song_event(PlayerEvent::Kind::end, m_current_song));
}

void AudioEngine::output_failed(std::string reason) {
    ++m_output_failures;
    m_output_error = reason;
    PlayerEvent event;
    event.kind = PlayerEvent::Kind::output_failed;
    event.reason = std::move(reason);
    journal(std::move(event));
    // Heard again only once it moves after this.
    m_output_lost = true;
    m_heard.reset();
}

void AudioEngine::play_failed(std::string reason, std::string song_id,
                              const std::shared_ptr<StreamBuffer>& track, bool short_of_bytes) {
    ++m_play_failures;
    // Whatever the decoder made of what it got, a song whose bytes could not
    // be had may well play once they can: the fetch's own reason tells why.
    PlayerEvent event = failure_event(std::move(reason), std::move(song_id), track, short_of_bytes);
    m_play_failure_kind = event.failure;
    m_play_error = event.reason;
    m_play_failed_id = event.id;
    journal(std::move(event));
}

void AudioEngine::end_fade() {
    for (auto& fading : m_fading)
        fading.output.release();
    m_fading.clear();
    if (m_current)
        m_current->sink.fade_to(1.0f, Duration{0});
}

void AudioEngine::watch_health(TrackOutput& output) {
    const auto health = output.stream->health();
    if (health.failures == output.failures_seen)
        return;
    const auto lost = health.failures - output.failures_seen;
    output.failures_seen = health.failures;
    for (std::uint32_t i = 0; i < lost; ++i)
        output_failed(health.reason);
}

void AudioEngine::status_step(bool advanced) {
    m_status_due = false;
    if (m_current)
        watch_health(*m_current);
    for (auto& fading : m_fading)
        watch_health(fading.output);
    if (m_pending && !m_pending->advance) {
        // The track asked for, as it will start.
        const Duration at = m_pending->seek.value_or(m_pending->start.value_or(Duration{0}));
        publish(seconds_f64(at), m_pending->paused, true, false, false, m_pending->song_id);
        return;
    }
    Duration position{0};
    bool paused = true;
    std::size_t queued = 0;
    if (m_current) {
        const auto state = m_current->sink.state();
        // A seek whose wait timed out may have been applied since.
        if (state.seeks_applied != m_current->seeks_seen) {
            m_current->seeks_seen = state.seeks_applied;
            m_position_offset = Duration{0};
        }
        position = state.position;
        paused = state.paused;
        queued = state.queue_len;
        // Heard again after an output failure: it plays, and it moved.
        const Heard heard{m_output_generation, state.position};
        if (m_output_lost && !paused && queued > 0 && m_heard &&
            m_heard->generation == heard.generation && m_heard->position != heard.position) {
            m_output_lost = false;
            PlayerEvent back;
            back.kind = PlayerEvent::Kind::output_back;
            journal(std::move(back));
        }
        m_heard = heard;
        const auto appended = m_appended && m_appended_opening ? m_appended_opening->current()
                                                               : TrackOpening::State::Opened;
        if (m_appended && appended == TrackOpening::State::Failed) {
            // An appended track that failed to open is dropped: the current
            // one plays on to its end, or its end is over and the failure
            // stands for it.
            const std::string error = opened(*m_appended_opening).error;
            diagnostic("audio: decode failed: " + error);
            play_failed(error, std::move(m_appended_song), m_appended_track,
                        met_failure(m_appended_cut) || cut_short(m_appended_track));
            m_appended = false;
            m_appended_opening.reset();
            m_appended_track.reset();
            m_appended_cut.reset();
            // Its entry stays queued behind the current track until that
            // ends, then ends without a frame: a next track goes behind it.
            if (queued > 1)
                ++m_withdrawn;
            if (queued <= 1) {
                // Not counted as an end (the failure stands for it), but
                // told: the current song is over, after the failure.
                journal_end_of_current();
                m_active = false;
                m_current_duration.reset();
                m_current_opening.reset();
                m_current_track.reset();
                m_current_cut.reset();
            }
        } else if (m_appended && queued == 1 && appended == TrackOpening::State::Opened) {
            // The advance counts once the track is open: one whose open then
            // failed would be an advance followed by an end.
            advanced = true;
            m_withdrawn = 0;
            if (met_failure(m_current_cut)) {
                play_failed(download_failed, m_current_song, m_current_track, true);
                diagnostic("audio: track cut short: " + m_play_error);
            }
            journal(song_event(PlayerEvent::Kind::advance, m_appended_song, m_current_song));
            m_position_offset = Duration{0};
            m_appended = false;
            m_current_track = std::move(m_appended_track);
            m_current_cut = std::move(m_appended_cut);
            m_current_song = std::move(m_appended_song);
            // Its length is known once its open is over.
            m_current_opening = std::move(m_appended_opening);
            m_current_duration.reset();
            m_measure_length = false;
        } else if (m_appended && queued == 1 && m_current_duration &&
                   *m_current_duration > m_position_offset) {
            // Until the appended track has opened, the current one stands at
            // its end.
            position = *m_current_duration - m_position_offset;
        }
    } else {
        m_heard.reset();
    }
    if (m_current_opening && m_current_opening->current() != TrackOpening::State::Opening) {
        auto result = opened(*m_current_opening);
        if (!result.error.empty()) {
            diagnostic("audio: decode failed: " + result.error);
        } else {
            m_current_duration = result.length;
            m_measure_length = !result.length;
        }
        m_current_opening.reset();
    }
    bool ended = false;
    // While the next track opens for a cross-fade, the end of this one is
    // not an end yet.
    if (queued == 0 && m_active && !m_pending) {
        m_active = false;
        m_withdrawn = 0;
        m_current_duration.reset();
        m_current_opening.reset();
        // A download that broke off is a failure, never the track's end,
        // however much of it has come since.
        if (met_failure(m_current_cut)) {
            play_failed(download_failed, m_current_song, m_current_track, true);
            diagnostic("audio: track cut short: " + m_play_error);
        } else {
            ended = true;
            journal(song_event(PlayerEvent::Kind::end, m_current_song));
        }
        m_current_track.reset();
        m_current_cut.reset();
        m_measure_length = false;
    }
    const double position_secs =
        seconds_f64(m_seek ? m_seek_target : saturating_add(m_position_offset, position));
    publish(position_secs, paused, m_active, ended, advanced,
            m_active ? m_current_song : std::string());
}

void AudioEngine::publish(double position_secs, bool paused, bool active, bool ended, bool advanced,
                          const std::string& song_id) {
    const bool changed = m_config.status->with([&](PlayerStatus& status) {
        const bool moved = changes(status, active, advanced, song_id) || !m_unpublished.empty();
        status.position_secs = position_secs;
        status.paused = paused;
        status.active = active;
        if (ended)
            ++status.ended;
        if (advanced)
            ++status.advanced;
        status.plays = m_play_count;
        status.output_failures = m_output_failures;
        status.output_error = m_output_error;
        status.play_failures = m_play_failures;
        status.play_error = m_play_error;
        status.play_failed_id = m_play_failed_id;
        status.play_failure_kind = m_play_failure_kind;
        status.song_id = song_id;
        auto& events = status.events;
        for (auto& event : m_unpublished)
            events.push_back(std::move(event));
        if (events.size() > PlayerStatus::journal_length)
            events.erase(events.begin(),
                         events.end() - static_cast<std::ptrdiff_t>(PlayerStatus::journal_length));
        return moved;
    });
    m_unpublished.clear();
    if (changed && m_config.on_change)
        m_config.on_change();
}

bool AudioEngine::changes(const PlayerStatus& status, bool active, bool advanced,
                          const std::string& song_id) const {
    return advanced || status.active != active || status.plays != m_play_count ||
           status.play_failures != m_play_failures ||
           status.play_failure_kind != m_play_failure_kind ||
           status.play_failed_id != m_play_failed_id || status.song_id != song_id;
}

} // namespace lumisong
