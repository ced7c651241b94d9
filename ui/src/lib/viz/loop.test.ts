import { describe, expect, test } from "vitest";

import { createFrameLoop, type FrameScheduler } from "./loop";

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
  const tick = () => {
    const due = [...pending.values()];
    pending.clear();
    for (const callback of due) callback(0);
  };
  return { frames, tick, pending };
}

function held<T>() {
  const calls: { resolve: (v: T) => void; reject: (e: unknown) => void }[] = [];
  const fetch = () => new Promise<T>((resolve, reject) => void calls.push({ resolve, reject }));
  return { fetch, calls };
}

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

describe("frame loop", () => {
  test("one request per frame, never two in flight, drawn when it answers", async () => {
    const { frames, tick, pending } = manualFrames();
    const engine = held<number>();
    const drawn: unknown[] = [];
    createFrameLoop({ fetch: engine.fetch, draw: (d, idle) => drawn.push([d, idle]), active: true, frames });
    tick();
    expect(engine.calls).toHaveLength(1);
    expect(pending.size).toBe(0);
    tick();
    expect(engine.calls).toHaveLength(1);
    engine.calls[0].resolve(7);
    await settle();
    expect(drawn).toEqual([[7, false]]);
    tick();
    expect(engine.calls).toHaveLength(2);
  });

  test("a failed request is drawn as silence and the loop goes on", async () => {
    const { frames, tick } = manualFrames();
    const engine = held<number>();
    const drawn: unknown[] = [];
    createFrameLoop({ fetch: engine.fetch, draw: (d) => drawn.push(d), active: true, frames });
    tick();
    engine.calls[0].reject("not running");
    await settle();
    tick();
    engine.calls[1].resolve(3);
    await settle();
    expect(drawn).toEqual([null, 3]);
  });

  test("after dispose nothing is drawn or scheduled, a late answer included", async () => {
    const { frames, tick, pending } = manualFrames();
    const engine = held<number>();
    const drawn: unknown[] = [];
    const loop = createFrameLoop({ fetch: engine.fetch, draw: (d) => drawn.push(d), active: true, frames });
    tick();
    loop.dispose();
    engine.calls[0].resolve(1);
    await settle();
    expect(drawn).toEqual([]);
    expect(pending.size).toBe(0);

    const idle = createFrameLoop({ fetch: engine.fetch, draw: (d) => drawn.push(d), active: false, frames });
    idle.dispose();
    expect(pending.size).toBe(0);
  });

  test("inactive: no requests, one silent frame, again on redraw; resumes when active", async () => {
    const { frames, tick, pending } = manualFrames();
    const engine = held<number>();
    const drawn: unknown[] = [];
    const loop = createFrameLoop({ fetch: engine.fetch, draw: (d, idle) => drawn.push([d, idle]), active: false, frames });
    tick();
    tick();
    expect(drawn).toEqual([[null, true]]);
    loop.redraw();
    loop.redraw();
    tick();
    expect(drawn).toEqual([[null, true], [null, true]]);
    expect(engine.calls).toHaveLength(0);
    loop.setActive(true);
    tick();
    expect(engine.calls).toHaveLength(1);
    // Going idle drops the answer in flight and draws silence instead.
    loop.setActive(false);
    tick();
    engine.calls[0].resolve(5);
    await settle();
    expect(drawn.at(-1)).toEqual([null, true]);
    expect(drawn).toHaveLength(3);
    expect(pending.size).toBe(0);
  });

  test("going idle and back while a request is in flight still keeps one in flight", async () => {
    const { frames, tick } = manualFrames();
    const engine = held<number>();
    const drawn: unknown[] = [];
    const loop = createFrameLoop({ fetch: engine.fetch, draw: (d) => drawn.push(d), active: true, frames });
    tick();
    loop.setActive(false);
    loop.setActive(true);
    tick();
    expect(engine.calls).toHaveLength(1);
    engine.calls[0].resolve(9);
    await settle();
    expect(drawn).toEqual([]);
    tick();
    expect(engine.calls).toHaveLength(2);
  });
});
