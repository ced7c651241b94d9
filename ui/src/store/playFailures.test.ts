import { describe, expect, it } from "vitest";

import type { PlayerStatus, RepeatMode } from "../api/types";
import { flush, playing, setup, song, songs } from "../test-controller";
import { SESSION_KEY } from "./session";
import {
  cantPlayMessage,
  failedIndex,
  failuresStop,
  FIRST_RETRY_MS,
  indexAfterFailure,
  RETRY_EVERY_MS,
  RETRY_FOR_MS,
  retryDue,
  unreachableLine,
  unreachableMessage,
} from "./playFailures";

describe("which song failed and what follows it", () => {
  const list = [..."abc"].map((id) => ({ id }));
  const failed: { name: string; index: number; next: number; id: string; at: number }[] = [
    { name: "the current song", index: 0, next: 1, id: "a", at: 0 },
    { name: "no id given: the current song", index: 1, next: 2, id: "", at: 1 },
    { name: "the next song", index: 0, next: 1, id: "b", at: 1 },
    { name: "a song elsewhere in the queue", index: 0, next: 1, id: "c", at: -1 },
    { name: "a song the queue does not hold", index: 2, next: -1, id: "x", at: -1 },
  ];
  it.each(failed)("$name", (c) => expect(failedIndex(list, c.index, c.next, c.id)).toBe(c.at));

  const after: { repeat: RepeatMode; index: number; next: number }[] = [
    { repeat: "off", index: 1, next: 2 },
    { repeat: "off", index: 2, next: -1 },
    { repeat: "all", index: 2, next: 0 },
    { repeat: "one", index: 1, next: 2 },
    { repeat: "one", index: 2, next: 0 },
  ];
  it.each(after)("repeat $repeat: after a failure at $index comes $next", (c) =>
    expect(indexAfterFailure(3, c.index, c.repeat)).toBe(c.next),
  );

  const runs: { inRow: number; length: number; stops: boolean }[] = [
    { inRow: 1, length: 3, stops: false },
    { inRow: 3, length: 3, stops: true },
    { inRow: 4, length: 3, stops: true },
    { inRow: 1, length: 1, stops: true },
    { inRow: 9, length: 30, stops: false },
    { inRow: 10, length: 30, stops: true },
  ];
  it.each(runs)("$inRow failures in a row of $length songs stop: $stops", (c) =>
    expect(failuresStop(c.inRow, c.length)).toBe(c.stops),
  );

  const tries: { name: string; now: number; tried: boolean; due: number | null }[] = [
    { name: "the first try", now: 5_000, tried: false, due: 5_000 + FIRST_RETRY_MS },
    { name: "a later try", now: 60_000, tried: true, due: 60_000 + RETRY_EVERY_MS },
    {
      name: "a try just before the page gives up",
      now: RETRY_FOR_MS - 1,
      tried: true,
      due: RETRY_FOR_MS - 1 + RETRY_EVERY_MS,
    },
    { name: "a try after ten minutes", now: RETRY_FOR_MS, tried: true, due: null },
  ];
  it.each(tries)("$name is due at $due", (c) => expect(retryDue(c.now, 0, c.tried)).toBe(c.due));

  it("a reason left empty says the song could not be opened", () => {
    expect([cantPlayMessage("Ta", " bad data "), cantPlayMessage("Ta", "")]).toEqual([
      "Can't play Ta: bad data",
      "Can't play Ta: it could not be opened",
    ]);
  });
});

describe("a song that cannot be played", () => {
  const bad = "unrecognized audio format: Invalid data found when processing input";
  const cut = "track download failed";
  // With a playing and counted: the page starts b itself (start), or the
  // engine reports, status by status, what became of the next song b.
  const cases: {
    name: string;
    start?: number;
    steps: Partial<PlayerStatus>[];
    notices: string[];
    plays: string[];
    current: string;
  }[] = [
    {
      name: "undecodable, by Play: goes on to the next song",
      start: 1,
      steps: [{ active: false, paused: true, playFailures: 1, playFailedId: "b", playError: bad }],
      notices: [cantPlayMessage("Tb", bad)],
      plays: ["c"],
      current: "c",
    },
    {
      name: "undecodable, appended or cross-faded: the end of the current song goes past it",
      steps: [{ playFailures: 1, playFailedId: "b", playError: bad }, {}, { ended: 1, active: false }],
      notices: [cantPlayMessage("Tb", bad)],
      plays: ["c"],
      current: "c",
    },
    {
      name: "undecodable, appended, failing once the current song is over",
      steps: [{ active: false, playFailures: 1, playFailedId: "b", playError: bad }],
      notices: [cantPlayMessage("Tb", bad)],
      plays: ["c"],
      current: "c",
    },
    {
      name: "cut mid-way, by Play",
      start: 1,
      steps: [{ plays: 2 }, { active: false, playFailures: 1, playFailedId: "b", playError: cut }],
      notices: [cantPlayMessage("Tb", cut)],
      plays: ["c"],
      current: "c",
    },
    {
      name: "cut mid-way, after an advance to it",
      steps: [{ advanced: 1 }, { active: false, playFailures: 1, playFailedId: "b", playError: cut }],
      notices: [cantPlayMessage("Tb", cut)],
      plays: ["c"],
      current: "c",
    },
    {
      name: "the current song cut while the next one takes over: nothing more to do",
      steps: [
        { advanced: 1, playFailures: 1, playFailedId: "a", playError: cut },
        { ended: 1, active: false },
      ],
      notices: [cantPlayMessage("Ta", cut)],
      plays: ["c"],
      current: "c",
    },
  ];
  it.each(cases)("$name", async (c) => {
    const t = await playing(songs("a", "b", "c"), 0, { status: { playFailures: 0 } });
    await t.poll({ plays: 1 });
    if (c.start !== undefined) await t.c.playIndex(c.start);
    t.clear();
    for (const step of c.steps) await t.poll(step);
    expect(t.notices).toEqual(c.notices);
    expect(t.named("playerPlay").map((call) => call[1])).toEqual(c.plays);
    expect([t.c.current()?.id, t.c.paused()]).toEqual([c.current, false]);
  });

  const rules: {
    name: string;
    repeat: RepeatMode;
    radio?: boolean;
    start: number;
    failing: string[];
    plays: string[];
    stopped: boolean;
  }[] = [
    {
      name: "repeat all: every song of the queue fails once, then it stops",
      repeat: "all",
      start: 0,
      failing: ["a", "b"],
      plays: ["a", "b"],
      stopped: true,
    },
    {
      name: "repeat one: a failed song is not tried again",
      repeat: "one",
      start: 0,
      failing: ["a"],
      plays: ["a", "b"],
      stopped: false,
    },
    {
      name: "repeat off: the last song failing stops",
      repeat: "off",
      start: 1,
      failing: ["b"],
      plays: ["b"],
      stopped: true,
    },
    {
      name: "radio: the last song failing extends the queue",
      repeat: "off",
      radio: true,
      start: 1,
      failing: ["b"],
      plays: ["b", "s1"],
      stopped: false,
    },
  ];
  it.each(rules)("$name", async (c) => {
    const t = setup({
      storage: { "lumisong.repeat": c.repeat },
      settings: { radio: Boolean(c.radio) },
      similar: [song("a"), song("s1"), song("s2")],
      status: { playFailures: 0, active: false, paused: true },
    });
    await t.poll();
    await t.c.playList(songs("a", "b"), c.start);
    await flush();
    const failed = new Set<string>();
    for (let n = 0; n < 5; n++) {
      const last = String(t.named("playerPlay").at(-1)?.[1]);
      if (!c.failing.includes(last) || failed.has(last)) break;
      failed.add(last);
      await t.poll({ playFailures: failed.size, playFailedId: last, playError: bad });
      await flush();
    }
    expect(t.named("playerPlay").map((call) => call[1])).toEqual(c.plays);
    expect(t.notices).toHaveLength(c.failing.length);
    expect(t.c.paused()).toBe(c.stopped);
  });
  it("an advance past a next song that could not be played lands on the one after it", async () => {
    const bad = "unrecognized audio format: Invalid data found when processing input";
    const t = await playing(songs("a", "b", "c", "d"), 0, { status: { playFailures: 0 } });
    await t.poll({ plays: 1 });
    await t.poll({ playFailures: 1, playFailedId: "b", playError: bad });
    t.clear();
    const sent = await t.poll({ advanced: 1 });
    expect(t.notices).toEqual([cantPlayMessage("Tb", bad)]);
    expect([t.c.current()?.id, t.c.paused()]).toEqual(["c", false]);
    expect(sent.filter((call) => call[0] === "ndScrobble")).toEqual([
      ["ndScrobble", "a", true],
      ["ndScrobble", "c", false],
    ]);
    expect(
      sent.filter((call) => call[0] === "mediaUpdate").map((call) => (call[1] as { title: string }).title),
    ).toEqual(["Tc"]);
    expect(sent.filter((call) => call[0] === "playerSetUpcoming").map((call) => call[1])).toEqual([["d"]]);
    expect(t.named("playerPlay")).toEqual([]);
    // The next advance is an ordinary one.
    await t.poll({ advanced: 2 });
    expect(t.c.current()?.id).toBe("d");
  });
});

describe("a song that cannot be fetched", () => {
  const gone = "server error: 502 Bad Gateway";
  const line = unreachableLine(gone);
  // The n-th failure to fetch the song id, the engine holding nothing.
  const away = (n: number, id: string, more: Partial<PlayerStatus> = {}): Partial<PlayerStatus> => ({
    playFailures: n,
    playFailedId: id,
    playError: gone,
    playFailureKind: "fetch",
    active: false,
    paused: true,
    ...more,
  });
  const start = async (at = 0) => {
    const t = await playing(songs("a", "b", "c"), at, { status: { playFailures: 0 } });
    await t.poll({ plays: 1 });
    t.clear();
    return t;
  };

  // With a playing: how the failure reaches the page, and where it then stands.
  const cases: {
    name: string;
    start?: number;
    steps: Partial<PlayerStatus>[];
    plays: string[];
    stands: [string, number];
  }[] = [
    { name: "chosen by Play", start: 1, steps: [away(1, "b")], plays: ["b"], stands: ["b", 0] },
    {
      name: "cut mid-song",
      steps: [{ positionSecs: 95 }, away(1, "a", { positionSecs: 0 })],
      plays: [],
      stands: ["a", 95],
    },
    { name: "the next song, once the current one is over", steps: [away(1, "b")], plays: [], stands: ["b", 0] },
    {
      name: "the next song, while the current one plays on to its end",
      steps: [
        away(1, "b", { active: true, paused: false }),
        away(2, "b", { active: true, paused: false }),
        { ended: 1 },
        away(3, "b"),
      ],
      plays: ["b"],
      stands: ["b", 0],
    },
  ];
  it.each(cases)("$name: the page stands at the song, paused, and says so once", async (c) => {
    const t = await start();
    if (c.start !== undefined) await t.c.playIndex(c.start);
    for (const step of c.steps) await t.poll(step);
    expect(t.named("playerPlay").map((call) => call[1])).toEqual(c.plays);
    expect([t.c.current()?.id, t.c.position(), t.c.paused()]).toEqual([...c.stands, true]);
    expect(t.notices).toEqual([unreachableMessage(`T${c.stands[0]}`, gone)]);
    expect(t.c.unheard()).toBe(line);
    expect(t.named("mediaUpdate").at(-1)?.[1]).toMatchObject({ title: `T${c.stands[0]}`, playing: false });
  });

  it("is tried again after 2 s, then every 10 s, and plays from where it stood once the server answers", async () => {
    const t = await start();
    await t.poll({ positionSecs: 95 });
    await t.poll(away(1, "a"));
    const tries: number[] = [];
    const shown = new Set<string>();
    let failures = 1;
    // The server is away for the first 30 s.
    for (let ms = 0; ms <= 45_000; ms += 250) {
      const before = t.named("playerPlay").length;
      await t.poll();
      shown.add(`${t.c.current()?.id} ${t.c.position()} ${t.c.paused() ? "paused" : "playing"}`);
      if (t.named("playerPlay").length > before) {
        tries.push(ms);
        await t.poll(ms < 30_000 ? away(++failures, "a") : { active: true, paused: false, positionSecs: 95 });
      }
      t.advanceClock(250);
    }
    expect(tries).toEqual([2_000, 12_000, 22_000, 32_000]);
    expect(t.named("playerPlay").at(-1)).toEqual(["playerPlay", "a", false, 95]);
    expect(t.notices).toHaveLength(1);
    // The bar stood at the song, paused where it stood, also while it was tried.
    expect([...shown]).toEqual(["a 95 paused"]);
    // Playing, not yet heard; then heard.
    expect([t.c.paused(), t.c.unheard()]).toEqual([true, line]);
    await t.poll({ positionSecs: 95.25 });
    expect([t.c.paused(), t.c.unheard()]).toEqual([false, null]);
    expect(t.named("mediaUpdate").at(-1)?.[1]).toMatchObject({ title: "Ta", playing: true });
    t.advanceClock(60_000);
    await t.poll({ positionSecs: 95.5 });
    expect([t.c.unheard(), t.named("playerPlay").length]).toEqual([null, 4]);
  });

  it("waits for Play after ten minutes; Play tries at once and again by itself", async () => {
    const t = await start();
    await t.poll(away(1, "a"));
    let failures = 1;
    const triesIn = async (ms: number) => {
      const before = t.named("playerPlay").length;
      for (let passed = 0; passed < ms; passed += 1000) {
        t.advanceClock(1000);
        const sent = t.named("playerPlay").length;
        await t.poll();
        if (t.named("playerPlay").length > sent) await t.poll(away(++failures, "a"));
      }
      return t.named("playerPlay").length - before;
    };
    const first = await triesIn(RETRY_FOR_MS + 60_000);
    expect(await triesIn(30 * 60_000)).toBe(0);
    await t.c.togglePause();
    expect(t.named("playerPlay").at(-1)).toEqual(["playerPlay", "a", false, 0]);
    await t.poll(away(++failures, "a"));
    expect(await triesIn(20_000)).toBe(2);
    expect([first, t.notices.length, t.c.paused(), t.c.unheard()]).toEqual([61, 1, true, line]);
  });

  it("a restored song that cannot be fetched is not started by itself; Play tries it from where it stood", async () => {
    const stored = JSON.stringify({
      songs: songs("a", "b"),
      index: 0,
      position: 42,
      server: "http://s",
      username: "u",
    });
    const t = setup({ storage: { [SESSION_KEY]: stored }, status: { active: false, paused: true, playFailures: 0 } });
    await t.poll();
    await t.c.restoreSession();
    await flush();
    await t.poll(away(1, "a"));
    for (let k = 0; k < 20; k++) {
      t.advanceClock(1000);
      await t.poll();
    }
    expect(t.named("playerPlay")).toEqual([["playerPlay", "a", false, 42]]);
    expect([t.c.current()?.id, t.c.position(), t.c.paused(), t.c.unheard()]).toEqual(["a", 42, true, line]);
    await t.c.togglePause();
    expect(t.named("playerPlay").at(-1)).toEqual(["playerPlay", "a", false, 42]);
    expect(t.named("playerPlay")).toHaveLength(2);
    expect(t.notices).toEqual([unreachableMessage("Ta", gone)]);
  });

  it("stops being tried once the listener chooses another song, which is tried from its start", async () => {
    const t = await start();
    await t.poll({ positionSecs: 95 });
    await t.poll(away(1, "a"));
    await t.c.playIndex(2);
    await t.poll(away(2, "c"));
    t.clear();
    // 15 s
    for (let k = 0; k < 60; k++) {
      t.advanceClock(250);
      await t.poll();
    }
    // Only the chosen song is tried, from its start, by itself again after 10 s.
    expect(t.named("playerPlay")).toEqual([
      ["playerPlay", "c", false, 0],
      ["playerPlay", "c", false, 0],
    ]);
    expect(t.notices).toEqual([unreachableMessage("Ta", gone), unreachableMessage("Tc", gone)]);
  });

  it("a song fetched at last that the decoder refuses goes on, the tries not counted as failures in a row", async () => {
    const t = await start();
    await t.poll(away(1, "a"));
    for (const [n, wait] of [
      [2, FIRST_RETRY_MS],
      [3, RETRY_EVERY_MS],
    ]) {
      t.advanceClock(wait);
      await t.poll();
      await t.poll(away(n, "a"));
    }
    t.advanceClock(RETRY_EVERY_MS);
    await t.poll();
    await t.poll({
      playFailures: 4,
      playFailedId: "a",
      playError: "bad data",
      playFailureKind: "decode",
      active: false,
    });
    expect(t.named("playerPlay").map((call) => call[1])).toEqual(["a", "a", "a", "b"]);
    expect([t.c.current()?.id, t.c.paused()]).toEqual(["b", false]);
  });
});

it("radio: a run of songs that cannot be played stops after ten", async () => {
  const similar = Array.from({ length: 20 }, (_, k) => song(`s${k}`));
  const t = setup({ settings: { radio: true }, similar, status: { playFailures: 0, active: false, paused: true } });
  await t.poll();
  await t.c.playList(songs("a", "b"), 1);
  await flush();
  for (let n = 1; n <= 30; n++) {
    const sent = t.named("playerPlay").length;
    await t.poll({ playFailures: n, playFailedId: String(t.named("playerPlay").at(-1)?.[1]), playError: "bad data" });
    await flush();
    if (t.named("playerPlay").length === sent) break;
  }
  expect([t.named("playerPlay").length, t.notices.length, t.c.paused()]).toEqual([10, 10, true]);
});
