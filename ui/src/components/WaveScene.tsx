import { onMount } from "solid-js";

import { addNeed } from "../lib/viz/loop";
import { drawWave } from "../lib/viz/scenes";
import { useCanvasLoop } from "../lib/viz/useCanvasLoop";
import type { SceneProps } from "./SpectrumScene";

const SILENCE = new Float32Array(0);

// The oscilloscope scene: the latest output samples as one glowing line.
export default function WaveScene(props: Omit<SceneProps, "artUrl">) {
  let canvas!: HTMLCanvasElement;
  onMount(() => {
    useCanvasLoop(canvas, {
      need: (needs, W) => addNeed(needs.columns, W),
      active: () => props.playing ?? true,
      covered: () => props.covered ?? false,
      hub: props.hub,
      draw: (ctx, W, H, answer, _idle, frame) => drawWave(ctx, W, H, answer?.samples(W) ?? SILENCE, frame.accent),
    });
  });
  return <canvas ref={canvas} class={props.class} />;
}
