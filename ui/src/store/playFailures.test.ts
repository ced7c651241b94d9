import { describe, expect, it } from "vitest";

import type { PlayerStatus, PlayFailureKind, RepeatMode } from "../api/types";
import {
  advance,
  end,
  type EventSpec,
  failed,
  flush,
  type Harness,
  playing,
  setup,
  song,
  songs,
} from "../test-controller";
import { SESSION_KEY } from "./session";
import {
  cantPlayMessage,
  failuresStop,
  FIRST_RETRY_MS,
  indexAfterFailure,
  pastRefused,
  RETRY_EVERY_MS,
  RETRY_FOR_MS,
  retryDue,
  stoppedMessage,
  unreachableLine,
  unreachableMessage,
} from "./playFailures";

describe("which song follows a failure", () => {
  const list = [..."abcd"].map((id) => ({ id }));
  const past: { name: string; index: number; next: number; refused: string[]; inRow: number; at: number | null }[] = [
    { name: "nothing refused", index: 0, next: 1, refused: [], inRow: 0, at: 1 },
    { name: "the next song refused", index: 0, next: 1, refused: ["b"], inRow: 1, at: 2 },
    { name: "two refused in a row", index: 0, next: 1, refused: ["b", "c"], inRow: 2, at: 3 },
    { name: "the rest of the queue refused", index: 1, next: 2, refused: ["c", "d"], inRow: 2, at: -1 },
    { name: "a run as long as the queue stops it", index: 0, next: 1, refused: ["b", "c", "d"], inRow: 4, at: null },
    { name: "a song refused elsewhere in the queue", index: 0, next: 1, refused: ["d"], inRow: 1, at: 1 },
  ];
  it.each(past)("an end goes on past the songs refused meanwhile: $name", (c) =>
    expect(pastRefused(list, c.index, c.next, new Set(c.refused), c.inRow, "off")).toBe(c.at),
  );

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
  // With a playing: the page starts b itself (start), or the engine tells,
  // status by status, what became of the next song b.
  const cases: {
    name: string;
    start?: number;
    steps: EventSpec[][];
    notices: string[];
    plays: string[];
    current: string;
  }[] = [
    {
      name: "undecodable, by Play: goes on to the next song",
      start: 1,
      steps: [[failed("b", "decode", bad)]],
      notices: [cantPlayMessage("Tb", bad)],
      plays: ["c"],
      current: "c",
    },
    {
      name: "undecodable, appended or cross-faded: the end of the current song goes past it",
      steps: [[failed("b", "decode", bad)], [], [end("a")]],
      notices: [cantPlayMessage("Tb", bad)],
      plays: ["c"],
      current: "c",
    },
    {
      name: "undecodable, appended, failing once the current song is over",
      steps: [[failed("b", "decode", bad), end("a", true)]],
      notices: [cantPlayMessage("Tb", bad)],
      plays: ["c"],
      current: "c",
    },
    {
      name: "cut mid-way, by Play",
      start: 1,
      steps: [[], [failed("b", "decode", cut)]],
      notices: [cantPlayMessage("Tb", cut)],
      plays: ["c"],
      current: "c",
    },
    {
      name: "cut mid-way, after an advance to it",
      steps: [[advance("a", "b")], [failed("b", "decode", cut)]],
      notices: [cantPlayMessage("Tb", cut)],
      plays: ["c"],
      current: "c",
    },
    {
      name: "the current song cut while the next one takes over: nothing more to do",
      steps: [[failed("a", "decode", cut), advance("a", "b")], [end("b")]],
      notices: [cantPlayMessage("Ta", cut)],
      plays: ["c"],
      current: "c",
    },
  ];
  it.each(cases)("$name", async (c) => {
    const t = await playing(songs("a", "b", "c"), 0);
    if (c.start !== undefined) await t.c.playIndex(c.start);
    t.clear();
    for (const step of c.steps) await t.poll({}, ...step);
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
    });
    // The songs that fail never reach the output.
    t.engine.slow(true);
    await t.poll();
    await t.c.playList(songs("a", "b"), c.start);
    await flush();
    const done = new Set<string>();
    for (let n = 0; n < 5; n++) {
      const last = String(t.named("playerPlay").at(-1)?.[1]);
      if (!c.failing.includes(last) || done.has(last)) break;
      done.add(last);
      await t.poll({}, failed(last, "decode", bad));
      await flush();
    }
    expect(t.named("playerPlay").map((call) => call[1])).toEqual(c.plays);
    expect(t.notices).toHaveLength(c.failing.length);
    expect(t.c.paused()).toBe(c.stopped);
  });

  it("an advance past a next song that could not be played lands on the one after it", async () => {
    const t = await playing(songs("a", "b", "c", "d"), 0);
    await t.poll({}, failed("b", "decode", bad));
    t.clear();
    const sent = await t.poll({}, advance("a", "c"));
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
    await t.poll({}, advance("c", "d"));
    expect(t.c.current()?.id).toBe("d");
  });
});

describe("a song that cannot be fetched", () => {
  const gone = "server error: 502 Bad Gateway";
  const line = unreachableLine(gone);
  const away = (id: string) => failed(id, "fetch", gone);
  const start = async (at = 0) => {
    const t = await playing(songs("a", "b", "c"), at);
    t.clear();
    return t;
  };

  // With a playing: how the failure reaches the page, and where it then stands.
  const cases: {
    name: string;
    start?: number;
    steps: [Partial<PlayerStatus>, ...EventSpec[]][];
    plays: string[];
    stands: [string, number];
  }[] = [
    { name: "chosen by Play", start: 1, steps: [[{}, away("b")]], plays: ["b"], stands: ["b", 0] },
    {
      name: "cut mid-song",
      steps: [[{ positionSecs: 95 }], [{ positionSecs: 0 }, away("a")]],
      plays: [],
      stands: ["a", 95],
    },
    {
      name: "the next song, once the current one is over: tried at once",
      steps: [
        [{}, away("b"), end("a", true)],
        [{}, away("b")],
      ],
      plays: ["b"],
      stands: ["b", 0],
    },
    {
      name: "the next song, while the current one plays on to its end",
      steps: [
        [{}, away("b")],
        [{}, away("b")],
        [{}, end("a")],
        [{}, away("b")],
      ],
      plays: ["b"],
      stands: ["b", 0],
    },
  ];
  it.each(cases)("$name: the page stands at the song, paused, and says so once", async (c) => {
    const t = await start();
    t.engine.slow(true);
    if (c.start !== undefined) await t.c.playIndex(c.start);
    for (const [change, ...events] of c.steps) await t.poll(change, ...events);
    expect(t.named("playerPlay").map((call) => call[1])).toEqual(c.plays);
    expect([t.c.current()?.id, t.c.position(), t.c.paused()]).toEqual([...c.stands, true]);
    expect(t.notices).toEqual([unreachableMessage(`T${c.stands[0]}`, gone)]);
    expect(t.c.unheard()).toBe(line);
    expect(t.named("mediaUpdate").at(-1)?.[1]).toMatchObject({ title: `T${c.stands[0]}`, playing: false });
  });

  it("is tried again after 2 s, then every 10 s, and plays from where it stood once its sound starts", async () => {
    const t = await start();
    await t.poll({ positionSecs: 95 });
    t.engine.slow(true);
    await t.poll({}, away("a"));
    const tries: number[] = [];
    const shown = new Set<string>();
    // The server is away for the first 30 s.
    for (let ms = 0; ms <= 45_000; ms += 250) {
      const before = t.named("playerPlay").length;
      if (ms >= 30_000) t.engine.slow(false);
      await t.poll();
      if (t.named("playerPlay").length > before) {
        tries.push(ms);
        if (ms < 30_000) await t.poll({}, away("a"));
        else break;
      }
      shown.add(`${t.c.current()?.id} ${t.c.position()} ${t.c.paused() ? "paused" : "playing"}`);
      t.advanceClock(250);
    }
    expect(tries).toEqual([2_000, 12_000, 22_000, 32_000]);
    expect(t.named("playerPlay").at(-1)).toEqual(["playerPlay", "a", false, 95]);
    expect(t.notices).toHaveLength(1);
    // The bar stood at the song, paused where it stood, also while it was tried.
    expect([...shown]).toEqual(["a 95 paused"]);
    // Its sound started: playing, not yet heard; then heard.
    await t.poll();
    expect([t.c.paused(), t.c.unheard()]).toEqual([false, line]);
    await t.poll({ positionSecs: 95.25 });
    expect([t.c.paused(), t.c.unheard()]).toEqual([false, null]);
    expect(t.named("mediaUpdate").at(-1)?.[1]).toMatchObject({ title: "Ta", playing: true });
    t.advanceClock(60_000);
    await t.poll({ positionSecs: 95.5 });
    expect([t.c.unheard(), t.named("playerPlay").length]).toEqual([null, 4]);
  });

  it("waits for Play after ten minutes; Play tries at once and again by itself", async () => {
    const t = await start();
    t.engine.slow(true);
    await t.poll({}, away("a"));
    const triesIn = async (ms: number) => {
      const before = t.named("playerPlay").length;
      for (let passed = 0; passed < ms; passed += 1000) {
        t.advanceClock(1000);
        const sent = t.named("playerPlay").length;
        await t.poll();
        if (t.named("playerPlay").length > sent) await t.poll({}, away("a"));
      }
      return t.named("playerPlay").length - before;
    };
    const first = await triesIn(RETRY_FOR_MS + 60_000);
    expect(await triesIn(30 * 60_000)).toBe(0);
    // The line and one notice say that the tries stopped, and that Play tries again.
    expect([t.c.unheard(), t.notices]).toEqual([
      unreachableLine(gone, "stopped"),
      [unreachableMessage("Ta", gone), stoppedMessage("Ta")],
    ]);
    await t.c.togglePause();
    expect(t.named("playerPlay").at(-1)).toEqual(["playerPlay", "a", false, 0]);
    await t.poll({}, away("a"));
    expect(await triesIn(20_000)).toBe(2);
    expect([first, t.notices.length, t.c.paused(), t.c.unheard()]).toEqual([61, 2, true, line]);
  });

  it("a restored song that cannot be fetched is not started by itself; Play tries it from where it stood", async () => {
    const stored = JSON.stringify({
      songs: songs("a", "b"),
      index: 0,
      position: 42,
      server: "http://s",
      username: "u",
    });
    const t = setup({ storage: { [SESSION_KEY]: stored } });
    t.engine.slow(true);
    await t.poll();
    await t.c.restoreSession();
    await flush();
    await t.poll({}, away("a"));
    for (let k = 0; k < 20; k++) {
      t.advanceClock(1000);
      await t.poll();
    }
    expect(t.named("playerPlay")).toEqual([["playerPlay", "a", false, 42]]);
    expect([t.c.current()?.id, t.c.position(), t.c.paused(), t.c.unheard()]).toEqual([
      "a",
      42,
      true,
      unreachableLine(gone, "waiting"),
    ]);
    await t.c.togglePause();
    expect(t.named("playerPlay").at(-1)).toEqual(["playerPlay", "a", false, 42]);
    expect(t.named("playerPlay")).toHaveLength(2);
    expect(t.notices).toEqual([
      "Can't reach the server for Ta: server error: 502 Bad Gateway. Press Play to try again.",
    ]);
  });

  it("stops being tried once the listener chooses another song, which is tried from its start", async () => {
    const t = await start();
    await t.poll({ positionSecs: 95 });
    t.engine.slow(true);
    await t.poll({}, away("a"));
    await t.c.playIndex(2);
    await t.poll({}, away("c"));
    t.clear();
    // 15 s
    for (let k = 0; k < 60; k++) {
      t.advanceClock(250);
      const sent = t.named("playerPlay").length;
      await t.poll();
      if (t.named("playerPlay").length > sent) await t.poll({}, away("c"));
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
    t.engine.slow(true);
    await t.poll({}, away("a"));
    for (const wait of [FIRST_RETRY_MS, RETRY_EVERY_MS]) {
      t.advanceClock(wait);
      await t.poll();
      await t.poll({}, away("a"));
    }
    t.advanceClock(RETRY_EVERY_MS);
    await t.poll();
    await t.poll({}, failed("a", "decode", "bad data"));
    expect(t.named("playerPlay").map((call) => call[1])).toEqual(["a", "a", "a", "b"]);
    expect([t.c.current()?.id, t.c.paused()]).toEqual(["b", false]);
  });
});

it("radio: a run of songs that cannot be played stops after ten", async () => {
  const similar = Array.from({ length: 20 }, (_, k) => song(`s${k}`));
  const t = setup({ settings: { radio: true }, similar });
  t.engine.slow(true);
  await t.poll();
  await t.c.playList(songs("a", "b"), 1);
  await flush();
  for (let n = 1; n <= 30; n++) {
    const sent = t.named("playerPlay").length;
    await t.poll({}, failed(String(t.named("playerPlay").at(-1)?.[1]), "decode", "bad data"));
    await flush();
    if (t.named("playerPlay").length === sent) break;
  }
  expect([t.named("playerPlay").length, t.notices.length, t.c.paused()]).toEqual([10, 10, true]);
});

// a of a, b, c plays; b fails, chosen by Play or as the next song at a's
// end. Then 30 s pass, each try failing alike, and the listener may press Play.
describe("the kind of a failure decides what follows", () => {
  const rows: {
    name: string;
    kind: PlayFailureKind;
    reason: string;
    how: "chosen" | "next";
    press?: boolean;
    notices: string[];
    plays: string[];
    bar: [string | undefined, boolean];
    line: string | null;
  }[] = [
    {
      name: "the decoder refused it: named, and the queue goes on",
      kind: "decode",
      reason: "bad data",
      how: "chosen",
      notices: ["Can't play Tb: bad data"],
      plays: ["b", "c"],
      bar: ["Tc", false],
      line: null,
    },
    {
      name: "the server refused it: named, and the queue goes on",
      kind: "refused",
      reason: "song not found",
      how: "chosen",
      notices: ["The server refused Tb: song not found"],
      plays: ["b", "c"],
      bar: ["Tc", false],
      line: null,
    },
    {
      name: "the server refused the next song: the end of a goes past it",
      kind: "refused",
      reason: "song not found",
      how: "next",
      notices: ["The server refused Tb: song not found"],
      plays: ["c"],
      bar: ["Tc", false],
      line: null,
    },
    {
      name: "the server turned the sign-in down: the page stands at it and does not try by itself",
      kind: "auth",
      reason: "the server turned down the sign-in (401 Unauthorized)",
      how: "chosen",
      notices: [
        "The server won't let Tb be played: the server turned down the sign-in (401 Unauthorized). Press Play to try again.",
      ],
      plays: ["b"],
      bar: ["Tb", true],
      line: "The server turned down the sign-in (401 Unauthorized) — press Play",
    },
    {
      name: "the sign-in turned down, then Play: one try, and none by itself after it",
      kind: "auth",
      reason: "the server turned down the sign-in (403 Forbidden)",
      how: "chosen",
      press: true,
      notices: [
        "The server won't let Tb be played: the server turned down the sign-in (403 Forbidden). Press Play to try again.",
      ],
      plays: ["b", "b"],
      bar: ["Tb", true],
      line: "The server turned down the sign-in (403 Forbidden) — press Play",
    },
    {
      name: "no answer: the page stands at it and tries after 2 s, then every 10 s",
      kind: "fetch",
      reason: "no answer from the server",
      how: "chosen",
      notices: ["Can't reach the server for Tb: no answer from the server. Trying again…"],
      plays: ["b", "b", "b", "b"],
      bar: ["Tb", true],
      line: "Can't reach the server — trying again · no answer from the server",
    },
  ];
  it.each(rows)("$name", async (c) => {
    const t = await playing(songs("a", "b", "c"), 0);
    t.engine.slow(true);
    const fails = () => failed("b", c.kind, c.reason);
    if (c.how === "chosen") {
      await t.c.playIndex(1);
      await t.poll({}, fails());
    } else {
      await t.poll({}, fails());
      await t.poll({}, end("a"));
    }
    const wait = async (seconds: number) => {
      for (let passed = 0; passed < seconds; passed++) {
        t.advanceClock(1000);
        const sent = t.named("playerPlay").length;
        await t.poll();
        if (t.named("playerPlay").length > sent && t.engine.status.songId === "b") await t.poll({}, fails());
      }
    };
    await wait(30);
    if (c.press) {
      await t.c.togglePause();
      await t.poll({}, fails());
      await wait(30);
    }
    expect(t.notices).toEqual(c.notices);
    expect(t.named("playerPlay").map((call) => call[1])).toEqual(c.plays);
    expect([t.c.current()?.title, t.c.paused()]).toEqual(c.bar);
    expect(t.c.unheard()).toBe(c.line);
  });
});

// a at 95 s cannot be fetched: the line says what goes on and what the
// listener can do, the reason in plain words; the client's own text only in
// the tooltip.
describe("the line while the server cannot be reached", () => {
  const reason = "the connection was lost";
  const detail = "error sending request for url (http://s/rest/stream?id=a): connection reset";
  const rows: {
    name: string;
    detail: string;
    then: (t: Harness) => Promise<unknown>;
    line: string;
    tip: string;
  }[] = [
    {
      name: "while it tries",
      detail,
      then: async () => {},
      line: "Can't reach the server — trying again · the connection was lost",
      tip: detail,
    },
    {
      name: "after a Pause from the media controls, which stops the tries",
      detail,
      then: async (t) => t.c.pause(),
      line: "Can't reach the server — press Play · the connection was lost",
      tip: detail,
    },
    {
      name: "after a Pause and Play, which try again",
      detail,
      then: async (t) => (t.c.pause(), await t.c.togglePause()),
      line: "Can't reach the server — trying again · the connection was lost",
      tip: detail,
    },
    {
      name: "without the client's own text",
      detail: "",
      then: async () => {},
      line: "Can't reach the server — trying again · the connection was lost",
      tip: "Can't reach the server — trying again · the connection was lost",
    },
  ];
  it.each(rows)("$name", async (c) => {
    const t = await playing(songs("a", "b"), 0);
    await t.poll({ positionSecs: 95 });
    t.engine.slow(true);
    await t.poll({}, failed("a", "fetch", reason, c.detail));
    await c.then(t);
    await flush();
    expect(t.c.unheard()).toBe(c.line);
    expect(t.c.unheardDetail()).toBe(c.tip);
  });
});
