// The frame loop behind the waveform and every scene: in each animation
// frame one request to the engine, drawn when it answers, then the next
// frame. At most one request is in flight; a failed request is drawn as
// silence and the loop goes on. While inactive (window hidden, nothing
// playing) no request is made: one idle frame is drawn as silence, and again
// whenever `redraw` is asked for (new position, new size). After `dispose`
// nothing is drawn or scheduled, late answers included.

export type FrameScheduler = {
  request(callback: (now: number) => void): number;
  cancel(handle: number): void;
};

export const animationFrames: FrameScheduler = {
  request: (callback) => requestAnimationFrame(callback),
  cancel: (handle) => cancelAnimationFrame(handle),
};

export type FrameLoop = {
  setActive(active: boolean): void;
  redraw(): void;
  dispose(): void;
};

export type FrameLoopOptions<T> = {
  fetch: () => Promise<T>;
  // data is null for silence: a failed request, or an idle frame.
  draw: (data: T | null, idle: boolean, now: number) => void;
  active: boolean;
  frames?: FrameScheduler;
};

export function createFrameLoop<T>(options: FrameLoopOptions<T>): FrameLoop {
  const frames = options.frames ?? animationFrames;
  let alive = true;
  let active = options.active;
  let handle: number | null = null;
  let inFlight = false;
  // Raised when the loop goes idle, so an answer asked for before is dropped.
  let round = 0;

  const schedule = () => {
    if (alive && handle === null) handle = frames.request(frame);
  };

  function frame(now: number) {
    handle = null;
    if (!alive) return;
    if (!active) {
      options.draw(null, true, now);
      return;
    }
    if (inFlight) return;
    inFlight = true;
    const mine = round;
    options.fetch().then(
      (data) => settle(mine, data),
      () => settle(mine, null),
    );
  }

  function settle(mine: number, data: T | null) {
    inFlight = false;
    if (!alive) return;
    if (mine === round && active) {
      const now = typeof performance === "undefined" ? Date.now() : performance.now();
      options.draw(data, false, now);
    }
    if (active) schedule();
  }

  schedule();
  return {
    setActive(next) {
      if (!alive || next === active) return;
      active = next;
      round++;
      if (handle !== null) {
        frames.cancel(handle);
        handle = null;
      }
      schedule();
    },
    redraw() {
      if (!active) schedule();
    },
    dispose() {
      alive = false;
      if (handle !== null) frames.cancel(handle);
      handle = null;
    },
  };
}
