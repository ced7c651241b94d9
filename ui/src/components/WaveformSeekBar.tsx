import { createEffect, onCleanup, onMount } from "solid-js";

import { vizSamples } from "../api/vizTransport";
import { createSeekCoalescer, pointerFraction } from "../lib/seek";
import { readAccent } from "../lib/viz/colour";
import { animationFrames, type FrameScheduler } from "../lib/viz/loop";
import { useCanvasLoop } from "../lib/viz/useCanvasLoop";
import { drawWaveform } from "../lib/viz/waveform";

const SILENCE = new Float32Array(0);

// The seek bar that draws the live output split at the playback position.
// A drag seeks at most once per frame, always ending on its last position.
export default function WaveformSeekBar(props: {
  progress: number;
  enabled: boolean;
  playhead: string;
  // While false (paused, nothing playing) the engine is not polled.
  playing?: boolean;
  onSeek: (fraction: number) => void;
  samples?: () => Promise<ArrayLike<number>>;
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
    const loop = useCanvasLoop<ArrayLike<number>>(canvas, {
      fetch: props.samples ?? vizSamples,
      active: () => props.playing ?? true,
      frames: props.frames,
      draw: (ctx, W, H, samples) =>
        drawWaveform(ctx, {
          W,
          H,
          samples: samples ?? SILENCE,
          progress: props.progress,
          accent: readAccent(),
          playhead: props.playhead,
          now: typeof performance === "undefined" ? 0 : performance.now(),
        }),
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
