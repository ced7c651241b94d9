import { describe, expect, it } from "vitest";

import type { PlayerStatus } from "../api/types";
import { flush, playing, setup, song, songs } from "../test-controller";
import { SESSION_KEY } from "./session";

describe("restoring the saved queue", () => {
  const restores: { name: string; stored: string | null; plays: unknown[] | null; kept: boolean; position?: number }[] =
    [
      {
        name: "paused at the saved position",
        stored: JSON.stringify({ songs: songs("a", "b"), index: 1, position: 30, server: "http://s", username: "u" }),
        plays: ["b", false, 30],
        kept: true,
        position: 30,
      },
      {
        name: "an older record without its owner",
        stored: JSON.stringify({ songs: songs("a"), index: 0, position: 5 }),
        plays: ["a", false, 5],
        kept: true,
        position: 5,
      },
      {
        name: "a negative position starts at 0",
        stored: JSON.stringify({ songs: songs("a"), index: 0, position: -4 }),
        plays: ["a", false, 0],
        kept: true,
        position: 0,
      },
      { name: "an unreadable record is removed", stored: "{", plays: null, kept: false },
      {
        name: "an index without a song keeps the key",
        stored: JSON.stringify({ songs: songs("a"), index: 3, position: 0 }),
        plays: null,
        kept: true,
      },
      {
        name: "another user's queue is removed",
        stored: JSON.stringify({ songs: songs("a"), index: 0, position: 1, server: "http://s", username: "other" }),
        plays: null,
        kept: false,
      },
      { name: "nothing stored", stored: null, plays: null, kept: false },
    ];
  it.each(restores)("restore: $name", async (c) => {
    const t = setup({ storage: c.stored === null ? {} : { [SESSION_KEY]: c.stored } });
    await t.c.restoreSession();
    await flush();
    expect(t.named("playerPlay")).toEqual(c.plays === null ? [] : [["playerPlay", ...c.plays]]);
    expect(t.storage.map.has(SESSION_KEY)).toBe(c.kept);
    if (c.plays !== null) {
      expect([t.c.paused(), t.c.position(), t.queueOpen()]).toEqual([true, c.position, true]);
      expect(t.named("mediaUpdate")[0][1]).toMatchObject({ playing: false, positionSecs: c.position });
      expect(t.named("ndScrobble")).toEqual([]);
      expect(t.named("playerSetUpcoming")).toHaveLength(1);
    }
  });

  it("restores nothing while signed out and leaves what the engine plays alone", async () => {
    const t = setup({
      signedIn: false,
      storage: { [SESSION_KEY]: JSON.stringify({ songs: songs("a"), index: 0, position: 1 }) },
    });
    await t.c.restoreSession();
    await flush();
    expect(t.calls).toEqual([]);
    expect(t.c.current()).toBeUndefined();
  });
});

describe("a page load while the engine plays", () => {
  // The page before the load played b (or another) of a, b, c to 50 s and saved.
  async function savedByEarlierPage(at = 1) {
    const t = await playing(songs("a", "b", "c"), at);
    await t.poll({ plays: 1, positionSecs: 50 });
    t.c.saveSession();
    return t.storage.get(SESSION_KEY)!;
  }
  const cases: {
    name: string;
    status: Partial<PlayerStatus>;
    current: string;
    paused: boolean;
    position: number;
    plays: unknown[];
    toggle: string;
  }[] = [
    {
      name: "playing on: the song keeps playing",
      status: { plays: 1, positionSecs: 62 },
      current: "b",
      paused: false,
      position: 62,
      plays: [],
      toggle: "playerPause",
    },
    {
      name: "paused: it stays paused where it is",
      status: { plays: 1, positionSecs: 62, paused: true },
      current: "b",
      paused: true,
      position: 62,
      plays: [],
      toggle: "playerResume",
    },
    {
      name: "moved on by itself since the save",
      status: { plays: 1, advanced: 1, positionSecs: 3 },
      current: "c",
      paused: false,
      position: 3,
      plays: [],
      toggle: "playerPause",
    },
    {
      name: "playing another start than the saved one: loaded paused",
      status: { plays: 2, positionSecs: 7 },
      current: "b",
      paused: true,
      position: 50,
      plays: [["playerPlay", "b", false, 50]],
      toggle: "playerResume",
    },
    {
      name: "idle: loaded paused",
      status: { plays: 0, active: false, paused: true },
      current: "b",
      paused: true,
      position: 50,
      plays: [["playerPlay", "b", false, 50]],
      toggle: "playerResume",
    },
  ];
  it.each(cases)("$name", async (c) => {
    const t = setup({ storage: { [SESSION_KEY]: await savedByEarlierPage() }, status: c.status });
    await t.c.restoreSession();
    await flush();
    expect(t.named("playerPlay")).toEqual(c.plays);
    expect([t.c.current()?.id, t.c.paused(), t.c.position()]).toEqual([c.current, c.paused, c.position]);
    expect(t.named("mediaUpdate").at(-1)?.[1]).toMatchObject({
      title: `T${c.current}`,
      playing: !c.paused,
      positionSecs: c.position,
    });
    expect(t.named("playerSetUpcoming").at(-1)?.[1]).toEqual(c.current === "b" ? ["c"] : []);
    // The next status changes nothing: the page already follows the engine,
    // which now holds the song.
    t.clear();
    await t.poll({ active: true });
    expect(t.c.current()?.id).toBe(c.current);
    t.clear();
    await t.c.togglePause();
    expect(t.calls[0]).toEqual([c.toggle]);
  });

  const ends: { name: string; saved: number; status: Partial<PlayerStatus>; scrobbles: unknown[] }[] = [
    {
      name: "moved on to the last song, which ended",
      saved: 1,
      status: { advanced: 1, ended: 1 },
      scrobbles: [
        ["ndScrobble", "b", true],
        ["ndScrobble", "c", false],
      ],
    },
    { name: "the saved song, the last, played to its end", saved: 2, status: { ended: 1 }, scrobbles: [] },
  ];
  it.each(ends)("played on to the end of the queue since the save: finished at the song reached: $name", async (c) => {
    const t = setup({
      storage: { [SESSION_KEY]: await savedByEarlierPage(c.saved) },
      status: { plays: 1, active: false, paused: true, positionSecs: 0, ...c.status },
    });
    await t.c.restoreSession();
    await flush();
    expect(t.named("playerPlay")).toEqual([]);
    expect([t.c.current()?.id, t.c.index(), t.c.paused(), t.c.position()]).toEqual(["c", 2, true, 0]);
    expect(t.named("mediaUpdate").at(-1)?.[1]).toMatchObject({ title: "Tc", playing: false });
    expect(t.named("ndScrobble")).toEqual(c.scrobbles);
    // The end already seen is not acted on again; Play starts the last song again.
    expect(await t.poll()).toEqual([]);
    t.clear();
    await t.c.togglePause();
    expect([t.calls[0], t.c.paused()]).toEqual([["playerPlay", "c", false], false]);
  });

  it("a song already submitted before the load is not submitted again", async () => {
    const t = await playing([song("a", { duration: 100 })], 0);
    await t.poll({ plays: 1, positionSecs: 60 });
    t.c.saveSession();
    const u = setup({
      storage: { [SESSION_KEY]: t.storage.get(SESSION_KEY)! },
      status: { plays: 1, positionSecs: 61 },
    });
    await u.c.restoreSession();
    await u.poll({ positionSecs: 70 });
    expect(u.named("ndScrobble")).toEqual([]);
  });
});
