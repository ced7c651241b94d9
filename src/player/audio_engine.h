#pragma once

#include "audio_out/audio_output.h"
#include "base/guarded.h"
#include "player/equaliser.h"
#include "player/player_command.h"
#include "player/player_status.h"
#include "player/track_output.h"
#include "player/visualiser.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace lumisong {

struct AudioEngineConfig {
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    using Diagnostic = std::function<void(const std::string& line)>;
    using TrackOpener = TrackAudioSource::Opener;
    using LengthMeasure =
        std::function<std::optional<std::chrono::nanoseconds>(std::shared_ptr<StreamBuffer>)>;

    std::shared_ptr<platform::AudioOutput> output;
    std::shared_ptr<VizRing> viz_ring;
    std::shared_ptr<const EqSettings> eq;
    std::shared_ptr<Guarded<PlayerStatus>> status;
    // The steady clock when empty. A fade's gains move with the frames the
    // device takes; this clock tells when a fading output may go.
    Clock clock;
    // A line on standard error when empty.
    Diagnostic diagnostic;
    // Turns a track's reader into its decoder (TrackDecoder::open when
    // empty). Runs on the track's sink thread, and for the check of a next
    // track that has arrived whole on the quick I/O pool with `post` (in the
    // cycle without).
    TrackOpener open_track;
    // The length of a whole track that does not state it
    // (TrackDecoder::measure_length when empty). With `post` it runs on the
    // quick I/O pool, never on the audio thread, so however long it takes
    // no fade or command waits for it; without, in the cycle.
    LengthMeasure measure_length;
    // Hands a message of the engine's own back to the thread that drives
    // it, behind the commands already sent (the audio thread puts it on its
    // channel). Called from other threads; it must not wait.
    std::function<void(PlayerCommand)> post;
    // How long a cycle waits for a track being opened, or for a seek, before
    // it goes on and takes the result up in a later cycle: a track or seek
    // that waits for its download never holds up the other commands.
    std::chrono::milliseconds open_wait{30};
    std::chrono::milliseconds seek_limit{30};
    // Called from another thread when a track's open is over, so that the
    // thread runs a cycle soon (no command).
    std::function<void()> wake;
    // Called after a cycle whose status changed `advanced`, `plays`,
    // `active`, the latest play failure (count, kind or id), the song or the
    // journal, outside the status lock. It must not wait.
    std::function<void()> on_change;
};

// What the audio thread owns and does: the current track's output, those
// fading out (a cross-fade's outgoing track, what played before a Play), the
// queued next track, the volume and the counters. One cycle handles at most
// one command, then runs the fade step, the cross-fade advance check (or
// else the gapless append check) and the status step, which publishes the
// status.
//
// A fade runs to its end, frame by frame in its sink, whatever comes
// meanwhile: a take-over, a failure, another fade. A Play hurries what fades
// already to silence within the Play's own short fade; only a Pause or a
// Stop silences it at once.
//
// Tracks are opened, and moved to their start, on their sink's own thread:
// a cross-fade advance waits there while the current track plays on, and a
// Play while what played before falls silent (a short fade); each takes
// over in the first cycle after the open succeeds. Meanwhile the status
// shows the track asked for (its song and start, not yet counted in
// `plays`), transport commands apply to it, and a later Play or a Stop drops
// it. Seeks are handed to the sink's thread the same way.
//
// Every change the counters count is also told in the status's journal, in
// the order it happened and written with the counters under one lock: a
// Play heard (or loaded paused), an advance from one song to the next, an
// end, a song that could not be played, an output that failed and the first
// sound after it. The journal also tells what the counters leave out, such
// as the end of a song whose appended successor failed to open.
//
// Owned and driven by one thread: the audio thread, or a test that runs the
// cycles itself on a manual output. Its diagnostics begin with "audio: ".
class AudioEngine {
public:
    using Duration = std::chrono::nanoseconds;

    // A cross-fade starts once this much of the current track remains, and
    // lasts as long; between short tracks, half the shorter one.
    static constexpr Duration fade_length = std::chrono::milliseconds(1200);
    // The next track is appended once this much remains (no cross-fade).
    static constexpr Duration append_lead = std::chrono::seconds(2);
    // The track to cross-fade into is tried once this much remains: one
    // that cannot be played is known while there is time for another to
    // fade in whole.
    static constexpr Duration check_lead = std::chrono::seconds(3);
    // What played before fades out this fast when the song asked for is
    // not ready: silent within half a second, never under the new name.
    static constexpr Duration make_way_length = std::chrono::milliseconds(300);
    // A fading output whose frames do not flow (a stalled download, a lost
    // device) is let go this long after its fade was to end.
    static constexpr Duration fade_grace = std::chrono::seconds(1);
    // Outputs fading out at once, at most.
    static constexpr std::size_t max_fading = 3;

    explicit AudioEngine(AudioEngineConfig config);
    ~AudioEngine();
    AudioEngine(const AudioEngine&) = delete;
    AudioEngine& operator=(const AudioEngine&) = delete;

    void cycle(std::optional<PlayerCommand> command);
    // Whether no cycle without a command would change anything: no track
    // plays, opens, seeks or fades, nothing is queued behind the current
    // one, and the status shows all there is to learn (a failed Play, a
    // length to measure or being measured, a next track being checked, a
    // lost device). The audio thread
    // then waits for the next command or wake with no deadline.
    [[nodiscard]] bool still() const;
    // Releases both outputs (the thread's end).
    void release_outputs();

private:
    // A track being opened on the sink it will play on.
    struct Pending {
        bool advance = false; // a cross-fade advance, else a Play
        TrackOutput output;
        std::shared_ptr<TrackOpening> opening;
        VizTap viz_tap;
        std::shared_ptr<StreamBuffer> track;
        std::optional<Duration> start; // Play
        bool fade = false;             // Play
        bool paused = false;           // Play: loads paused
        std::optional<Duration> seek;  // Play: asked for while opening
        std::string song_id{};
    };

    // False when the command was a Play that failed: the cycle ends there.
    bool handle(PlayerCommand command);
    bool play(PlayerCommand::Play play);
    // A Play still loading: what played before falls silent, fading from
    // `arrived` on when it plays.
    void make_way(std::chrono::steady_clock::time_point arrived);
    void seek(Duration target);
    // Takes up a finished open. A Play that failed stops what played before:
    // the listener asked for another song.
    bool settle_pending(bool& advanced);
    // The pending track's device did not open: false when it was a Play.
    bool pending_output_failed(const std::string& reason);
    void take_over_play(Pending pending);
    void take_over_advance(Pending pending, bool& advanced);
    // Lets go of a track still opening; an advance's track goes back to
    // being the next track.
    void drop_pending();
    // What Play does to the current output before a new one takes over:
    // true when it cross-fades from it.
    bool retire_current(bool fade);
    void settle_seek();
    // A cross-fade's length into a track of that length.
    Duration fade_for(const std::optional<Duration>& next) const;
    // An advance's track waits opened until its fade is due.
    bool advance_due(const Pending& pending) const;
    // Moves the current output to the fading ones: from its gain to silence
    // over `length`.
    void fade_out_current(Duration length);
    // Whether a fade is still heard (not only played out by the device).
    bool fading_audibly() const;
    // A new output comes in from silence over `length`.
    static void fade_in(const platform::AudioSink& sink, Duration length);
    // A track appended behind the current one that has not started is let
    // go: it ends without a frame.
    void withdraw_appended();
    // Measures a length not stated, once the whole track has arrived.
    void learn_length();
    void measured(PlayerCommand::Measured result);
    // A next track whose server refused it (or would not let us in) can
    // never be played: it is dropped as a failure at once, so that what
    // follows it can be queued in time.
    void drop_refused_next();
    // A next track that has not started gives way to a new one (or none):
    // one appended that has not sounded yet, or one opening for a
    // cross-fade.
    void withdraw_next();
    void fade_step();
    // True when it started moving to the next track.
    bool cross_fade_check(bool& advanced);
    // Opens the next track ahead of its cross-fade, once, off the audio
    // thread (a cached file may sit on a disk that has to spin up), and
    // drops it as a failure when it cannot be played.
    void check_next();
    void checked(PlayerCommand::Checked result);
    void gapless_append_check();
    void status_step(bool advanced);
    // Writes the status whole, with the events journalled since the last
    // time, under its lock.
    void publish(double position_secs, bool paused, bool active, bool ended, bool advanced,
                 const std::string& song_id);
    // Whether publishing these values changes what on_change tells of.
    bool changes(const PlayerStatus& status, bool active, bool advanced,
                 const std::string& song_id) const;
    // Puts the event in the journal with the next sequence number; it is
    // published with the counters of the same cycle.
    void journal(PlayerEvent event);
    // The current track's sound is over: its end, or a failure when its
    // download broke off first. Journalled only; the caller counts.
    void journal_end_of_current();
    // Counts a failure to reach an output device, for the status.
    void output_failed(std::string reason);
    // Counts and journals a song that could not be played: a fetch
    // failure (or the server's refusal) with the fetch's reason when
    // `track`'s bytes could not be had (`short_of_bytes`), else a decode
    // failure with `reason`.
    void play_failed(std::string reason, std::string song_id,
                     const std::shared_ptr<StreamBuffer>& track, bool short_of_bytes);
    // Lets every fading output go at once (a Pause, a Stop).
    void end_fade();
    // Takes up the losses an output's stream has met since last looked at.
    void watch_health(TrackOutput& output);

    std::shared_ptr<TrackOpening> new_opening() const;
    std::unique_ptr<platform::AudioSource> make_source(std::shared_ptr<StreamBuffer> track,
                                                       std::optional<Duration> start, VizTap tap,
                                                       std::shared_ptr<TrackOpening> opening) const;
    // Waits (up to open_wait) for the open to be over.
    void wait_for(const TrackOpening& opening) const;
    Duration track_position(const platform::SinkState& state) const;
    // Whether no more than `lead` of the current track remains at `position`
    // (never while its length is unknown).
    bool within_end(Duration position, Duration lead) const;

    void diagnostic(const std::string& line) const;

    AudioEngineConfig m_config;

    std::optional<TrackOutput> m_current;
    // Outputs fading out, oldest first, each from its own gain to silence
    // (the sink moves the gain), with the time its fade ends and the time
    // it was first found silent.
    struct FadingOut {
        TrackOutput output;
        std::chrono::steady_clock::time_point ends;
        std::optional<std::chrono::steady_clock::time_point> silent_since;
    };
    std::vector<FadingOut> m_fading;
    float m_output_volume = 1.0f; // 0..2, linear
    std::shared_ptr<StreamBuffer> m_next_track;
    std::string m_next_song;
    bool m_next_fade = false;
    // The next track check_next() opened, known by its owner: weak, so that
    // it never keeps a dropped track's bytes, and never taken for a later
    // one that the allocator puts at the same address.
    std::weak_ptr<StreamBuffer> m_checked_next;
    // The track being checked off the thread, until its Checked message
    // comes back (one at a time).
    std::shared_ptr<StreamBuffer> m_checking;
    // The tracks of the current output (the playing one and the one appended
    // behind it), and the marks their readers raise on meeting a download
    // that broke off, to tell that from a track's end.
    std::shared_ptr<StreamBuffer> m_current_track;
    ReadFailureMark m_current_cut;
    std::string m_current_song;
    std::shared_ptr<StreamBuffer> m_appended_track;
    ReadFailureMark m_appended_cut;
    std::string m_appended_song;
    // Unknown while empty: it then never limits a seek nor starts a fade.
    // Only ever a stated or a measured length, never an estimate.
    std::optional<Duration> m_current_duration;
    // The current track does not state its length: it is measured once the
    // whole track has arrived.
    bool m_measure_length = false;
    // The track whose length is being measured off the thread, until its
    // Measured message comes back (one at a time).
    std::shared_ptr<StreamBuffer> m_measuring;
    bool m_appended = false; // a second track is queued in the current sink
    // Withdrawn tracks still queued in the current sink before the next one:
    // each ends without a frame once the current track ends.
    std::size_t m_withdrawn = 0;
    Duration m_position_offset{0};
    bool m_active = false;
    std::uint32_t m_play_count = 0;
    std::uint32_t m_output_failures = 0;
    std::string m_output_error;
    std::uint32_t m_play_failures = 0;
    std::string m_play_error;
    std::string m_play_failed_id;
    PlayFailureKind m_play_failure_kind = PlayFailureKind::decode;
    // The journal: the next sequence number, and the events of this cycle
    // (and of one that ended before its status step) not yet published.
    std::uint64_t m_next_seq = 1;
    std::vector<PlayerEvent> m_unpublished;
    // After an output failure, until the current sink is heard again: not
    // paused, its position moved since the status step before.
    bool m_output_lost = false;
    // Which output is current (raised at each take-over), and its sink's
    // position at the last status step, to tell that it moved.
    std::uint64_t m_output_generation = 0;
    struct Heard {
        std::uint64_t generation = 0;
        Duration position{0};
    };
    std::optional<Heard> m_heard;
    VizTap m_viz_tap;
    std::optional<Pending> m_pending;
    // A cycle ended before its status step.
    bool m_status_due = false;
    // The open of the track appended to the current sink, until its length
    // is known; and of the current track, when it took over before that.
    std::shared_ptr<TrackOpening> m_appended_opening;
    std::shared_ptr<TrackOpening> m_current_opening;
    // A seek handed to the current sink, and where it lands.
    platform::PendingSeek m_seek;
    Duration m_seek_target{0};
    // Wakes wait_for(): every open's on_done notifies it.
    struct Wakeup {
        std::mutex mutex;
        std::condition_variable changed;
    };
    std::shared_ptr<Wakeup> m_wakeup = std::make_shared<Wakeup>();
};

} // namespace lumisong
