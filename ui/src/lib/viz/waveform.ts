// The waveform seek bar's picture: the latest output samples split at the
// playback position (played part in the accent with a glow, the rest faint)
// and a playhead at that position. All sizes are device pixels.

export const PLAYHEADS = ["slim", "line", "dot", "pacman", "none"] as const;
export type Playhead = (typeof PLAYHEADS)[number];

const UNPLAYED = "rgba(255,255,255,0.22)";
const EYE = "rgba(0,0,0,0.85)";

export const clamp01 = (value: number) => (Number.isFinite(value) ? Math.min(1, Math.max(0, value)) : 0);

// Columns from floor(a) while below b; one sample or none is a flat line.
export function tracePart(
  ctx: CanvasRenderingContext2D,
  samples: ArrayLike<number>,
  W: number,
  H: number,
  a: number,
  b: number,
) {
  const mid = H / 2;
  ctx.beginPath();
  if (samples.length > 1) {
    const step = samples.length / W;
    let first = true;
    for (let c = Math.floor(a); c < b; c++) {
      const y = mid - (samples[Math.floor(c * step)] ?? 0) * mid * 0.85;
      if (first) ctx.moveTo(c, y);
      else ctx.lineTo(c, y);
      first = false;
    }
  } else {
    ctx.moveTo(a, mid);
    ctx.lineTo(b, mid);
  }
}

// Pac-Man's mouth half-angle at `now` ms: opens and closes about every 408 ms.
export const mouthAngle = (now: number) => 0.12 + 0.28 * Math.abs(Math.sin(now / 130));

export function drawPlayhead(
  ctx: CanvasRenderingContext2D,
  playhead: string,
  x: number,
  H: number,
  accent: string,
  now: number,
) {
  ctx.shadowBlur = 0;
  ctx.fillStyle = accent;
  switch (playhead) {
    case "slim":
      ctx.fillRect(x - 1, H * 0.22, 2, H * 0.56);
      break;
    case "line":
      ctx.fillRect(x - 1, 0, 2, H);
      break;
    case "dot":
      ctx.beginPath();
      ctx.arc(x, H / 2, Math.max(3, 0.09 * H), 0, Math.PI * 2);
      ctx.fill();
      break;
    case "pacman": {
      const r = Math.max(5, 0.22 * H);
      const m = mouthAngle(now);
      ctx.beginPath();
      ctx.moveTo(x, H / 2);
      ctx.arc(x, H / 2, r, m, Math.PI * 2 - m);
      ctx.closePath();
      ctx.fill();
      ctx.fillStyle = EYE;
      ctx.beginPath();
      ctx.arc(x + 0.1 * r, H / 2 - 0.55 * r, Math.max(1.2, 0.14 * r), 0, Math.PI * 2);
      ctx.fill();
      break;
    }
    default:
      // "none" and anything unknown: no marker.
      break;
  }
}

export type WaveformFrame = {
  W: number;
  H: number;
  samples: ArrayLike<number>;
  progress: number;
  accent: string;
  playhead: string;
  now: number;
};

export function drawWaveform(ctx: CanvasRenderingContext2D, f: WaveformFrame) {
  const x = f.W * clamp01(f.progress);
  ctx.clearRect(0, 0, f.W, f.H);
  ctx.lineWidth = Math.max(1.5, f.H / 200);
  ctx.lineJoin = "round";
  ctx.strokeStyle = f.accent;
  ctx.shadowColor = f.accent;
  ctx.shadowBlur = Math.max(3, f.H / 8);
  tracePart(ctx, f.samples, f.W, f.H, 0, x);
  ctx.stroke();
  ctx.shadowBlur = 0;
  ctx.strokeStyle = UNPLAYED;
  tracePart(ctx, f.samples, f.W, f.H, Math.floor(x), f.W);
  ctx.stroke();
  drawPlayhead(ctx, f.playhead, x, f.H, f.accent, f.now);
}
