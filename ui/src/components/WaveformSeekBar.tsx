import { createEffect, onCleanup, onMount } from "solid-js";

import { createSeekCoalescer, pointerFraction } from "../lib/seek";
import { addNeed, animationFrames, type FrameHub, type FrameScheduler } from "../lib/viz/loop";
import { useCanvasLoop } from "../lib/viz/useCanvasLoop";
import { drawWaveform, type WaveformFrame } from "../lib/viz/waveform";

const SILENCE = new Float32Array(0);

// The seek bar that draws the live output split at the playback position.
// A drag seeks at most once per frame, always ending on its last position.
export default function WaveformSeekBar(props: {
  progress: number;
  enabled: boolean;
  playhead: string;
  // While false (paused, nothing playing) the engine is not polled.
  playing?: boolean;
  // While true (under a full-screen overlay) nothing is read or drawn.
  covered?: boolean;
  onSeek: (fraction: number) => void;
  hub?: FrameHub;
  frames?: FrameScheduler;
}) {
  let canvas!: HTMLCanvasElement;
  let dragging = false;
  const frames: FrameScheduler = {
    request: (callback) => (props.frames ?? animationFrames).request(callback),
    cancel: (handle) => (props.frames ?? animationFrames).cancel(handle),
  };
  const seeks = createSeekCoalescer((fraction) => props.onSeek(fraction), frames);
  onCleanup(() => seeks.flush());

  onMount(() => {
    // One record, filled in again for every frame.
    const picture: WaveformFrame = { W: 1, H: 1, samples: SILENCE, progress: 0, accent: "", playhead: "", now: 0 };
    const loop = useCanvasLoop(canvas, {
      need: (needs, W) => addNeed(needs.columns, W),
      active: () => props.playing ?? true,
      covered: () => props.covered ?? false,
      hub: props.hub,
      draw: (ctx, W, H, answer, _idle, frame) => {
        picture.W = W;
        picture.H = H;
        picture.samples = answer?.samples(W) ?? SILENCE;
        picture.progress = props.progress;
        picture.accent = frame.accent;
        picture.playhead = props.playhead;
        picture.now = frame.now;
        drawWaveform(ctx, picture);
      },
    });
    // Idle, the picture still follows the position and the playhead form.
    createEffect(() => {
      void props.progress;
      void props.playhead;
      loop.redraw();
    });
  });

  const seekTo = (event: MouseEvent) => {
    const rect = canvas.getBoundingClientRect();
    seeks.push(pointerFraction(event.clientX, rect.left, rect.width));
  };
  const endDrag = () => {
    dragging = false;
    seeks.flush();
  };

  return (
    <canvas
      ref={canvas}
      class={"wave-seek" + (props.enabled ? " wave-seek-enabled" : "")}
      onMouseDown={(event) => {
        if (!props.enabled || event.button !== 0) return;
        dragging = true;
        seekTo(event);
      }}
      onMouseMove={(event) => {
        if (dragging && props.enabled) seekTo(event);
      }}
      onMouseUp={endDrag}
      onMouseLeave={endDrag}
    />
  );
}
