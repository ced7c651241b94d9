// Runs a frame loop on a canvas for the life of the calling component: sized
// now and on every resize, active while `active()` and the window is shown,
// everything released when the component goes away.

import { createEffect, createSignal, onCleanup } from "solid-js";

import { observeSize, sizeCanvas } from "./canvas";
import { createFrameLoop, type FrameLoop, type FrameScheduler } from "./loop";

export function createPageVisible(): () => boolean {
  const shown = () => typeof document === "undefined" || document.visibilityState !== "hidden";
  const [visible, setVisible] = createSignal(shown());
  if (typeof document !== "undefined") {
    const onChange = () => setVisible(shown());
    document.addEventListener("visibilitychange", onChange);
    onCleanup(() => document.removeEventListener("visibilitychange", onChange));
  }
  return visible;
}

export type CanvasLoopOptions<T> = {
  fetch: () => Promise<T>;
  draw: (ctx: CanvasRenderingContext2D, W: number, H: number, data: T | null, idle: boolean, now: number) => void;
  active: () => boolean;
  frames?: FrameScheduler;
};

export function useCanvasLoop<T>(canvas: HTMLCanvasElement, options: CanvasLoopOptions<T>): FrameLoop {
  const ctx = canvas.getContext("2d");
  sizeCanvas(canvas);
  const visible = createPageVisible();
  const loop = createFrameLoop<T>({
    fetch: options.fetch,
    draw: (data, idle, now) => {
      if (ctx) options.draw(ctx, canvas.width, canvas.height, data, idle, now);
    },
    active: options.active() && visible(),
    frames: options.frames,
  });
  const stopObserving = observeSize(canvas, () => {
    sizeCanvas(canvas);
    loop.redraw();
  });
  createEffect(() => loop.setActive(options.active() && visible()));
  onCleanup(() => {
    loop.dispose();
    stopObserving();
  });
  return loop;
}
