import { describe, expect, it } from "vitest";

import type { PlayerStatus } from "../api/types";
import {
  advance,
  end,
  type EventSpec,
  failed,
  flush,
  type Harness,
  outputBack,
  played,
  playing,
  songs,
} from "../test-controller";
import { cantPlayMessage, unreachableLine, unreachableMessage } from "./playFailures";

// Stories the engine tells while a, b, c, d, e play from a, cross-fade on.
// Each is a sequence of statuses; the page must end the same way whether
// it sees them one poll each or with neighbours merged into one poll. A
// chosen song whose first bytes are slow is told as the engine tells it:
// active at its start position, until its sound starts.
describe("the page follows the engine's stories", () => {
  type Step = { events?: EventSpec[]; status?: Partial<PlayerStatus>; press?: (t: Harness) => Promise<unknown> };
  const stories: {
    name: string;
    steps: Step[];
    title: string;
    index: number;
    upcoming: string[];
    plays: string[];
    published?: { title: string; playing: boolean };
    notices?: number;
    radio?: boolean;
    // The songs submitted as played, and the look-ups of similar songs.
    scrobbled?: string[];
    similar?: number;
  }[] = [
    {
      name: "a refusal and the advance past it",
      steps: [{ events: [failed("b", "decode", "bad data")] }, { events: [advance("a", "c")] }],
      title: "Tc",
      index: 2,
      upcoming: ["d", "e"],
      plays: [],
      published: { title: "Tc", playing: true },
      notices: 1,
    },
    {
      name: "two refusals and the advance past them",
      steps: [
        { events: [failed("b", "decode", "bad data")] },
        { events: [failed("c", "refused", "song not found")] },
        { events: [advance("a", "d")] },
      ],
      title: "Td",
      index: 3,
      upcoming: ["e"],
      plays: [],
      notices: 2,
    },
    {
      name: "a refusal, then the song after it refused once the current one played out",
      steps: [
        { events: [failed("b", "decode", "bad data")] },
        { events: [failed("c", "decode", "bad data"), end("a", true)] },
      ],
      title: "Td",
      index: 3,
      upcoming: ["e"],
      plays: ["d"],
      notices: 2,
    },
    {
      name: "a refusal, then the song after it not fetched once the current one played out",
      steps: [
        { events: [failed("b", "decode", "bad data")] },
        { events: [failed("c", "fetch", "the connection was lost"), end("a", true)] },
      ],
      title: "Tc",
      index: 2,
      upcoming: ["d", "e"],
      plays: ["c"],
      notices: 1,
    },
    {
      name: "an advance, and a Pause before the poll sees it",
      steps: [{ events: [advance("a", "b")], press: (t) => t.c.togglePause() }, { status: { positionSecs: 0.4 } }],
      title: "Tb",
      index: 1,
      upcoming: ["c", "d", "e"],
      plays: [],
      published: { title: "Tb", playing: false },
    },
    {
      name: "two advances",
      steps: [{ events: [advance("a", "b")] }, { events: [advance("b", "c")] }],
      title: "Tc",
      index: 2,
      upcoming: ["d", "e"],
      plays: [],
      published: { title: "Tc", playing: true },
    },
    {
      name: "the last song chosen loads, is moved near its end and cannot be fetched: neither played nor looked ahead",
      steps: [
        { press: (t) => (t.engine.slow(true), t.c.playIndex(4)) },
        { press: (t) => t.c.seek(195) },
        { events: [failed("e", "fetch", "no answer from the server")] },
      ],
      title: "Te",
      index: 4,
      upcoming: [],
      plays: ["e"],
      published: { title: "Te", playing: false },
      notices: 1,
      radio: true,
      scrobbled: [],
      similar: 0,
    },
    {
      name: "a chosen song moved past its played threshold while it loads counts from where it sounds",
      steps: [
        { press: (t) => (t.engine.slow(true), t.c.playIndex(3)) },
        { press: (t) => t.c.seek(150) },
        { status: {} },
        { events: [played("d")], status: { positionSecs: 160 } },
      ],
      title: "Td",
      index: 3,
      upcoming: ["e"],
      plays: ["d"],
      published: { title: "Td", playing: true },
      scrobbled: [],
    },
    {
      name: "a chosen song that loads, sounds and is heard to its played threshold",
      steps: [
        { press: (t) => (t.engine.slow(true), t.c.playIndex(3)) },
        { status: {} },
        { events: [played("d")] },
        { status: { positionSecs: 100 } },
      ],
      title: "Td",
      index: 3,
      upcoming: ["e"],
      plays: ["d"],
      published: { title: "Td", playing: true },
      scrobbled: ["d"],
    },
  ];

  // How the statuses are polled: every one, all in one poll, and each pair of
  // neighbours merged.
  function groupings(n: number): { mode: string; sizes: number[] }[] {
    const modes = [
      { mode: "poll by poll", sizes: Array<number>(n).fill(1) },
      { mode: "all in one poll", sizes: [n] },
    ];
    if (n > 2)
      for (let i = 0; i + 1 < n; i++)
        modes.push({
          mode: `statuses ${i + 1} and ${i + 2} in one poll`,
          sizes: [...Array<number>(i).fill(1), 2, ...Array<number>(n - i - 2).fill(1)],
        });
    return modes;
  }
  const runs = stories.flatMap((story) => groupings(story.steps.length).map((grouping) => ({ ...story, ...grouping })));

  it.each(runs)("$name ($mode)", async (c) => {
    const t = await playing(songs("a", "b", "c", "d", "e"), 0, {
      settings: { discordPresence: true, radio: c.radio ?? false },
    });
    let at = 0;
    for (const size of c.sizes) {
      for (const step of c.steps.slice(at, at + size)) {
        t.happen(...(step.events ?? []));
        t.status(step.status ?? {});
        await step.press?.(t);
      }
      at += size;
      await t.poll();
    }
    expect([t.c.current()?.title, t.c.index()]).toEqual([c.title, c.index]);
    expect(t.named("playerSetUpcoming").at(-1)?.[1]).toEqual(c.upcoming);
    expect(t.named("playerPlay").map((call) => call[1])).toEqual(c.plays);
    expect(t.notices).toHaveLength(c.notices ?? 0);
    const submitted = t.named("ndScrobble").filter((call) => call[2] === true);
    if (c.scrobbled) expect(submitted.map((call) => call[1])).toEqual(c.scrobbled);
    if (c.similar !== undefined) expect(t.named("ndGetSimilar")).toHaveLength(c.similar);
    if (c.published) {
      expect(t.named("mediaUpdate").at(-1)?.[1]).toMatchObject(c.published);
      expect(t.named("presenceUpdate").at(-1)?.[1]).toMatchObject({
        title: c.published.title,
        paused: !c.published.playing,
      });
    }
  });
});

// Where the journal lost the events before a status (more of them than it
// keeps), the status itself tells what the page acts on: the song the engine
// last named, its end, and its latest failure.
describe("after a gap the page takes the engine's word", () => {
  const gone = "the connection was lost";
  // More events than the journal keeps, which tell of nothing the page acts on.
  const noise = () => Array.from({ length: 70 }, () => outputBack());
  const rows: {
    name: string;
    index: number;
    gap: EventSpec[];
    status?: Partial<PlayerStatus>;
    bar: [string, boolean];
    // What the bar shows then, and what Play, or two seconds, start afterwards.
    then: "press Play" | "wait";
    plays: unknown[][];
    line?: string;
    notices?: string[];
  }[] = [
    {
      name: "the queue played on to its end: the bar stands at the last song, and Play starts it again",
      index: 0,
      gap: [...noise(), advance("a", "b"), advance("b", "c"), end("c")],
      bar: ["Tc", true],
      then: "press Play",
      plays: [["playerPlay", "c", false]],
    },
    {
      name: "the last song ended, told by nothing but the song the engine holds",
      index: 2,
      gap: [end("c"), ...noise()],
      bar: ["Tc", true],
      then: "press Play",
      plays: [["playerPlay", "c", false]],
    },
    {
      name: "the engine holds nothing, and nothing tells why: the bar stands where it stood",
      index: 0,
      gap: noise(),
      status: { songId: "", active: false, paused: true, positionSecs: 0 },
      bar: ["Ta", true],
      then: "press Play",
      plays: [["playerPlay", "a", false, 95]],
    },
    {
      name: "the song could not be fetched: the page stands at it and tries again",
      index: 0,
      gap: [failed("a", "fetch", gone), ...noise()],
      bar: ["Ta", true],
      then: "wait",
      plays: [["playerPlay", "a", false, 95]],
      line: unreachableLine(gone),
      notices: [unreachableMessage("Ta", gone)],
    },
    {
      name: "the song could not be decoded: it is named and the queue goes on",
      index: 0,
      gap: [failed("a", "decode", "bad data"), ...noise()],
      bar: ["Tb", false],
      then: "wait",
      plays: [["playerPlay", "b", false]],
      notices: [cantPlayMessage("Ta", "bad data")],
    },
  ];
  it.each(rows)("$name", async (c) => {
    const t = await playing(songs("a", "b", "c"), c.index);
    await t.poll({ positionSecs: 95 });
    t.clear();
    await t.poll(c.status ?? {}, ...c.gap);
    expect([t.c.current()?.title, t.c.paused()]).toEqual(c.bar);
    expect(t.c.unheard()).toBe(c.line ?? null);
    expect(t.notices).toEqual(c.notices ?? []);
    if (c.then === "press Play") await t.c.togglePause();
    else {
      t.advanceClock(2_000);
      await t.poll();
    }
    await flush();
    expect(t.named("playerPlay")).toEqual(c.plays);
  });
});

describe("one status, one publication", () => {
  it("an advance and the end of the song advanced to, read in one poll, are told once", async () => {
    const t = await playing(songs("a", "b"), 0, { settings: { discordPresence: true } });
    await t.poll({}, advance("a", "b"), end("b"));
    const told = (name: string) => t.named(name).map((call) => call[1] as { title: string; positionSecs: number });
    expect(told("mediaUpdate")).toEqual([expect.objectContaining({ title: "Tb", playing: false, positionSecs: 0 })]);
    expect(told("presenceUpdate")).toEqual([expect.objectContaining({ title: "Tb", paused: true })]);
  });
});
