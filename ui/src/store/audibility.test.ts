import { describe, expect, it } from "vitest";

import type { PlayerStatus } from "../api/types";
import { type EventSpec, failed, flush, type Harness, outputFailed, playing, setup, songs } from "../test-controller";
import { heardStep, unheardLine, unheardMessage } from "./audibility";
import { unreachableLine } from "./playFailures";

describe("whether a play is heard", () => {
  const steps: {
    name: string;
    from: number | null;
    at: number;
    playing: boolean;
    next: number | null;
    heard: number;
  }[] = [
    { name: "the first playing status starts the watch", from: null, at: 0, playing: true, next: 0, heard: 0 },
    { name: "a later position is heard", from: 0, at: 0.25, playing: true, next: 0.25, heard: 0.25 },
    { name: "the same position is not yet", from: 3, at: 3, playing: true, next: 3, heard: 0 },
    { name: "an earlier position (a seek back) starts again", from: 40, at: 2, playing: true, next: 2, heard: 0 },
    { name: "a status not playing drops the watch", from: 5, at: 9, playing: false, next: null, heard: 0 },
  ];
  it.each(steps)("$name", (c) =>
    expect(heardStep(c.from, c.at, c.playing)).toEqual({ from: c.next, seconds: c.heard }),
  );

  const reasons: { reason: string; line: string }[] = [
    { reason: "the sound server went away.", line: "Can't be heard: the sound server went away" },
    { reason: "  ", line: "Can't be heard: no output device opened" },
  ];
  it.each(reasons)("the reason $reason is told without its full stop", (c) => {
    expect(unheardLine(c.reason)).toBe(c.line);
    expect(unheardMessage(c.reason)).toBe(`The sound can't be heard: ${c.line.slice(16)}. Press Play to try again.`);
  });
});

describe("an output that cannot be heard", () => {
  const refused = "the default output device did not open: Connection refused";
  const cases: {
    name: string;
    before?: EventSpec[];
    failed: Partial<PlayerStatus>;
    events: EventSpec[];
    position: number;
    notices: string[];
    retry: unknown[][];
  }[] = [
    {
      name: "no device at the start: Play starts the song again where it stood",
      failed: { songId: "", active: false, paused: true, positionSecs: 0 },
      events: [outputFailed(refused)],
      position: 0,
      notices: [unheardMessage(refused)],
      retry: [["playerPlay", "b", false, 0], ["playerResume"]],
    },
    {
      name: "the device lost mid-song: Play resumes, which tries it again",
      failed: { paused: true, positionSecs: 95.5 },
      events: [outputFailed("the sound server went away.")],
      position: 95.5,
      notices: ["The sound can't be heard: the sound server went away. Press Play to try again."],
      retry: [["playerResume"]],
    },
    {
      name: "failures from before the first status are not shown",
      before: [outputFailed(refused), outputFailed(refused)],
      failed: {},
      events: [],
      position: 0,
      notices: [],
      retry: [["playerPause"]],
    },
  ];
  it.each(cases)("$name", async (c) => {
    const t = setup();
    t.happen(...(c.before ?? []));
    await t.poll();
    await t.c.playList(songs("a", "b", "c"), 1);
    await flush();
    await t.poll();
    t.clear();
    await t.poll(c.failed, ...c.events);
    const shown = c.notices.length > 0;
    expect([t.c.paused(), t.c.position(), t.notices]).toEqual([shown, c.position, c.notices]);
    if (shown) expect(t.named("mediaUpdate").at(-1)?.[1]).toMatchObject({ playing: false, positionSecs: c.position });
    t.clear();
    await t.c.togglePause();
    await flush();
    expect(t.calls.filter((call) => call[0] !== "mediaUpdate" && call[0] !== "playerSetUpcoming")).toEqual(c.retry);
    expect([t.c.queue().length, t.c.current()?.id, t.c.paused()]).toEqual([3, "b", !shown]);
  });

  const reports: { name: string; failed: Partial<PlayerStatus>; paused: boolean }[] = [
    { name: "the engine holds no song", failed: { songId: "", active: false, paused: true }, paused: true },
    { name: "paused", failed: { active: true, paused: true }, paused: true },
    { name: "playing on", failed: { active: true, paused: false }, paused: false },
  ];
  it.each(reports)("a failure on a status that says $name shows paused only when it is", async (c) => {
    const t = await playing(songs("a", "b"), 0);
    await t.poll({ positionSecs: 10 });
    t.clear();
    await t.poll(c.failed, outputFailed(refused));
    expect([t.c.paused(), t.notices]).toEqual([c.paused, [unheardMessage(refused)]]);
    expect(t.named("mediaUpdate").map((call) => (call[1] as { playing: boolean }).playing)).toEqual(
      c.paused ? [false] : [],
    );
  });

  it("the bar says the sound can't be heard until a play is heard", async () => {
    const t = await playing(songs("a", "b"), 0);
    expect(t.c.unheard()).toBeNull();
    await t.poll({ songId: "", active: false, paused: true, positionSecs: 0 }, outputFailed(refused));
    const line = "Can't be heard: the default output device did not open: Connection refused";
    const shown = [];
    for (let k = 0; k < 20; k++) await t.poll();
    shown.push(t.c.unheard());
    await t.c.togglePause();
    // Playing, but not yet moving: not heard yet.
    for (const at of [0, 0]) {
      await t.poll({ active: true, paused: false, positionSecs: at });
      shown.push(t.c.unheard());
    }
    await t.poll({ positionSecs: 0.25 });
    shown.push(t.c.unheard());
    // Lost again mid-song, and the song moves on paused by a seek: still not heard.
    await t.poll({ paused: true, positionSecs: 0.3 }, outputFailed("the sound server went away"));
    await t.poll({ positionSecs: 40 });
    shown.push(t.c.unheard());
    expect(shown).toEqual([line, line, line, null, "Can't be heard: the sound server went away"]);
  });

  // After a failure, Play: the engine says it plays at 10 s, then something
  // moves the position on; only playing that moves it on is heard.
  const moves: { name: string; step: (t: Awaited<ReturnType<typeof playing>>) => Promise<unknown>; heard: boolean }[] =
    [
      { name: "playing on", step: (t) => t.poll({ positionSecs: 10.25 }), heard: true },
      {
        name: "a seek answered before the next status",
        step: async (t) => (await t.c.seek(50), t.poll({ positionSecs: 50 })),
        heard: false,
      },
      {
        name: "a seek still unanswered at the next two statuses",
        step: async (t) => {
          const answer = t.hold("playerSeek");
          void t.c.seek(60);
          await t.poll({ positionSecs: 60 });
          await t.poll({ positionSecs: 60 });
          answer[0].resolve();
          return t.poll({ positionSecs: 60 });
        },
        heard: false,
      },
    ];
  it.each(moves)("after a failure the position moved on by $name is heard: $heard", async (c) => {
    const t = await playing(songs("a", "b"), 0);
    await t.poll({ songId: "", active: false, paused: true, positionSecs: 0 }, outputFailed(refused));
    await t.c.togglePause();
    await t.poll({ active: true, paused: false, positionSecs: 10 });
    expect(t.c.unheard()).not.toBeNull();
    await c.step(t);
    expect(t.c.unheard() === null).toBe(c.heard);
  });

  it("a Pause from the media controls while Play starts the song again leaves it loaded paused", async () => {
    const t = await playing(songs("a", "b"), 0);
    await t.poll({ positionSecs: 30 });
    await t.poll({ songId: "", active: false, paused: true, positionSecs: 0 }, outputFailed(refused));
    t.holdPlays(true);
    t.clear();
    void t.c.togglePause();
    t.c.pause();
    t.pendingPlays[0].resolve();
    await flush();
    expect(t.calls.filter((call) => call[0].startsWith("player") && call[0] !== "playerSetUpcoming")).toEqual([
      ["playerPlay", "a", false, 30],
    ]);
    await t.poll();
    expect([t.c.paused(), t.c.position(), t.c.loading()]).toEqual([true, 30, false]);
  });

  const starts: {
    name: string;
    list: number;
    before: (t: Awaited<ReturnType<typeof playing>>) => Promise<unknown>;
    start: (c: ReturnType<typeof setup>["c"]) => void;
    playing: number;
    retry: unknown[];
  }[] = [
    {
      name: "the song started again after its output failed",
      list: 1,
      before: (t) => t.poll({ songId: "", active: false, paused: true }, outputFailed(refused)),
      start: (c) => void c.togglePause(),
      playing: 1,
      retry: ["playerPlay", "b", false, 0],
    },
    {
      name: "another row started while paused",
      list: 0,
      before: (t) => t.c.togglePause(),
      start: (c) => void c.playIndex(1),
      playing: 1,
      retry: ["playerResume"],
    },
  ];
  it.each(starts)("Play pressed while $name loads changes nothing until the start answers", async (c) => {
    for (const outcome of ["fails", "succeeds"]) {
      const t = await playing(songs("a", "b", "c"), c.list);
      await c.before(t);
      expect(t.c.paused()).toBe(true);
      t.holdPlays(true);
      t.clear();
      c.start(t.c);
      void t.c.togglePause();
      await flush();
      expect(t.calls.map((call) => call[0])).toEqual(["playerPlay"]);
      if (outcome === "fails") {
        t.pendingPlays[0].reject("network error: x");
        await flush();
        expect([t.c.paused(), t.c.index(), t.c.loading()]).toEqual([true, c.list, false]);
        // The next Play tries again as it would have before.
        t.holdPlays(false);
        t.clear();
        await t.c.togglePause();
        expect(t.calls[0]).toEqual(c.retry);
      } else {
        t.pendingPlays[0].resolve();
        await t.poll();
        expect([t.c.paused(), t.c.index(), t.c.loading()]).toEqual([false, c.playing, false]);
      }
    }
  });
});

// One rule for "heard", whichever line the bar shows: a status counts only
// while the page shows the song playing and no seek is unanswered.
describe("when a song counts as heard", () => {
  const gone = "the connection was lost";
  const refused = "the default output device did not open: Connection refused";
  const lines = { server: unreachableLine(gone), output: unheardLine(refused) };
  // a of a, b stood at 95 s, either because the server is away or because
  // its output failed.
  async function stood(why: keyof typeof lines): Promise<Harness> {
    const t = await playing(songs("a", "b"), 0);
    await t.poll({ positionSecs: 95 });
    if (why === "server") await t.poll({}, failed("a", "fetch", gone));
    else await t.poll({ songId: "", active: false, paused: true, positionSecs: 0 }, outputFailed(refused));
    t.clear();
    return t;
  }
  const rows: {
    name: string;
    why: keyof typeof lines;
    then: (t: Harness) => Promise<unknown>;
    paused: boolean;
    heard: boolean;
    notices: number;
  }[] = [
    {
      name: "Play, then Pause within half a second while the song waits for the server",
      why: "server",
      then: async (t) => {
        await t.c.togglePause();
        await t.poll({ positionSecs: 95 });
        await t.c.togglePause();
        await t.poll({ positionSecs: 95.3 });
        await t.poll({ positionSecs: 95.3 });
      },
      paused: true,
      heard: false,
      notices: 1,
    },
    {
      name: "a seek during the page's own stalled try",
      why: "server",
      then: async (t) => {
        t.engine.slow(true);
        t.advanceClock(2_000);
        await t.poll();
        // The try's output opened, and its bytes do not come.
        await t.poll({ active: true, paused: false, positionSecs: 95 });
        await t.c.seek(120);
        await t.poll();
        await t.poll();
        await t.poll({}, failed("a", "fetch", gone));
      },
      paused: true,
      heard: false,
      notices: 1,
    },
    {
      name: "a seek during a stalled try the listener started",
      why: "server",
      then: async (t) => {
        t.engine.slow(true);
        await t.c.togglePause();
        await t.poll({ active: true, paused: false, positionSecs: 95 });
        await t.c.seek(120);
        await t.poll();
        await t.poll();
        await t.poll({}, failed("a", "fetch", gone));
      },
      paused: true,
      heard: false,
      notices: 1,
    },
    {
      name: "the try's sound starts and moves on",
      why: "server",
      then: async (t) => {
        await t.c.togglePause();
        await t.poll({ positionSecs: 95 });
        await t.poll({ positionSecs: 95.25 });
      },
      paused: false,
      heard: true,
      notices: 1,
    },
    {
      name: "Play, then Pause within half a second after the output failed",
      why: "output",
      then: async (t) => {
        await t.c.togglePause();
        await t.poll({ positionSecs: 95 });
        await t.c.togglePause();
        await t.poll({ positionSecs: 95.3 });
      },
      paused: true,
      heard: false,
      notices: 1,
    },
  ];
  it.each(rows)("$name: heard $heard", async (c) => {
    const t = await stood(c.why);
    await c.then(t);
    expect([t.c.paused(), t.c.unheard(), t.notices.length]).toEqual([
      c.paused,
      c.heard ? null : lines[c.why],
      c.notices,
    ]);
    expect(t.engine.status.paused).toBe(c.paused);
  });
});
