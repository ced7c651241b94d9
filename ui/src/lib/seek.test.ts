import { describe, expect, test } from "vitest";

import { createSeekCoalescer, fillTransform, fractionX, pointerFraction, seekEnabled, seekProgress } from "./seek";
import type { FrameScheduler } from "./viz/loop";

describe("seek bar maths", () => {
  test.each([
    [30, 120, 0.25],
    [130, 120, 1],
    [10, 0, 0],
    [10, null, 0],
    [10, undefined, 0],
    [-3, 120, 0],
  ])("position %d of duration %s is progress %d", (position, duration, progress) => {
    expect(seekProgress(position, duration)).toBe(progress);
  });

  test.each([
    [100, 0],
    [300, 1],
    [150, 0.25],
    [50, 0],
    [900, 1],
  ])("a pointer at x %d on a bar from 100, 200 wide, is fraction %d", (x, fraction) => {
    expect(pointerFraction(x, 100, 200)).toBe(fraction);
    // and the playhead of that fraction sits back at the pointer (inside the bar)
    if (x >= 100 && x <= 300) expect(100 + fractionX(fraction, 200)).toBe(x);
  });

  test("a bar without width seeks to 0", () => expect(pointerFraction(5, 0, 0)).toBe(0));

  test.each([
    [null, false, false],
    [{ duration: 100 }, false, true],
    [{ duration: 100 }, true, false],
    [{ duration: 0 }, false, false],
    [{}, false, false],
  ])("song %j loading %s: enabled %s", (song, loading, enabled) => {
    expect(seekEnabled(song, loading)).toBe(enabled);
  });

  test.each([
    // fraction, track width (CSS px), device pixel ratio, transform
    [0.25, 600, 1, "translateX(-450px)"],
    [0.2501, 600, 1, "translateX(-450px)"],
    [0.2509, 600, 1, "translateX(-449px)"],
    [0.2505, 600, 2, "translateX(-449.5px)"],
    [1, 600, 1, "none"],
    [1.4, 600, 1, "none"],
    [-1, 600, 1, "translateX(-600px)"],
    [0.25, 0, 1, "translateX(-75%)"],
  ])("the fill of %d on a track %d wide at ratio %d: %s", (fraction, width, ratio, transform) => {
    expect(fillTransform(fraction, width, ratio)).toBe(transform);
  });
});

describe("seek coalescing", () => {
  function frames() {
    const due: (() => void)[] = [];
    const scheduler: FrameScheduler = {
      request: (cb) => due.push(() => cb(0)),
      cancel: (h) => {
        due[h - 1] = () => {};
      },
    };
    return { scheduler, tick: () => due.splice(0).forEach((cb) => cb()) };
  }

  test("many moves in one frame send one seek, the last position", () => {
    const sent: number[] = [];
    const { scheduler, tick } = frames();
    const seek = createSeekCoalescer((v) => sent.push(v), scheduler);
    seek.push(1);
    seek.push(2);
    seek.push(3);
    expect(sent).toEqual([]);
    tick();
    expect(sent).toEqual([3]);
    tick();
    expect(sent).toEqual([3]);
    seek.push(4);
    tick();
    expect(sent).toEqual([3, 4]);
  });

  test("the drag's end sends its last position at once, and only once", () => {
    const sent: number[] = [];
    const { scheduler, tick } = frames();
    const seek = createSeekCoalescer((v) => sent.push(v), scheduler);
    seek.push(5);
    seek.push(6);
    seek.flush();
    tick();
    seek.flush();
    expect(sent).toEqual([6]);
  });

  test("cancel drops a pending seek", () => {
    const sent: number[] = [];
    const { scheduler, tick } = frames();
    const seek = createSeekCoalescer((v) => sent.push(v), scheduler);
    seek.push(5);
    seek.cancel();
    tick();
    expect(sent).toEqual([]);
  });
});
