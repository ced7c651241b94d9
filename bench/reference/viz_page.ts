// The reference pictures for bench/player_page.mjs: the app's own drawing
// code, each canvas redrawn in every animation frame from samples and levels
// the page holds itself (recorded from the app in the same run, so the
// pictures match), with nothing else on the page. The bundle is given
// `window.REFERENCE` = { canvases: [{ kind, width, height }], samples, bars,
// radial } (CSS pixels; lists of recorded frames, replayed in a loop).

import { hueOf, readAccent } from "../../ui/src/lib/viz/colour";
import { drawBars, drawRadial, drawWave, smoothLevels } from "../../ui/src/lib/viz/scenes";
import { drawWaveform } from "../../ui/src/lib/viz/waveform";

type Kind = "waveform" | "bars" | "radial" | "wave";
type Reference = {
  canvases: { kind: Kind; width: number; height: number }[];
  samples: number[][];
  bars: number[][];
  radial: number[][];
};

const reference = (window as unknown as { REFERENCE: Reference }).REFERENCE;
const ratio = window.devicePixelRatio || 1;
const frames = {
  samples: reference.samples.map((s) => Float32Array.from(s)),
  bars: reference.bars.map((s) => Float32Array.from(s)),
  radial: reference.radial.map((s) => Float32Array.from(s)),
};

const drawn = reference.canvases.map(({ kind, width, height }) => {
  const canvas = document.createElement("canvas");
  canvas.style.cssText = `display:block;width:${width}px;height:${height}px;margin:4px`;
  canvas.width = Math.max(1, Math.round(width * ratio));
  canvas.height = Math.max(1, Math.round(height * ratio));
  document.body.append(canvas);
  const levels = new Float32Array(kind === "radial" ? 96 : 72);
  return { kind, canvas, ctx: canvas.getContext("2d")!, levels };
});

let frame = 0;
function step(now: number) {
  frame++;
  for (const { kind, canvas, ctx, levels } of drawn) {
    const W = canvas.width;
    const H = canvas.height;
    const accent = readAccent();
    const samples = frames.samples[frame % frames.samples.length] ?? new Float32Array(0);
    if (kind === "waveform") {
      drawWaveform(ctx, { W, H, samples, progress: 0.4, accent, playhead: "slim", now });
    } else if (kind === "wave") {
      drawWave(ctx, W, H, samples, accent);
    } else {
      const answers = kind === "bars" ? frames.bars : frames.radial;
      smoothLevels(levels, answers[frame % answers.length] ?? null);
      ctx.clearRect(0, 0, W, H);
      (kind === "bars" ? drawBars : drawRadial)(ctx, W, H, levels, hueOf(accent), null);
    }
  }
  requestAnimationFrame(step);
}
requestAnimationFrame(step);
