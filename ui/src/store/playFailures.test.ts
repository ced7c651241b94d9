import { describe, expect, it } from "vitest";

import type { PlayerStatus, RepeatMode } from "../api/types";
import { flush, playing, setup, song, songs } from "../test-controller";
import { cantPlayMessage, failedIndex, failuresStop, indexAfterFailure } from "./playFailures";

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
  ];
  it.each(runs)("$inRow failures in a row of $length songs stop: $stops", (c) =>
    expect(failuresStop(c.inRow, c.length)).toBe(c.stops),
  );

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
