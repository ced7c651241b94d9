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

// The left edge, width and height of each bar.
export function barLayout(W: number, H: number, levels: ArrayLike<number>) {
  const n = levels.length;
  const gap = Math.max(1, W / n / 6);
  const w = (W - gap * (n - 1)) / n;
  return Array.from({ length: n }, (_, i) => ({ x: i * (w + gap), w, b: Math.max(2, levels[i] * H * 0.92) }));
}

export const drawBars: SceneDraw = (ctx, W, H, levels, hue) => {
  const n = levels.length;
  barLayout(W, H, levels).forEach(({ x, w, b }, i) => {
    const h = (hue + (i / n) * 120) % 360;
    const gradient = ctx.createLinearGradient(0, H, 0, H - b);
    gradient.addColorStop(0, hsl(h, 85, 55));
    gradient.addColorStop(1, hsl((h + 40) % 360, 95, 68));
    ctx.fillStyle = gradient;
    ctx.shadowColor = hsl(h, 85, 55);
    ctx.shadowBlur = H / 40;
    ctx.beginPath();
    roundedRect(ctx, x, H - b, w, b, w / 3);
    ctx.fill();
  });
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
export function drawWave(ctx: CanvasRenderingContext2D, W: number, H: number, samples: ArrayLike<number>, accent: string) {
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
