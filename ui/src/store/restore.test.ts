import { describe, expect, it } from "vitest";

import type { PlayerEvent, PlayerStatus, RepeatMode } from "../api/types";
import {
  advance,
  end,
  type EventSpec,
  flush,
  type Harness,
  outputBack,
  played,
  playing,
  setup,
  song,
  songs,
} from "../test-controller";
import { placeReached } from "./restore";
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

describe("the saved place the engine reached", () => {
  const saved = { songs: songs("a", "b", "c"), index: 1, seq: 7 };
  const status = (songId: string, ...events: PlayerEvent[]): PlayerStatus => ({
    ...{ positionSecs: 0, paused: false, ended: 0, active: songId !== "", advanced: 0, plays: 1 },
    songId,
    events,
  });
  const cases: {
    name: string;
    status: PlayerStatus;
    repeat?: RepeatMode;
    reached: [number, string[], boolean] | null;
  }[] = [
    {
      name: "the saved song, nothing since",
      status: status("b", { seq: 7, type: "play", id: "b" }),
      reached: [1, [], false],
    },
    {
      name: "moved on once",
      status: status("c", { seq: 8, type: "advance", from: "b", to: "c" }),
      reached: [2, ["b"], false],
    },
    {
      name: "moved on past the end under repeat all",
      status: status(
        "a",
        { seq: 8, type: "advance", from: "b", to: "c" },
        { seq: 9, type: "advance", from: "c", to: "a" },
      ),
      repeat: "all",
      reached: [0, ["b", "c"], false],
    },
    {
      name: "moved on past a song it refused",
      status: status(
        "a",
        { seq: 8, type: "failed", id: "c", kind: "decode", reason: "bad", detail: "" },
        { seq: 9, type: "advance", from: "b", to: "a" },
      ),
      repeat: "all",
      reached: [0, ["b"], false],
    },
    {
      name: "played on to its end",
      status: status("", { seq: 8, type: "advance", from: "b", to: "c" }, { seq: 9, type: "end", id: "c" }),
      reached: [2, ["b"], true],
    },
    {
      name: "the journal since the save no longer kept: the song it holds",
      status: status("c", { seq: 90, type: "outputBack" }),
      reached: [2, [], false],
    },
    { name: "holding nothing, no end told", status: status(""), reached: null },
    { name: "holding a song the saved queue does not hold", status: status("x"), reached: null },
    {
      name: "started another song since the save: the song it holds",
      status: status("a", { seq: 8, type: "play", id: "a" }),
      reached: [0, [], false],
    },
    { name: "an engine that names no song", status: { ...status("b"), songId: undefined }, reached: null },
  ];
  it.each(cases)("$name", (c) => {
    const place = placeReached(saved, c.status, c.repeat ?? "off");
    expect(place && [place.index, place.steps.map((step) => step.left.id), place.ended]).toEqual(c.reached);
  });
});

describe("a page load while the engine plays", () => {
  // The page before the load played b (or another) of a, b, c to 50 s and saved.
  async function earlierPage(at = 1) {
    const t = await playing(songs("a", "b", "c"), at);
    await t.poll({ positionSecs: 50 });
    t.c.saveSession();
    return t;
  }
  // The new page meets the engine the earlier one left, which did this meanwhile.
  function newPage(earlier: Harness, change: Partial<PlayerStatus>, events: EventSpec[]) {
    earlier.happen(...events);
    earlier.status(change);
    return setup({ storage: { [SESSION_KEY]: earlier.storage.get(SESSION_KEY)! }, status: earlier.engine.read() });
  }
  const cases: {
    name: string;
    status: Partial<PlayerStatus>;
    events?: EventSpec[];
    current: string;
    paused: boolean;
    position: number;
    plays: unknown[];
    toggle: string;
  }[] = [
    {
      name: "playing on: the song keeps playing",
      status: { positionSecs: 62 },
      current: "b",
      paused: false,
      position: 62,
      plays: [],
      toggle: "playerPause",
    },
    {
      name: "paused: it stays paused where it is",
      status: { positionSecs: 62, paused: true },
      current: "b",
      paused: true,
      position: 62,
      plays: [],
      toggle: "playerResume",
    },
    {
      name: "moved on by itself since the save",
      status: { positionSecs: 3 },
      events: [advance("b", "c")],
      current: "c",
      paused: false,
      position: 3,
      plays: [],
      toggle: "playerPause",
    },
    {
      name: "moved on, the journal since the save no longer kept: the song the engine holds",
      status: { positionSecs: 3 },
      events: [advance("b", "c"), ...Array.from({ length: 70 }, () => outputBack())],
      current: "c",
      paused: false,
      position: 3,
      plays: [],
      toggle: "playerPause",
    },
    {
      name: "playing a song the saved queue does not hold: loaded paused",
      status: { positionSecs: 7 },
      events: [played("x")],
      current: "b",
      paused: true,
      position: 50,
      plays: [["playerPlay", "b", false, 50]],
      toggle: "playerResume",
    },
    {
      name: "idle: loaded paused",
      status: { songId: "", active: false, paused: true },
      current: "b",
      paused: true,
      position: 50,
      plays: [["playerPlay", "b", false, 50]],
      toggle: "playerResume",
    },
  ];
  it.each(cases)("$name", async (c) => {
    const t = newPage(await earlierPage(), c.status, c.events ?? []);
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
    await t.poll();
    expect([t.c.current()?.id, t.c.paused()]).toEqual([c.current, c.paused]);
    t.clear();
    await t.c.togglePause();
    expect(t.calls[0]).toEqual([c.toggle]);
  });

  const ends: { name: string; saved: number; events: EventSpec[]; scrobbles: unknown[] }[] = [
    {
      name: "moved on to the last song, which ended",
      saved: 1,
      events: [advance("b", "c"), end("c")],
      scrobbles: [
        ["ndScrobble", "b", true],
        ["ndScrobble", "c", false],
      ],
    },
    { name: "the saved song, the last, played to its end", saved: 2, events: [end("c")], scrobbles: [] },
  ];
  it.each(ends)("played on to the end of the queue since the save: finished at the song reached: $name", async (c) => {
    const t = newPage(await earlierPage(c.saved), {}, c.events);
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
    await t.poll({ positionSecs: 60 });
    t.c.saveSession();
    const u = newPage(t, { positionSecs: 61 }, []);
    await u.c.restoreSession();
    await u.poll({ positionSecs: 70 });
    expect(u.named("ndScrobble")).toEqual([]);
  });
});
