import { onMount } from "solid-js";

import { vizSamples } from "../api/vizTransport";
import { readAccent } from "../lib/viz/colour";
import { drawWave } from "../lib/viz/scenes";
import { useCanvasLoop } from "../lib/viz/useCanvasLoop";
import type { SceneProps } from "./SpectrumScene";

const SILENCE = new Float32Array(0);

// The oscilloscope scene: the latest output samples as one glowing line.
export default function WaveScene(props: Omit<SceneProps, "artUrl" | "spectrum"> & { samples?: () => Promise<ArrayLike<number>> }) {
  let canvas!: HTMLCanvasElement;
  onMount(() => {
    useCanvasLoop<ArrayLike<number>>(canvas, {
      fetch: props.samples ?? vizSamples,
      active: () => props.playing ?? true,
      frames: props.frames,
      draw: (ctx, W, H, samples) => drawWave(ctx, W, H, samples ?? SILENCE, readAccent()),
    });
  });
  return <canvas ref={canvas} class={props.class} />;
}
