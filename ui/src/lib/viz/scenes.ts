// The three visualiser scenes' drawing: glowing spectrum bars, spokes around
// the cover, and an oscilloscope line. All sizes are device pixels.

import { hsl } from "./colour";

// One frame of smoothing: an instant rise, else a decay keeping 86 % of the
// old level. A missing answer (or value) counts as 0.
export function smoothLevels(levels: Float32Array, answer: ArrayLike<number> | null) {
  for (let i = 0; i < levels.length; i++) {
    const v = answer && i < answer.length ? answer[i] || 0 : 0;
    const p = levels[i];
    levels[i] = v > p ? v : p * 0.86 + v * 0.14;
  }
}

// Rounded rectangle, with a plain one where the engine lacks roundRect.
function roundedRect(ctx: CanvasRenderingContext2D, x: number, y: number, w: number, h: number, r: number) {
  if (typeof ctx.roundRect === "function") ctx.roundRect(x, y, w, h, r);
  else ctx.rect(x, y, w, h);
}

export type SceneDraw = (
  ctx: CanvasRenderingContext2D,
  W: number,
  H: number,
  levels: Float32Array,
  hue: number,
  image: CanvasImageSource | null,
) => void;

// Bar geometry: bar i of n stands from i × (width + gap), height max(2,
// level × H × 0.92).
export const barGap = (W: number, n: number) => Math.max(1, W / n / 6);
export const barWidth = (W: number, n: number) => (W - barGap(W, n) * (n - 1)) / n;
export const barHeight = (level: number, H: number) => Math.max(2, level * H * 0.92);

// Each canvas keeps its bars' glows for the accent hue and each bar's fill
// for the height it last had, so a frame makes new gradients only for the
// bars that moved (silent bands keep their 2 pixels).
type BarStyles = {
  hue: number;
  H: number;
  glows: string[];
  tops: string[];
  fills: (CanvasGradient | null)[];
  heights: Float64Array;
};
const barStyles = new WeakMap<CanvasRenderingContext2D, BarStyles>();

function barStylesFor(ctx: CanvasRenderingContext2D, n: number, H: number, hue: number): BarStyles {
  const kept = barStyles.get(ctx);
  if (kept && kept.hue === hue && kept.H === H && kept.glows.length === n) return kept;
  const styles: BarStyles = {
    hue,
    H,
    glows: [],
    tops: [],
    fills: new Array(n).fill(null),
    heights: new Float64Array(n),
  };
  for (let i = 0; i < n; i++) {
    const h = (hue + (i / n) * 120) % 360;
    styles.glows.push(hsl(h, 85, 55));
    styles.tops.push(hsl((h + 40) % 360, 95, 68));
  }
  barStyles.set(ctx, styles);
  return styles;
}

export const drawBars: SceneDraw = (ctx, W, H, levels, hue) => {
  const n = levels.length;
  const gap = barGap(W, n);
  const w = barWidth(W, n);
  const styles = barStylesFor(ctx, n, H, hue);
  ctx.shadowBlur = H / 40;
  for (let i = 0; i < n; i++) {
    const b = barHeight(levels[i], H);
    let fill = styles.fills[i];
    if (!fill || styles.heights[i] !== b) {
      fill = ctx.createLinearGradient(0, H, 0, H - b);
      fill.addColorStop(0, styles.glows[i]);
      fill.addColorStop(1, styles.tops[i]);
      styles.fills[i] = fill;
      styles.heights[i] = b;
    }
    ctx.fillStyle = fill;
    ctx.shadowColor = styles.glows[i];
    ctx.beginPath();
    roundedRect(ctx, i * (w + gap), H - b, w, b, w / 3);
    ctx.fill();
  }
};

export const drawRadial: SceneDraw = (ctx, W, H, levels, hue, image) => {
  const n = levels.length;
  const cx = W / 2;
  const cy = H / 2;
  const m = Math.min(W, H);
  const R = 0.18 * m;
  const S = 0.3 * m;
  let sum = 0;
  for (let i = 0; i < n; i++) sum += levels[i];
  const mean = n > 0 ? sum / n : 0;
  ctx.lineCap = "round";
  ctx.lineWidth = Math.max(2, (2 * Math.PI * R) / n / 1.8);
  ctx.shadowBlur = 12;
  const r1 = R * (1 + 0.25 * mean);
  for (let i = 0; i < n; i++) {
    const level = levels[i];
    const a = (i / n) * 2 * Math.PI - Math.PI / 2;
    const r2 = r1 + Math.max(2, level * S);
    const colour = hsl((hue + (i / n) * 360) % 360, 90, 45 + level * 25);
    ctx.strokeStyle = colour;
    ctx.shadowColor = colour;
    ctx.beginPath();
    ctx.moveTo(cx + r1 * Math.cos(a), cy + r1 * Math.sin(a));
    ctx.lineTo(cx + r2 * Math.cos(a), cy + r2 * Math.sin(a));
    ctx.stroke();
  }
  const g = R * (0.92 + 0.18 * mean);
  ctx.shadowColor = hsl(hue, 90, 55);
  ctx.shadowBlur = 34;
  if (image) {
    ctx.save();
    ctx.beginPath();
    ctx.arc(cx, cy, g, 0, Math.PI * 2);
    ctx.clip();
    ctx.drawImage(image, cx - g, cy - g, 2 * g, 2 * g);
    ctx.restore();
    ctx.strokeStyle = hsl(hue, 90, 50 + mean * 25);
    ctx.lineWidth = Math.max(2, g / 22);
    ctx.beginPath();
    ctx.arc(cx, cy, g, 0, Math.PI * 2);
    ctx.stroke();
  } else {
    ctx.fillStyle = hsl(hue, 90, 30 + mean * 40);
    ctx.beginPath();
    ctx.arc(cx, cy, 0.65 * g, 0, Math.PI * 2);
    ctx.fill();
  }
};

// The oscilloscope: one sample per column; one sample or none is a flat line.
export function drawWave(
  ctx: CanvasRenderingContext2D,
  W: number,
  H: number,
  samples: ArrayLike<number>,
  accent: string,
) {
  ctx.clearRect(0, 0, W, H);
  ctx.lineWidth = Math.max(1.5, H / 220);
  ctx.strokeStyle = accent;
  ctx.shadowColor = accent;
  ctx.shadowBlur = Math.max(4, H / 30);
  ctx.lineJoin = "round";
  const mid = H / 2;
  ctx.beginPath();
  if (samples.length > 1) {
    const step = samples.length / W;
    for (let x = 0; x < W; x++) {
      const y = mid - (samples[Math.floor(x * step)] ?? 0) * mid * 0.9;
      if (x === 0) ctx.moveTo(x, y);
      else ctx.lineTo(x, y);
    }
  } else {
    ctx.moveTo(0, mid);
    ctx.lineTo(W, mid);
  }
  ctx.stroke();
}
