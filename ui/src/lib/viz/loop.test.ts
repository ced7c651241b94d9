import { describe, expect, test } from "vitest";

import {
  addNeed,
  createFrameHub,
  SPARSE_WAIT_MS,
  type FrameScheduler,
  type LoopClient,
  type VizAnswer,
  type VizNeeds,
} from "./loop";

// Frames that run only when the test says so.
function manualFrames() {
  let next = 1;
  const pending = new Map<number, (now: number) => void>();
  const frames: FrameScheduler = {
    request: (callback) => {
      pending.set(next, callback);
      return next++;
    },
    cancel: (handle) => void pending.delete(handle),
  };
  const clock = { now: 0 };
  const tick = () => {
    const due = [...pending.values()];
    pending.clear();
    clock.now += 16;
    for (const callback of due) callback(clock.now);
  };
  return { frames, tick, pending, clock };
}

// An engine whose reads answer when the test says so; each read is the
// needs as they were asked.
function heldEngine() {
  const reads: { needs: VizNeeds; resolve: (a: VizAnswer) => void; reject: (e: unknown) => void }[] = [];
  const read = (needs: VizNeeds) =>
    new Promise<VizAnswer>(
      (resolve, reject) =>
        void reads.push({ needs: { columns: [...needs.columns], bands: [...needs.bands] }, resolve, reject }),
    );
  return { read, reads };
}

const answer = (tag: number): VizAnswer => ({
  samples: (columns) => [tag, columns],
  spectrum: (bands) => [tag, bands],
});

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

// A loop that reads `columns` samples and/or `bands` levels and records
// what it drew: the tag of the answer (null for silence) and whether idle.
function recorder(need: { columns?: number; bands?: number }) {
  const drawn: unknown[] = [];
  const frames: unknown[] = [];
  const client: LoopClient = {
    need: (needs) => {
      if (need.columns) addNeed(needs.columns, need.columns);
      if (need.bands) addNeed(needs.bands, need.bands);
    },
    draw: (a, idle, frame) => {
      const data = need.columns ? a?.samples(need.columns) : a?.spectrum(need.bands!);
      drawn.push([data ? data[0] : null, idle]);
      frames.push(frame);
    },
  };
  return { client, drawn, frames };
}

function hub(options: { sparse?: boolean; accent?: () => string; report?: (error: unknown) => void } = {}) {
  const frames = manualFrames();
  const engine = heldEngine();
  const timers: { callback: () => void; ms: number }[] = [];
  const made = createFrameHub({
    read: engine.read,
    frames: frames.frames,
    sparse: () => options.sparse ?? false,
    accent: options.accent ?? (() => "#dc143c"),
    clock: () => frames.clock.now,
    timer: (callback, ms) => void timers.push({ callback, ms }),
    report: options.report,
  });
  return { hub: made, ...frames, ...engine, timers };
}

describe("frame loop", () => {
  test("one read per frame, never two in flight, drawn when it answers", async () => {
    const { hub: h, tick, pending, reads } = hub();
    const bar = recorder({ columns: 300 });
    h.join(bar.client, { active: true });
    tick();
    expect(reads).toHaveLength(1);
    expect(pending.size).toBe(0);
    tick();
    expect(reads).toHaveLength(1);
    reads[0].resolve(answer(7));
    await settle();
    expect(bar.drawn).toEqual([[7, false]]);
    tick();
    expect(reads).toHaveLength(2);
  });

  test("a failed read is drawn as silence and the loop goes on", async () => {
    const { hub: h, tick, reads } = hub();
    const bar = recorder({ columns: 300 });
    h.join(bar.client, { active: true });
    tick();
    reads[0].reject("not running");
    await settle();
    tick();
    reads[1].resolve(answer(3));
    await settle();
    expect(bar.drawn).toEqual([
      [null, false],
      [3, false],
    ]);
  });

  test("a throwing draw is reported once for its loop; the other loops and the hub go on", async () => {
    const reported: unknown[] = [];
    const { hub: h, tick, reads } = hub({ report: (error) => reported.push(error) });
    const broken: LoopClient = {
      need: (needs) => addNeed(needs.columns, 300),
      draw: () => {
        throw new Error("no context");
      },
    };
    h.join(broken, { active: true });
    const idle = h.join(broken, { active: false });
    const bar = recorder({ columns: 300 });
    h.join(bar.client, { active: true });
    for (let k = 1; k <= 3; k++) {
      tick();
      reads[k - 1].resolve(answer(k));
      await settle();
      idle.redraw();
    }
    expect(bar.drawn).toEqual([
      [1, false],
      [2, false],
      [3, false],
    ]);
    expect(reported.map((error) => (error as Error).message)).toEqual(["no context", "no context"]);
  });

  test("a throwing need leaves that loop out of the frame; the other loops and the hub go on", async () => {
    const reported: unknown[] = [];
    const { hub: h, tick, pending, reads } = hub({ report: (error) => reported.push(error) });
    let broken = true;
    const wave = recorder({ columns: 300 });
    const flaky: LoopClient = {
      need: (needs) => {
        if (broken) throw new Error("no size yet");
        wave.client.need(needs);
      },
      draw: wave.client.draw,
    };
    h.join(flaky, { active: true });
    // Alone, it is asked again in the next frame.
    tick();
    tick();
    expect([reads.length, pending.size]).toEqual([0, 1]);
    const bar = recorder({ bands: 32 });
    h.join(bar.client, { active: true });
    tick();
    reads[0].resolve(answer(1));
    await settle();
    broken = false;
    tick();
    reads[1].resolve(answer(2));
    await settle();
    expect([bar.drawn, wave.drawn]).toEqual([
      [
        [1, false],
        [2, false],
      ],
      [[2, false]],
    ]);
    expect(reads[1].needs).toEqual({ columns: [300], bands: [32] });
    expect(reported.map((error) => (error as Error).message)).toEqual(["no size yet"]);
  });

  test("a loop that drew without failing is reported again at its next failure", async () => {
    const reported: unknown[] = [];
    const { hub: h, tick, reads } = hub({ report: (error) => reported.push(error) });
    // Per frame: where it fails, if anywhere.
    const plan = ["draw", "draw", "need", null, "need", "draw", null, "draw"];
    let frame = 0;
    h.join(
      {
        need: (needs) => {
          if (plan[frame] === "need") throw new Error(`need ${frame}`);
          addNeed(needs.columns, 300);
        },
        draw: () => {
          if (plan[frame] === "draw") throw new Error(`draw ${frame}`);
        },
      },
      { active: true },
    );
    for (; frame < plan.length; frame++) {
      const before = reads.length;
      tick();
      if (reads.length > before) reads[before].resolve(answer(frame));
      await settle();
    }
    expect(reported.map((error) => (error as Error).message)).toEqual(["draw 0", "need 4", "draw 7"]);
  });

  test("after dispose nothing is drawn or scheduled, a late answer included", async () => {
    const { hub: h, tick, pending, reads } = hub();
    const bar = recorder({ columns: 300 });
    const loop = h.join(bar.client, { active: true });
    tick();
    loop.dispose();
    reads[0].resolve(answer(1));
    await settle();
    expect(bar.drawn).toEqual([]);
    expect(pending.size).toBe(0);

    const idle = h.join(bar.client, { active: false });
    idle.dispose();
    expect(pending.size).toBe(0);
  });

  test("inactive: no reads, one silent frame, again on redraw; resumes when active", async () => {
    const { hub: h, tick, pending, reads } = hub();
    const bar = recorder({ columns: 300 });
    const loop = h.join(bar.client, { active: false });
    tick();
    tick();
    expect(bar.drawn).toEqual([[null, true]]);
    loop.redraw();
    loop.redraw();
    tick();
    expect(bar.drawn).toEqual([
      [null, true],
      [null, true],
    ]);
    expect(reads).toHaveLength(0);
    loop.setActive(true);
    tick();
    expect(reads).toHaveLength(1);
    // Going idle drops the answer in flight and draws silence instead.
    loop.setActive(false);
    tick();
    reads[0].resolve(answer(5));
    await settle();
    expect(bar.drawn.at(-1)).toEqual([null, true]);
    expect(bar.drawn).toHaveLength(3);
    expect(pending.size).toBe(0);
  });

  test("going idle and back while a read is in flight still keeps one in flight", async () => {
    const { hub: h, tick, reads } = hub();
    const bar = recorder({ columns: 300 });
    const loop = h.join(bar.client, { active: true });
    tick();
    loop.setActive(false);
    loop.setActive(true);
    tick();
    expect(reads).toHaveLength(1);
    reads[0].resolve(answer(9));
    await settle();
    expect(bar.drawn).toEqual([]);
    tick();
    expect(reads).toHaveLength(2);
  });
});

describe("one read for every loop of a frame", () => {
  test("the bar, the panel's bars and a wave of the same width share one read, one answer and one accent read", async () => {
    let accentReads = 0;
    const { hub: h, tick, reads } = hub({ accent: () => (accentReads++, "#00ff00") });
    const bar = recorder({ columns: 300 });
    const bars = recorder({ bands: 72 });
    const wave = recorder({ columns: 300 });
    const radial = recorder({ bands: 96 });
    h.join(bar.client, { active: true });
    h.join(bars.client, { active: true });
    h.join(wave.client, { active: true });
    h.join(radial.client, { active: true });
    tick();
    expect(reads.map((r) => r.needs)).toEqual([{ columns: [300], bands: [72, 96] }]);
    reads[0].resolve(answer(4));
    await settle();
    expect([bar.drawn, bars.drawn, wave.drawn, radial.drawn]).toEqual([
      [[4, false]],
      [[4, false]],
      [[4, false]],
      [[4, false]],
    ]);
    expect(accentReads).toBe(1);
    expect(bar.frames[0]).toBe(radial.frames[0]);
    expect(bar.frames[0]).toMatchObject({ accent: "#00ff00", hue: 120 });
  });

  test("a loop that joins while a read is in flight is read for in the next frame", async () => {
    const { hub: h, tick, reads } = hub();
    const bar = recorder({ columns: 300 });
    h.join(bar.client, { active: true });
    tick();
    const bars = recorder({ bands: 72 });
    h.join(bars.client, { active: true });
    tick();
    expect(reads).toHaveLength(1);
    reads[0].resolve(answer(1));
    await settle();
    expect(bars.drawn).toEqual([]);
    tick();
    expect(reads[1].needs).toEqual({ columns: [300], bands: [72] });
  });
});

describe("frame rule", () => {
  test("with a GPU every frame reads and draws", async () => {
    const { hub: h, tick, reads, timers } = hub();
    const bar = recorder({ columns: 300 });
    h.join(bar.client, { active: true });
    for (let frame = 0; frame < 4; frame++) {
      tick();
      reads.at(-1)!.resolve(answer(frame));
      await settle();
    }
    expect(reads).toHaveLength(4);
    expect(bar.drawn).toHaveLength(4);
    expect(timers).toEqual([]);
  });

  test("without one, after a drawn frame the next is asked for only once a frame has passed since the read", async () => {
    const { hub: h, tick, pending, reads, timers, clock } = hub({ sparse: true });
    const bar = recorder({ columns: 300 });
    const loop = h.join(bar.client, { active: true });
    tick();
    // Read in the frame at 16 ms; the answer comes 3 ms later.
    clock.now += 3;
    reads[0].resolve(answer(0));
    await settle();
    expect(bar.drawn).toHaveLength(1);
    expect(pending.size).toBe(0);
    expect(timers.map((t) => t.ms)).toEqual([16 + SPARSE_WAIT_MS - 19]);
    // Nothing asks for a frame meanwhile, a redraw or a new loop included.
    loop.redraw();
    h.join(recorder({ bands: 72 }).client, { active: true });
    expect(pending.size).toBe(0);
    timers[0].callback();
    tick();
    expect(reads).toHaveLength(2);
    expect(reads[1].needs).toEqual({ columns: [300], bands: [72] });
  });

  test("without one, a read that answers late waits no longer; a failed read waits too", async () => {
    const { hub: h, tick, reads, timers, clock } = hub({ sparse: true });
    const bar = recorder({ columns: 300 });
    h.join(bar.client, { active: true });
    tick();
    clock.now += 40;
    reads[0].reject("gone");
    await settle();
    expect(bar.drawn).toEqual([[null, false]]);
    expect(timers.map((t) => t.ms)).toEqual([0]);
  });
});

describe("covered loops", () => {
  test("a covered loop neither reads nor draws while the overlay's scene goes on; uncovered it reads again", async () => {
    const { hub: h, tick, reads } = hub();
    const bar = recorder({ columns: 300 });
    const full = recorder({ bands: 72 });
    const loop = h.join(bar.client, { active: true });
    tick();
    // The overlay opens while the bar's read is in flight: its answer is dropped.
    loop.setCovered(true);
    h.join(full.client, { active: true });
    reads[0].resolve(answer(1));
    await settle();
    expect(bar.drawn).toEqual([]);
    tick();
    expect(reads[1].needs).toEqual({ columns: [], bands: [72] });
    reads[1].resolve(answer(2));
    await settle();
    expect(bar.drawn).toEqual([]);
    expect(full.drawn).toEqual([[2, false]]);
    loop.setCovered(false);
    tick();
    expect(reads[2].needs).toEqual({ columns: [300], bands: [72] });
  });

  test("with every loop covered no frame is asked for, idle ones included", () => {
    const { hub: h, tick, pending, reads } = hub();
    const bar = recorder({ columns: 300 });
    const idle = recorder({ bands: 72 });
    h.join(bar.client, { active: true, covered: true });
    const panel = h.join(idle.client, { active: false, covered: true });
    panel.redraw();
    expect(pending.size).toBe(0);
    panel.setCovered(false);
    tick();
    expect(idle.drawn).toEqual([[null, true]]);
    expect(reads).toHaveLength(0);
    expect(pending.size).toBe(0);
  });
});
