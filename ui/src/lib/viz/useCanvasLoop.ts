// Runs a frame loop on a canvas for the life of the calling component: sized
// now and on every resize, active while `active()` and the window is shown,
// covered while `covered()`, everything released when the component goes
// away. The loops of the page share one hub unless a test gives its own.

import { createEffect, createSignal, onCleanup } from "solid-js";

import { gpuPainting } from "../../api/platform";
import { readFrame } from "../../api/vizTransport";
import { observeSize, sizeCanvas } from "./canvas";
import { createFrameHub, type FrameHub, type FrameInfo, type FrameLoop, type VizAnswer, type VizNeeds } from "./loop";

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

let pageHub: FrameHub | null = null;

// The page's hub: until the host says how it paints, every other frame.
export function sharedHub(): FrameHub {
  if (!pageHub) {
    let sparse = true;
    gpuPainting().then(
      (gpu) => (sparse = !gpu),
      () => {},
    );
    pageHub = createFrameHub({ read: readFrame, sparse: () => sparse });
  }
  return pageHub;
}

export type CanvasLoopOptions = {
  // Adds what this canvas, W by H device pixels, reads in a frame.
  need: (needs: VizNeeds, W: number, H: number) => void;
  draw: (
    ctx: CanvasRenderingContext2D,
    W: number,
    H: number,
    answer: VizAnswer | null,
    idle: boolean,
    frame: FrameInfo,
  ) => void;
  active: () => boolean;
  covered?: () => boolean;
  hub?: FrameHub;
};

export function useCanvasLoop(canvas: HTMLCanvasElement, options: CanvasLoopOptions): FrameLoop {
  const ctx = canvas.getContext("2d");
  sizeCanvas(canvas);
  const visible = createPageVisible();
  const covered = () => options.covered?.() ?? false;
  const loop = (options.hub ?? sharedHub()).join(
    {
      need: (needs) => options.need(needs, canvas.width, canvas.height),
      draw: (answer, idle, frame) => {
        if (ctx) options.draw(ctx, canvas.width, canvas.height, answer, idle, frame);
      },
    },
    { active: options.active() && visible(), covered: covered() },
  );
  const stopObserving = observeSize(canvas, () => {
    sizeCanvas(canvas);
    loop.redraw();
  });
  createEffect(() => loop.setActive(options.active() && visible()));
  createEffect(() => loop.setCovered(covered()));
  onCleanup(() => {
    loop.dispose();
    stopObserving();
  });
  return loop;
}
