import { Show } from "solid-js";

import type { RepeatMode, Song } from "../api/types";
import { formatTime } from "../lib/format";
import { qualityLine } from "../lib/quality";
import { seekEnabled, seekProgress } from "../lib/seek";
import { RepeatIcon } from "./icons";
import SeekBar from "./SeekBar";
import Thumb from "./Thumb";
import WaveformSeekBar from "./WaveformSeekBar";

const REPEAT_LABEL: Record<RepeatMode, string> = { off: "Repeat: off", all: "Repeat: all", one: "Repeat: one" };

// The strip along the bottom: the current song and the remote control.
export default function PlayerBar(props: {
  song: Song | null;
  paused: boolean;
  volume: number;
  loading: boolean;
  // A chosen song is on its way to play: the play button is busy until its sound starts.
  busy?: boolean;
  positionSecs: number;
  hasPrev: boolean;
  hasNext: boolean;
  barViz: boolean;
  queueOpen: boolean;
  starred: boolean;
  playhead: string;
  repeat: RepeatMode;
  // Why the sound is not heard, said under the seek bar until it is, and
  // the client's own words for its tooltip.
  unheard?: string | null;
  unheardDetail?: string | null;
  // Under a full-screen overlay: the waveform neither reads nor draws.
  covered?: boolean;
  onPrev: () => void;
  onTogglePause: () => void;
  onNext: () => void;
  onCycleRepeat: () => void;
  onSeek: (seconds: number) => void;
  onVolume: (volume: number) => void;
  onToggleStar: () => void;
  onToggleQueue: () => void;
  onOpenLyrics: () => void;
  onOpenVisualizer: () => void;
  onContext: (event: MouseEvent) => void;
}) {
  const duration = () => props.song?.duration ?? 0;
  const progress = () => seekProgress(props.positionSecs, duration());
  const enabled = () => seekEnabled(props.song, props.loading);
  const seek = (fraction: number) => props.onSeek(fraction * duration());

  return (
    <footer class="player-bar">
      <div
        class="player-track"
        onContextMenu={(event) => {
          if (props.song) props.onContext(event);
        }}
      >
        <Show when={props.song} fallback={<span class="muted">Nothing playing</span>}>
          {(song) => (
            <>
              <Thumb id={song().coverArt} size={96} class="player-art" />
              <div class="player-meta">
                <div class="player-title-line">
                  <span class="player-title">{song().title}</span>
                  <button
                    class={"heart" + (props.starred ? " heart-on" : "")}
                    title={props.starred ? "Unfavorite" : "Favorite"}
                    onClick={() => props.onToggleStar()}
                  >
                    {props.starred ? "♥" : "♡"}
                  </button>
                  <Show when={props.loading}>
                    <span class="spinner" title="Loading track" />
                  </Show>
                </div>
                <div class="player-artist muted">{song().artist ?? ""}</div>
                <div class="quality muted">{qualityLine(song())}</div>
              </div>
            </>
          )}
        </Show>
      </div>

      <div class="player-controls">
        <button class="btn-skip" title="Previous" disabled={!props.hasPrev} onClick={() => props.onPrev()}>
          ⏮
        </button>
        <button
          class={"btn-accent btn-round" + (props.busy ? " btn-busy" : "")}
          title={props.busy ? "Loading — press to pause" : props.paused ? "Play" : "Pause"}
          aria-busy={props.busy ? "true" : undefined}
          disabled={!props.song}
          onClick={() => props.onTogglePause()}
        >
          <Show when={props.busy} fallback={props.paused ? "▶" : "❚❚"}>
            <span class="spinner btn-spinner" />
          </Show>
        </button>
        <button class="btn-skip" title="Next" disabled={!props.hasNext} onClick={() => props.onNext()}>
          ⏭
        </button>
        <button
          class={"btn-icon repeat" + (props.repeat !== "off" ? " repeat-on" : "")}
          title={REPEAT_LABEL[props.repeat] ?? REPEAT_LABEL.off}
          onClick={() => props.onCycleRepeat()}
        >
          <RepeatIcon one={props.repeat === "one"} />
        </button>
      </div>

      <div class="player-seek">
        <span class="time">{formatTime(props.positionSecs)}</span>
        <Show when={props.barViz} fallback={<SeekBar progress={progress()} enabled={enabled()} onSeek={seek} />}>
          <WaveformSeekBar
            progress={progress()}
            enabled={enabled()}
            playhead={props.playhead}
            playing={!!props.song && !props.paused && !props.busy}
            covered={props.covered}
            onSeek={seek}
          />
        </Show>
        <span class="time">{formatTime(duration())}</span>
        <Show when={props.song && props.unheard}>
          {(line) => (
            <div class="seek-note" role="status" title={props.unheardDetail || line()}>
              {line()}
            </div>
          )}
        </Show>
      </div>

      <div class="player-right">
        <button
          class="btn-icon"
          title="Queue"
          style={props.queueOpen ? { color: "var(--accent)" } : {}}
          onClick={() => props.onToggleQueue()}
        >
          ☰
        </button>
        <button class="btn-ghost" title="Lyrics" disabled={!props.song} onClick={() => props.onOpenLyrics()}>
          Lyrics
        </button>
        <button class="btn-ghost" title="Full-screen visualizer" onClick={() => props.onOpenVisualizer()}>
          Visualizer
        </button>
        <input
          type="range"
          class="volume"
          min="0"
          max="1"
          step="0.01"
          title="Volume (scroll to adjust)"
          value={props.volume}
          onInput={(event) => props.onVolume(Number(event.currentTarget.value))}
          onWheel={(event) => {
            event.preventDefault();
            props.onVolume(props.volume + (event.deltaY < 0 ? 0.05 : -0.05));
          }}
        />
      </div>
    </footer>
  );
}
