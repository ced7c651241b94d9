import { describe, expect, it } from "vitest";

import type { PlayerStatus } from "../api/types";
import { advance, end, type EventSpec, failed, type Harness, playing, songs } from "../test-controller";

// Stories the engine tells while a, b, c, d, e play from a, cross-fade on.
// Each is a sequence of statuses; the page must end the same way whether
// it sees them one poll each or with neighbours merged into one poll.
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
    const t = await playing(songs("a", "b", "c", "d", "e"), 0, { settings: { discordPresence: true } });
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
    if (c.published) {
      expect(t.named("mediaUpdate").at(-1)?.[1]).toMatchObject(c.published);
      expect(t.named("presenceUpdate").at(-1)?.[1]).toMatchObject({
        title: c.published.title,
        paused: !c.published.playing,
      });
    }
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
