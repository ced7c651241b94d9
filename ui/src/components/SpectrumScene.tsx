import { createEffect, onCleanup, onMount } from "solid-js";

import { addNeed, type FrameHub } from "../lib/viz/loop";
import { drawBars, drawRadial, smoothLevels, type SceneDraw } from "../lib/viz/scenes";
import { useCanvasLoop } from "../lib/viz/useCanvasLoop";

export type SceneProps = {
  class: string;
  artUrl?: string | null;
  // While false (paused, nothing playing) the engine is not polled and the
  // scene shows silence.
  playing?: boolean;
  // While true (under a full-screen overlay) nothing is read or drawn.
  covered?: boolean;
  hub?: FrameHub;
};

// The cover of the radial scene: only the latest address's image may
// replace the current one; until it loads the previous one stays.
function useCover(url: () => string | null | undefined) {
  let image: HTMLImageElement | null = null;
  let latest = 0;
  createEffect(() => {
    const address = url();
    const mine = ++latest;
    if (!address) {
      image = null;
      return;
    }
    const next = new Image();
    next.onload = () => {
      if (mine === latest) image = next;
    };
    next.onerror = () => {
      if (mine === latest) image = null;
    };
    next.src = address;
  });
  onCleanup(() => {
    latest++;
  });
  return () => image;
}

// A scene of `bands` smoothed spectrum levels drawn by `draw` in every frame.
export function makeSpectrumScene(bands: number, draw: SceneDraw) {
  return function SpectrumScene(props: SceneProps) {
    let canvas!: HTMLCanvasElement;
    const levels = new Float32Array(bands);
    const cover = useCover(() => props.artUrl);
    onMount(() => {
      useCanvasLoop(canvas, {
        need: (needs) => addNeed(needs.bands, bands),
        active: () => props.playing ?? true,
        covered: () => props.covered ?? false,
        hub: props.hub,
        draw: (ctx, W, H, answer, idle, frame) => {
          if (idle) levels.fill(0);
          else smoothLevels(levels, answer?.spectrum(bands) ?? null);
          ctx.clearRect(0, 0, W, H);
          draw(ctx, W, H, levels, frame.hue, cover());
        },
      });
    });
    return <canvas ref={canvas} class={props.class} />;
  };
}

export const BarsScene = makeSpectrumScene(72, drawBars);
export const RadialScene = makeSpectrumScene(96, drawRadial);
