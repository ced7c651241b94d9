import { cleanup, fireEvent, render } from "@solidjs/testing-library";
import { createSignal } from "solid-js";
import { afterEach, beforeEach, expect, test, vi } from "vitest";

import { createFrameHub, type FrameScheduler, type VizAnswer } from "../lib/viz/loop";
import { recordingContext } from "../lib/viz/recording";
import WaveformSeekBar from "./WaveformSeekBar";

let due: ((now: number) => void)[] = [];
const frames: FrameScheduler = {
  request: (cb) => due.push(cb),
  cancel: (h) => {
    due[h - 1] = () => {};
  },
};
const tick = () => due.splice(0).forEach((cb) => cb(0));
const settle = () => new Promise((resolve) => setTimeout(resolve, 0));
let rec: ReturnType<typeof recordingContext>;

beforeEach(() => {
  due = [];
  rec = recordingContext();
  vi.spyOn(HTMLCanvasElement.prototype, "getContext").mockImplementation(() => rec.ctx as never);
  vi.spyOn(HTMLCanvasElement.prototype, "getBoundingClientRect").mockReturnValue({
    left: 0,
    width: 200,
    top: 0,
    height: 48,
  } as DOMRect);
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

const answering = (samples: number[]): VizAnswer => ({ samples: () => samples, spectrum: () => null });

function mount(over: { playing?: boolean; samples?: () => Promise<VizAnswer> } = {}) {
  const seeks: number[] = [];
  const [enabled, setEnabled] = createSignal(true);
  const [progress, setProgress] = createSignal(0.5);
  const samples = over.samples ?? vi.fn(() => Promise.resolve(answering([0.5, -0.5])));
  const hub = createFrameHub({ read: samples, frames, accent: () => "#dc143c" });
  const utils = render(() => (
    <WaveformSeekBar
      progress={progress()}
      enabled={enabled()}
      playhead="line"
      playing={over.playing ?? true}
      onSeek={(f) => seeks.push(f)}
      hub={hub}
      frames={frames}
    />
  ));
  const canvas = utils.container.querySelector("canvas")!;
  return { ...utils, canvas, seeks, setEnabled, setProgress, samples };
}

test("a drag sends one seek per frame, the last position, and the release sends at once", () => {
  const { canvas, seeks } = mount();
  fireEvent.mouseDown(canvas, { clientX: 50 });
  fireEvent.mouseMove(canvas, { clientX: 60 });
  fireEvent.mouseMove(canvas, { clientX: 100 });
  expect(seeks).toEqual([]);
  tick();
  expect(seeks).toEqual([0.5]);
  fireEvent.mouseMove(canvas, { clientX: 300 });
  fireEvent.mouseUp(canvas);
  expect(seeks).toEqual([0.5, 1]);
  fireEvent.mouseMove(canvas, { clientX: 20 });
  tick();
  expect(seeks).toEqual([0.5, 1]);
});

test("leaving the canvas ends the drag; nothing seeks while disabled", () => {
  const { canvas, seeks, setEnabled } = mount();
  fireEvent.mouseDown(canvas, { clientX: 50 });
  fireEvent.mouseLeave(canvas);
  fireEvent.mouseMove(canvas, { clientX: 150 });
  tick();
  expect(seeks).toEqual([0.25]);
  setEnabled(false);
  expect(canvas).not.toHaveClass("wave-seek-enabled");
  fireEvent.mouseDown(canvas, { clientX: 150 });
  tick();
  expect(seeks).toEqual([0.25]);
});

test("while nothing plays the engine is not asked; the picture still follows the position", async () => {
  const { samples, setProgress } = mount({ playing: false });
  tick();
  setProgress(0.25);
  tick();
  await settle();
  expect(samples).not.toHaveBeenCalled();
  const marks = rec.ops.filter((o) => o.op === "fillRect").map((o) => o.args[0]);
  expect(marks).toEqual([99, 49]);
});

test("a failed sample request draws a flat line and the loop goes on; unmounting stops it", async () => {
  const samples = vi.fn(() => Promise.reject("engine gone"));
  const { unmount } = mount({ samples });
  tick();
  await settle();
  tick();
  await settle();
  expect(samples).toHaveBeenCalledTimes(2);
  const flat = rec.ops.filter((o) => o.op === "lineTo").map((o) => o.args[1]);
  expect(new Set(flat)).toEqual(new Set([24]));
  unmount();
  tick();
  await settle();
  expect(samples).toHaveBeenCalledTimes(2);
  expect(due).toHaveLength(0);
});
