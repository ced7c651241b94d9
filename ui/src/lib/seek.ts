// Seek-bar maths shared by the waveform and the plain bar, and the
// coalescing of a drag's seeks into at most one per animation frame.

import { animationFrames, type FrameScheduler } from "./viz/loop";

// Position over duration, capped at 1; 0 without a known duration.
export function seekProgress(positionSecs: number, duration: number | null | undefined): number {
  if (!duration || !(duration > 0)) return 0;
  return Math.min(1, Math.max(0, positionSecs / duration));
}

export function seekEnabled(song: { duration?: number | null } | null | undefined, loading: boolean): boolean {
  return !!song && !loading && (song.duration ?? 0) > 0;
}

// The pointer's place along a bar as a fraction from 0 to 1.
export function pointerFraction(clientX: number, left: number, width: number): number {
  if (!(width > 0)) return 0;
  return Math.min(1, Math.max(0, (clientX - left) / width));
}

// The x of a fraction on a bar `width` wide (the playhead's place).
export const fractionX = (fraction: number, width: number) => width * Math.min(1, Math.max(0, fraction));

// The plain bar's fill is as wide as its track and slides in from the left:
// the CSS transform that shows `fraction` of it on a track `width` CSS pixels
// wide, in whole device pixels, so a status that moves it by less than one
// gives the same text and repaints nothing. Without a width (not laid out
// yet) it is a percentage.
export function fillTransform(fraction: number, width: number, ratio: number): string {
  const shown = Math.min(1, Math.max(0, fraction));
  if (!(width > 0)) return `translateX(${(shown - 1) * 100}%)`;
  const scale = ratio > 0 ? ratio : 1;
  const hidden = Math.round((1 - shown) * width * scale) / scale;
  return hidden === 0 ? "none" : `translateX(-${hidden}px)`;
}

export type SeekCoalescer = {
  push(value: number): void;
  flush(): void;
  cancel(): void;
};

// Values pushed within one frame are sent once, at the frame, as the last of
// them; `flush` sends a pending value at once (the drag's end).
export function createSeekCoalescer(
  send: (value: number) => void,
  frames: FrameScheduler = animationFrames,
): SeekCoalescer {
  let pending: number | null = null;
  let handle: number | null = null;
  const flush = () => {
    if (handle !== null) frames.cancel(handle);
    handle = null;
    if (pending === null) return;
    const value = pending;
    pending = null;
    send(value);
  };
  return {
    push(value) {
      pending = value;
      if (handle === null)
        handle = frames.request(() => {
          handle = null;
          flush();
        });
    },
    flush,
    cancel() {
      if (handle !== null) frames.cancel(handle);
      handle = null;
      pending = null;
    },
  };
}
