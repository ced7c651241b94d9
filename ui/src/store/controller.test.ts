import { describe, expect, it } from "vitest";

import type { RepeatMode, Song } from "../api/types";
import { cantPlayMessage } from "./playFailures";
import { readRepeat, readVolume } from "./controller";
import { RADIO_FAILED_MESSAGE } from "./queueEnd";
import { SESSION_KEY } from "./session";
import { advance, end, failed, flush, outputFailed, playing, setup, song, songs } from "../test-controller";

describe("stored volume and repeat", () => {
  const volumes: [string | null, number][] = [
    [null, 1],
    ["0", 0],
    ["0.35", 0.35],
    ["-2", 0],
    ["7", 1],
    ["abc", 1],
    ["0.5x", 0.5],
    ["", 1],
  ];
  it.each(volumes)("volume %j gives %d", (text, value) => expect(readVolume(text)).toBe(value));
  const repeats: [string | null, RepeatMode][] = [
    [null, "off"],
    ["", "off"],
    ["all", "all"],
    ["one", "one"],
    ["banana", "off"],
  ];
  it.each(repeats)("repeat %j gives %s", (text, mode) => expect(readRepeat(text)).toBe(mode));

  it("setVolume clamps, stores the shortest decimal text and tells the engine", async () => {
    const t = setup();
    for (const [given, stored] of [
      [1.5, "1"],
      [0, "0"],
      [0.25, "0.25"],
      [-1, "0"],
    ] as const) {
      await t.c.setVolume(given);
      expect(t.storage.get("lumisong.volume")).toBe(stored);
      expect(t.c.volume()).toBe(Number(stored));
    }
    expect(t.named("playerSetVolume").map((call) => call[1])).toEqual([1, 0, 0.25, 0]);
  });

  it("cycleRepeat goes off, all, one, off, stores each and resends the upcoming list", async () => {
    const t = await playing(songs("a", "b"), 0);
    const modes = [];
    for (let n = 0; n < 3; n++) {
      t.c.cycleRepeat();
      modes.push([t.c.repeat(), t.storage.get("lumisong.repeat")]);
    }
    expect(modes).toEqual([
      ["all", "all"],
      ["one", "one"],
      ["off", "off"],
    ]);
    expect(t.named("playerSetUpcoming")).toHaveLength(3);
  });
});

describe("upcoming list", () => {
  it("a start sends the list after the started song, with the crossfade setting", async () => {
    const t = setup({ storage: { "lumisong.repeat": "all" } });
    await t.c.playList(songs("a", "b", "c"), 1);
    await flush();
    const [, sent, fade] = t.named("playerSetUpcoming").at(-1)!;
    expect([(sent as string[]).slice(0, 4), (sent as string[]).length, fade]).toEqual([["c", "a", "b", "c"], 50, true]);
    expect([t.c.nextAutoIndex(), t.c.nextManualIndex(), t.c.hasNext()]).toEqual([2, 2, true]);
  });

  it("the fade flag is the crossfade setting at the moment of sending", async () => {
    const t = await playing(songs("a", "b"), 0);
    t.settings.crossfade = false;
    t.c.sendUpcoming(0);
    expect(t.named("playerSetUpcoming").at(-1)).toEqual(["playerSetUpcoming", ["b"], false]);
  });
});

describe("starting a song", () => {
  it("playList replaces the queue, opens the panel, starts, announces and publishes", async () => {
    const t = setup();
    const list = [
      song("a"),
      song("b", { coverArt: "al-b", starred: "2025-01-01T00:00:00Z", artist: null, album: null }),
    ];
    await t.c.playList(list, 1);
    await flush();
    expect(t.queueOpen()).toBe(true);
    // Loading until the engine tells that its sound started.
    expect([t.c.index(), t.c.paused(), t.c.position(), t.c.starred(), t.c.loading()]).toEqual([
      1,
      false,
      0,
      true,
      true,
    ]);
    const record = {
      ...{ title: "Tb", artist: "", album: "", artUrl: "https://cover/al-b", durationSecs: 200, positionSecs: 0 },
    };
    // Taken, it is told paused at its start; the server hears of it once its sound starts.
    expect(t.calls).toEqual([
      ["playerPlay", "b", false],
      ["ndCoverUrl", "al-b", 512],
      ["playerSetUpcoming", [], true],
      ["mediaUpdate", { ...record, playing: false }],
    ]);
    expect(await t.poll()).toEqual([
      ["ndScrobble", "b", false],
      ["ndCoverUrl", "al-b", 512],
      ["mediaUpdate", { ...record, playing: true }],
    ]);
  });

  it("presence follows the setting; a song without cover asks for no URL", async () => {
    const t = setup({ settings: { discordPresence: true } });
    await t.c.playList([song("a", { duration: null })], 0);
    await flush();
    await t.poll();
    expect(t.named("ndCoverUrl")).toEqual([]);
    const record = { title: "Ta", artist: "Aa", album: "La", artUrl: null, durationSecs: 0, positionSecs: 0 };
    expect(t.named("presenceUpdate")).toEqual([
      ["presenceUpdate", { ...record, paused: true }],
      ["presenceUpdate", { ...record, paused: false }],
    ]);
  });

  it("of two quick starts the second decides, whichever answer comes first", async () => {
    for (const order of [
      [0, 1],
      [1, 0],
    ]) {
      const t = setup();
      t.holdPlays(true);
      const start = t.c.playList(songs("a", "b", "c"), 0);
      const first = t.c.playIndex(1);
      const second = t.c.playIndex(2);
      expect(t.c.loading()).toBe(true);
      // The engine takes the Plays in the order sent; the answers come in either order.
      for (const play of t.pendingPlays) play.take();
      t.pendingPlays[order[0] + 1].answer();
      await flush();
      t.pendingPlays[order[1] + 1].answer();
      await Promise.all([first, second]);
      t.pendingPlays[0].answer();
      await start;
      await t.poll();
      expect([t.c.index(), t.c.loading()]).toEqual([2, false]);
      expect(t.named("ndScrobble")).toEqual([["ndScrobble", "c", false]]);
    }
  });

  it("loading ends with the newest start's answer, not an older one's", async () => {
    const t = setup();
    t.holdPlays(true);
    void t.c.playList(songs("a", "b"), 0);
    void t.c.playIndex(1);
    t.pendingPlays[0].resolve();
    await flush();
    expect(t.c.loading()).toBe(true);
    t.pendingPlays[1].reject("audio: x");
    await flush();
    expect(t.c.loading()).toBe(false);
  });

  it("a failed start of a new list puts the previous queue and index back", async () => {
    const t = await playing(songs("a", "b", "c"), 1, { failPlay: (id) => id === "x" });
    const before = t.c.queue();
    await t.c.playList(songs("x", "y"), 0);
    await flush();
    expect(t.c.queue()).toBe(before);
    expect([t.c.index(), t.c.current()?.id, t.c.paused(), t.c.loading()]).toEqual([1, "b", false, false]);
    expect(t.calls).toEqual([["playerPlay", "x", false]]);
    // Nothing wrong is scrobbled at the threshold: the engine still plays b.
    expect(await t.poll({ positionSecs: 150 })).toEqual([["ndScrobble", "b", true]]);
  });

  // a plays; b's start waits for its first bytes while the listener presses.
  const presses: {
    name: string;
    from: "playing" | "paused";
    press: ("toggle" | "pause")[];
    outcome: "taken" | "fails";
    paused: boolean;
    sent: string[];
  }[] = [
    {
      name: "Pause: b starts paused",
      from: "playing",
      press: ["toggle"],
      outcome: "taken",
      paused: true,
      sent: ["playerPlay", "playerPause"],
    },
    {
      name: "Pause then Play: b plays",
      from: "playing",
      press: ["toggle", "toggle"],
      outcome: "taken",
      paused: false,
      sent: ["playerPlay"],
    },
    {
      name: "Play twice from paused: one start, b plays",
      from: "paused",
      press: ["toggle"],
      outcome: "taken",
      paused: false,
      sent: ["playerPlay"],
    },
    {
      name: "the media controls' Pause on a start from paused",
      from: "paused",
      press: ["pause"],
      outcome: "taken",
      paused: true,
      sent: ["playerPlay", "playerPause"],
    },
    {
      name: "Pause and the start fails: a is paused",
      from: "playing",
      press: ["toggle"],
      outcome: "fails",
      paused: true,
      sent: ["playerPlay", "playerPause"],
    },
    {
      name: "Pause from paused and the start fails: a stays paused",
      from: "paused",
      press: ["pause"],
      outcome: "fails",
      paused: true,
      sent: ["playerPlay"],
    },
  ];
  it.each(presses)("a press while a start loads is kept for it: $name", async (c) => {
    const t = await playing(songs("a", "b"), 0);
    if (c.from === "paused") await t.c.togglePause();
    t.holdPlays(true);
    t.clear();
    void t.c.playIndex(1);
    for (const press of c.press) void t.c[press === "toggle" ? "togglePause" : "pause"]();
    await flush();
    expect(t.calls.map((call) => call[0])).toEqual(["playerPlay"]);
    if (c.outcome === "taken") t.pendingPlays[0].resolve();
    else t.pendingPlays[0].reject("network error: x");
    await flush();
    const sent = t.calls
      .map((call) => call[0])
      .filter((name) => name.startsWith("player") && name !== "playerSetUpcoming");
    expect(sent).toEqual(c.sent);
    await t.poll();
    expect([t.c.current()?.id, t.c.paused(), t.c.position(), t.c.loading()]).toEqual([
      c.outcome === "taken" ? "b" : "a",
      c.paused,
      0,
      false,
    ]);
    if (c.sent.includes("playerPause"))
      expect(t.named("mediaUpdate").at(-1)?.[1]).toMatchObject({
        title: c.outcome === "taken" ? "Tb" : "Ta",
        playing: false,
      });
  });

  it("a failed start within the queue changes nothing else", async () => {
    const t = await playing(songs("a", "b"), 0, { failPlay: (id) => id === "b" });
    await t.c.playIndex(1);
    expect([t.c.index(), t.c.paused()]).toEqual([0, false]);
    expect(t.calls).toEqual([["playerPlay", "b", false]]);
  });
});

describe("manual moves", () => {
  const cases: { name: string; index: number; position: number; plays: string | null; seeks: number[] }[] = [
    { name: "exactly 3 s plays the previous song", index: 1, position: 3, plays: "a", seeks: [] },
    { name: "3.1 s restarts the song", index: 1, position: 3.1, plays: null, seeks: [0] },
    { name: "at the first song within 3 s nothing", index: 0, position: 2, plays: null, seeks: [] },
  ];
  it.each(cases)("previous: $name", async (c) => {
    const t = await playing(songs("a", "b"), c.index);
    await t.poll({ positionSecs: c.position });
    t.clear();
    expect(t.c.hasPrev()).toBe(c.index > 0 || c.position > 3);
    t.c.previous();
    await flush();
    expect(t.named("playerPlay").map((call) => call[1])).toEqual(c.plays === null ? [] : [c.plays]);
    expect(t.named("playerSeek").map((call) => call[1])).toEqual(c.seeks);
  });

  it("next at the last song with repeat off does nothing; with one it wraps", async () => {
    const t = await playing(songs("a", "b"), 1);
    t.c.next();
    await flush();
    expect(t.calls).toEqual([]);
    t.c.cycleRepeat();
    t.c.cycleRepeat();
    t.clear();
    t.c.next();
    await flush();
    expect(t.c.index()).toBe(0);
  });

  it("pause and resume publish; a refused command changes nothing", async () => {
    const t = await playing(songs("a"), 0);
    await t.c.togglePause();
    await flush();
    expect(t.c.paused()).toBe(true);
    expect(t.named("mediaUpdate").at(-1)?.[1]).toMatchObject({ playing: false });
    const refusing = await playing(songs("a"), 0, { refuse: ["playerPause"] });
    await refusing.c.togglePause();
    await flush();
    expect(refusing.c.paused()).toBe(false);
    expect(refusing.named("mediaUpdate")).toEqual([]);
  });

  it("the media controls' Pause pauses a playing song and leaves a paused one", async () => {
    const t = await playing(songs("a"), 0);
    t.c.pause();
    await flush();
    t.c.pause();
    await flush();
    expect([t.named("playerPause"), t.c.paused()]).toEqual([[["playerPause"]], true]);
  });

  it("seek sets the position at once, then publishes at it", async () => {
    const t = await playing(songs("a"), 0);
    const pending = t.c.seek(42);
    expect(t.c.position()).toBe(42);
    await pending;
    await flush();
    expect(t.calls.map((call) => call[0])).toEqual(["playerSeek", "mediaUpdate"]);
    expect(t.named("mediaUpdate")[0][1]).toMatchObject({ positionSecs: 42, playing: true });
  });
});

describe("queue operations", () => {
  it("reorder moves a row and keeps the current song current", async () => {
    const t = await playing(songs("a", "b", "c", "d"), 1);
    t.c.reorder(3, 0);
    expect([
      t.c
        .queue()
        .map((s) => s.id)
        .join(""),
      t.c.index(),
      t.c.current()?.id,
    ]).toEqual(["dabc", 2, "b"]);
    expect(t.named("playerSetUpcoming").at(-1)?.[1]).toEqual(["c"]);
  });

  it("play next inserts after the current song, add to queue appends", async () => {
    const t = await playing(songs("a", "b", "c"), 0);
    t.c.queueNext(songs("x", "y"));
    t.c.queueLast(songs("z"));
    expect(
      t.c
        .queue()
        .map((s) => s.id)
        .join(""),
    ).toBe("axybcz");
    expect(t.named("playerSetUpcoming").at(-1)?.[1]).toEqual(["x", "y", "b", "c", "z"]);
  });

  it("with an empty queue both start the list", async () => {
    for (const op of ["queueNext", "queueLast"] as const) {
      const t = setup();
      t.c[op](songs("x", "y"));
      await flush();
      expect([t.c.index(), t.named("playerPlay")[0][1], t.queueOpen()]).toEqual([0, "x", true]);
    }
  });
});

describe("status poll", () => {
  it("does nothing while signed out", async () => {
    const t = setup({ signedIn: false });
    await t.c.tick();
    expect(t.calls).toEqual([]);
  });

  it("the first status sets the base: events from before it are never acted on", async () => {
    const t = setup();
    t.happen(advance("p", "a"), advance("a", "b"), end("b"));
    await t.c.playList(songs("a", "b"), 0);
    await flush();
    t.clear();
    // Only the start's own sound is told of.
    expect((await t.poll()).map((call) => call[0])).toEqual(["ndScrobble", "mediaUpdate"]);
    expect(t.c.index()).toBe(0);
  });

  const thresholds: { name: string; duration: number | null; at: number; submitted: boolean }[] = [
    { name: "300 s song at 149 s", duration: 300, at: 149, submitted: false },
    { name: "300 s song at 150 s", duration: 300, at: 150, submitted: true },
    { name: "600 s song at 239 s", duration: 600, at: 239, submitted: false },
    { name: "600 s song at 240 s", duration: 600, at: 240, submitted: true },
    { name: "unknown duration", duration: null, at: 9999, submitted: false },
  ];
  it.each(thresholds)("played threshold: $name", async (c) => {
    const t = await playing([song("a", { duration: c.duration })], 0);
    expect(await t.poll({ positionSecs: c.at })).toEqual(c.submitted ? [["ndScrobble", "a", true]] : []);
    expect(t.c.position()).toBe(c.at);
  });

  it("no submission while the engine is not active", async () => {
    const t = await playing([song("a", { duration: 300 })], 0);
    expect(await t.poll({ positionSecs: 200, active: false })).toEqual([]);
  });

  it("repeat one over three plays submits once; A, B, A submits A twice", async () => {
    const t = await playing([song("a", { duration: 200 })], 0, { storage: { "lumisong.repeat": "one" } });
    for (let play = 1; play <= 3; play++) {
      await t.poll({ positionSecs: 100 });
      await t.poll({ positionSecs: 199 });
      await t.poll({}, advance("a", "a"));
    }
    expect(t.named("ndScrobble").filter((call) => call[2] === true)).toEqual([["ndScrobble", "a", true]]);

    const u = await playing(songs("a", "b"), 0);
    await u.poll({ positionSecs: 100 });
    await u.c.playIndex(1);
    await u.poll({ positionSecs: 100 });
    await u.c.playIndex(0);
    await u.poll({ positionSecs: 100 });
    expect(
      u
        .named("ndScrobble")
        .filter((call) => call[2] === true)
        .map((call) => call[1]),
    ).toEqual(["a", "b", "a"]);
  });

  it("an advance of 2 applies two steps with their scrobbles and publications", async () => {
    const t = await playing(songs("a", "b", "c", "d"), 0);
    const sent = await t.poll({}, advance("a", "b"), advance("b", "c"));
    expect(t.c.index()).toBe(2);
    expect(sent.filter((call) => call[0] === "ndScrobble")).toEqual([
      ["ndScrobble", "a", true],
      ["ndScrobble", "b", false],
      ["ndScrobble", "b", true],
      ["ndScrobble", "c", false],
    ]);
    expect(
      sent.filter((call) => call[0] === "mediaUpdate").map((call) => (call[1] as { title: string }).title),
    ).toEqual(["Tc"]);
    expect(t.c.paused()).toBe(false);
  });

  it("an advance to a song the queue does not hold is not followed", async () => {
    const t = await playing(songs("a", "b"), 0);
    await t.poll({}, advance("a", "b"), advance("b", "x"));
    expect([t.c.index(), t.c.paused()]).toEqual([1, false]);
  });

  const ends: { repeat: RepeatMode; index: number; plays: string[] }[] = [
    { repeat: "off", index: 0, plays: ["b"] },
    { repeat: "off", index: 1, plays: [] },
    { repeat: "all", index: 1, plays: ["a"] },
    { repeat: "one", index: 1, plays: ["b"] },
  ];
  it.each(ends)("an end with repeat $repeat at $index plays $plays", async (c) => {
    const t = await playing(songs("a", "b"), c.index, { storage: { "lumisong.repeat": c.repeat } });
    await t.poll({}, end(c.index === 0 ? "a" : "b"));
    expect(t.named("playerPlay").map((call) => call[1])).toEqual(c.plays);
  });

  it("an end with nothing to follow shows Play, which starts the last song again", async () => {
    const t = await playing(songs("a", "b"), 1);
    expect(t.c.paused()).toBe(false);
    await t.poll({}, end("b"));
    expect(t.c.paused()).toBe(true);
    await t.c.togglePause();
    expect(t.named("playerPlay").map((call) => call[1])).toEqual(["b"]);
    expect(t.named("playerResume")).toEqual([]);
    expect(t.c.paused()).toBe(false);
  });

  it("an end while a start is pending is not acted on", async () => {
    const t = await playing(songs("a", "b", "c"), 0);
    t.holdPlays(true);
    void t.c.playIndex(2);
    await t.poll({ positionSecs: 99 }, end("a"));
    expect(t.c.position()).toBe(0);
    t.pendingPlays[0].resolve();
    await flush();
    t.holdPlays(false);
    expect(t.named("playerPlay").map((call) => call[1])).toEqual(["c"]);
    await t.poll();
    expect(t.named("playerPlay").map((call) => call[1])).toEqual(["c"]);
    expect(t.c.index()).toBe(2);
  });

  it("what the old queue did before the engine took a new list's start is not applied to it", async () => {
    const t = await playing(songs("a", "b", "c"), 0);
    // The old queue advanced just before the user started a new list.
    t.holdPlays(true);
    void t.c.playList(songs("x", "y", "z"), 0);
    await t.poll({}, advance("a", "b"));
    // Answered; the engine's statuses still tell of the old queue for a while.
    t.pendingPlays[0].answer();
    await flush();
    await t.poll({}, advance("b", "c"));
    await t.poll({}, end("c"));
    expect([t.c.index(), t.c.current()?.id, t.named("playerPlay").length]).toEqual([0, "x", 1]);
    t.pendingPlays[0].take();
    await t.poll();
    expect(t.named("ndScrobble").filter((call) => call[2] === true)).toEqual([]);
    // Once the engine names the new song, its advances count again.
    await t.poll({}, advance("x", "y"));
    expect(t.c.current()?.id).toBe("y");
  });

  it("a start the engine names by the song it holds, before its sound starts, is followed from there", async () => {
    const t = await playing(songs("a", "b", "c"), 0);
    t.engine.slow(true);
    await t.c.playIndex(1);
    await t.poll();
    await t.poll({}, advance("b", "c"));
    expect(t.c.index()).toBe(2);
  });

  it("events held during a start that fails are applied to the queue put back", async () => {
    const t = await playing(songs("a", "b", "c"), 0, { failPlay: (id) => id === "x" });
    t.holdPlays(true);
    void t.c.playList(songs("x"), 0);
    await t.poll({}, advance("a", "b"));
    t.pendingPlays[0].reject("audio: x");
    await flush();
    expect([t.c.current()?.id, t.c.queue().length]).toEqual(["b", 3]);
  });
});

describe("radio", () => {
  const similar = [song("a"), song("s1"), song("s2")];
  it("ten seconds before the end of the last song asks once per seed", async () => {
    const t = await playing(songs("a", "b"), 1, { settings: { radio: true }, similar });
    const sent = await t.poll({ positionSecs: 190 });
    expect(sent.filter((call) => call[0] === "ndGetSimilar")).toEqual([["ndGetSimilar", "b", 20]]);
    expect(t.c.queue().map((s) => s.id)).toEqual(["a", "b", "s1", "s2"]);
    expect(t.named("playerSetUpcoming").at(-1)?.[1]).toEqual(["s1", "s2"]);
    // The new last song is a new seed; but b is never asked again.
    await t.c.playIndex(1);
    t.clear();
    expect(t.named("ndGetSimilar")).toEqual([]);
  });

  const quiet: { name: string; similar: Song[] | "fail" }[] = [
    { name: "failed", similar: "fail" },
    { name: "found nothing new", similar: [song("a"), song("b")] },
  ];
  it.each(quiet)("a second look-ahead for the same seed sends nothing when the first $name", async (c) => {
    const t = await playing(songs("a", "b"), 1, { settings: { radio: true }, similar: c.similar });
    await t.poll({ positionSecs: 190 });
    await t.poll({ positionSecs: 191 });
    await t.poll({}, end("b"));
    expect(t.named("ndGetSimilar")).toHaveLength(1);
    expect(t.c.queue()).toHaveLength(2);
  });

  it("an answer dropped because the list was replaced lets a later list ending on the same song ask again", async () => {
    const t = await playing(songs("a", "b"), 1, { settings: { radio: true } });
    const asks = t.hold("ndGetSimilar");
    await t.poll({ positionSecs: 190 });
    await t.c.playList(songs("c", "b"), 1);
    asks[0].resolve(similar);
    await flush();
    expect(t.c.queue().map((s) => s.id)).toEqual(["c", "b"]);
    await t.poll({ positionSecs: 1 });
    await t.poll({ positionSecs: 191 });
    expect(t.named("ndGetSimilar")).toEqual([
      ["ndGetSimilar", "b", 20],
      ["ndGetSimilar", "b", 20],
    ]);
    asks[1].resolve(similar);
    await flush();
    expect(t.c.queue().map((s) => s.id)).toEqual(["c", "b", "a", "s1", "s2"]);
  });

  it("not with repeat on, not with radio off, not before the last song", async () => {
    for (const options of [
      { settings: { radio: true }, storage: { "lumisong.repeat": "all" }, at: 1 },
      { settings: { radio: false }, at: 1 },
      { settings: { radio: true }, at: 0 },
    ]) {
      const t = await playing(songs("a", "b"), options.at, { ...options, similar });
      await t.poll({ positionSecs: 195 });
      expect(t.named("ndGetSimilar")).toEqual([]);
    }
  });

  it("an end while the look-ahead's answer is pending waits for it and plays the first new song", async () => {
    const t = await playing(songs("a", "b"), 1, { settings: { radio: true } });
    const asks = t.hold("ndGetSimilar");
    await t.poll({ positionSecs: 190 });
    t.status({ positionSecs: 199 });
    t.happen(end("b"));
    const ending = t.c.tick();
    await flush();
    expect(t.named("playerPlay")).toEqual([]);
    asks[0].resolve(similar);
    await ending;
    await flush();
    expect(t.named("ndGetSimilar")).toHaveLength(1);
    expect(t.named("playerPlay").map((call) => call[1])).toEqual(["s1"]);
    expect([t.c.current()?.id, t.c.paused()]).toEqual(["s1", false]);
  });

  const chosen: {
    name: string;
    choose: (c: ReturnType<typeof setup>["c"]) => void;
    queue: string[];
    current: string;
  }[] = [
    { name: "a queue row", choose: (c) => void c.playIndex(0), queue: ["a", "b", "s1", "s2"], current: "a" },
    { name: "a new list", choose: (c) => void c.playList(songs("x", "y"), 0), queue: ["x", "y"], current: "x" },
  ];
  it.each(chosen)(
    "$name chosen while the end waits for similar songs stays; the answer only extends the queue",
    async (c) => {
      const t = await playing(songs("a", "b"), 1, { settings: { radio: true } });
      const asks = t.hold("ndGetSimilar");
      // The song ends before its listed length: no look-ahead asked.
      t.status({ positionSecs: 150 });
      t.happen(end("b"));
      const ending = t.c.tick();
      await flush();
      c.choose(t.c);
      await flush();
      asks[0].resolve(similar);
      await ending;
      await flush();
      expect(t.named("playerPlay").map((call) => call[1])).toEqual([c.current]);
      expect([t.c.queue().map((s) => s.id), t.c.current()?.id]).toEqual([c.queue, c.current]);
      expect(t.named("playerSetUpcoming").at(-1)?.[1]).toEqual(c.queue.slice(1));
    },
  );

  it("an end at the last song extends and moves on", async () => {
    const t = await playing([song("a", { duration: null })], 0, { settings: { radio: true }, similar });
    await t.poll({}, end("a"));
    expect(t.named("playerPlay").map((call) => call[1])).toEqual(["s1"]);
  });
});

describe("favourites", () => {
  it("the heart flips the current song, stamps the record and raises the refresh", async () => {
    const t = await playing(songs("a"), 0);
    await t.c.toggleStar();
    expect(t.calls).toEqual([["ndSetStarred", "a", true]]);
    expect(t.c.starred()).toBe(true);
    expect(t.c.current()?.starred).toBe("2026-01-02T03:04:05.678Z");
    expect(t.favorites()).toBe(1);
    await t.c.toggleStar();
    expect(t.c.current()).not.toHaveProperty("starred");
    expect(t.c.starred()).toBe(false);
  });

  it("a given song and value; a failure changes nothing and logs", async () => {
    const t = await playing(songs("a", "b"), 0);
    const other = t.c.queue()[1];
    await t.c.toggleStar(other, true);
    expect([t.c.starred(), Boolean(other.starred)]).toEqual([false, true]);
    const refusing = await playing(songs("a"), 0, { refuse: ["ndSetStarred"] });
    await refusing.c.toggleStar();
    expect([refusing.c.starred(), refusing.c.current()?.starred, refusing.favorites()]).toEqual([false, null, 0]);
    expect(refusing.logs).toEqual([["star failed", "server error: no"]]);
  });
});

describe("saved queue", () => {
  const windows: { length: number; index: number; first: number; count: number; savedIndex: number }[] = [
    { length: 1500, index: 1400, first: 500, count: 1000, savedIndex: 900 },
    { length: 1500, index: 100, first: 0, count: 1000, savedIndex: 100 },
    { length: 1500, index: 600, first: 400, count: 1000, savedIndex: 200 },
    { length: 300, index: 250, first: 0, count: 300, savedIndex: 250 },
  ];
  it.each(windows)("$length songs at $index", async (c) => {
    const t = await playing(songs(...Array.from({ length: c.length }, (_, k) => String(k))), c.index);
    await t.poll({ positionSecs: 12.5 });
    t.c.saveSession();
    const saved = JSON.parse(t.storage.get(SESSION_KEY)!);
    expect([saved.songs.length, saved.songs[0].id, saved.index, saved.position]).toEqual([
      c.count,
      String(c.first),
      c.savedIndex,
      12.5,
    ]);
    expect([saved.server, saved.username]).toEqual(["http://s", "u"]);
  });

  const changes: { name: string; change: (t: Awaited<ReturnType<typeof playing>>) => unknown; writes: string[] }[] = [
    { name: "nothing changed", change: () => {}, writes: [] },
    {
      name: "a move below the tenth of a second the restore starts at",
      change: (t) => t.poll({ positionSecs: 12.53 }),
      writes: [],
    },
    { name: "the position moved", change: (t) => t.poll({ positionSecs: 17 }), writes: ["lumisong.sessionplace"] },
    { name: "the index moved", change: (t) => t.c.playIndex(0), writes: [SESSION_KEY] },
    { name: "songs were added", change: (t) => t.c.queueLast(songs("z")), writes: [SESSION_KEY] },
    {
      name: "a queued song was rated in place",
      change: (t) => void (t.c.queue()[0].userRating = 4),
      writes: [SESSION_KEY],
    },
  ];
  it.each(changes)("the 5-second save writes only what changed: $name", async (c) => {
    const t = await playing(songs("a", "b"), 1);
    await t.poll({ positionSecs: 12.5 });
    t.c.saveSession();
    t.storage.writes.length = 0;
    await c.change(t);
    await flush();
    t.c.saveSession();
    t.c.saveSession();
    expect(t.storage.writes.filter((key) => key.startsWith(SESSION_KEY))).toEqual(c.writes);
  });

  it("the write before closing always writes the whole record; a restore takes the newest position", async () => {
    const t = await playing(songs("a", "b"), 1);
    await t.poll({ positionSecs: 12.5 });
    t.c.saveSession();
    await t.poll({ positionSecs: 31.24 });
    t.c.saveSession();
    const u = setup({ storage: Object.fromEntries(t.storage.map), status: { active: false } });
    await u.c.restoreSession();
    expect(u.named("playerPlay")).toEqual([["playerPlay", "b", false, 31.2]]);
    t.storage.writes.length = 0;
    t.c.saveSession(true);
    expect(t.storage.writes).toEqual([SESSION_KEY]);
    expect(JSON.parse(t.storage.get(SESSION_KEY)!).position).toBe(31.2);
  });

  it("an empty queue writes nothing", () => {
    const t = setup({ storage: { [SESSION_KEY]: "old" } });
    t.c.saveSession();
    expect(t.storage.get(SESSION_KEY)).toBe("old");
  });
});

describe("answers that arrive late", () => {
  it.each([
    [0, 1],
    [1, 0],
  ])("of two publications the newer wins, answers %i then %i", async (...order) => {
    const t = await playing([song("a", { coverArt: "al-a" })], 0, { settings: { discordPresence: true } });
    const covers = t.hold("ndCoverUrl");
    t.clear();
    await t.c.seek(20);
    await t.c.togglePause();
    for (const k of order) covers[k].resolve(`https://cover/${k}`);
    await flush();
    expect(t.named("mediaUpdate").map((call) => (call[1] as { playing: boolean }).playing)).toEqual([false]);
    expect(t.named("presenceUpdate").map((call) => (call[1] as { paused: boolean }).paused)).toEqual([true]);
  });

  it.each([
    [0, 1],
    [1, 0],
  ])("the heart clicked twice asks for the opposite the second time, answers %i then %i", async (...order) => {
    const t = await playing(songs("a"), 0);
    const answers = t.hold("ndSetStarred");
    void t.c.toggleStar();
    void t.c.toggleStar();
    for (const k of order) answers[k].resolve();
    await flush();
    expect(t.named("ndSetStarred")).toEqual([
      ["ndSetStarred", "a", true],
      ["ndSetStarred", "a", false],
    ]);
    expect([t.c.starred(), t.c.current()?.starred ?? null]).toEqual([false, null]);
  });

  const moves: {
    name: string;
    move: (c: ReturnType<typeof setup>["c"]) => void;
    queue: string;
    index: number;
    upcoming: string[];
  }[] = [
    { name: "play next", move: (c) => c.queueNext(songs("x")), queue: "abcx", index: 2, upcoming: ["x"] },
    { name: "a drag of the started row", move: (c) => c.reorder(2, 0), queue: "cab", index: 0, upcoming: ["a", "b"] },
    { name: "a drag of another row past it", move: (c) => c.reorder(0, 2), queue: "bca", index: 1, upcoming: ["a"] },
  ];
  it.each(moves)("a start marks the row its song holds when it starts: $name", async (m) => {
    const t = await playing(songs("a", "b", "c"), 0);
    t.holdPlays(true);
    const start = t.c.playIndex(2);
    m.move(t.c);
    t.pendingPlays[0].resolve();
    await start;
    await flush();
    expect([
      t.c
        .queue()
        .map((s) => s.id)
        .join(""),
      t.c.index(),
      t.c.current()?.id,
    ]).toEqual([m.queue, m.index, "c"]);
    expect(t.named("playerSetUpcoming").at(-1)?.[1]).toEqual(m.upcoming);
  });

  it("a reorder while the restore loads keeps the upcoming list it sent", async () => {
    const stored = JSON.stringify({ songs: songs("a", "b", "c"), index: 1, position: 30 });
    const t = setup({ storage: { [SESSION_KEY]: stored } });
    t.holdPlays(true);
    const restore = t.c.restoreSession();
    await flush();
    t.c.reorder(1, 2);
    t.pendingPlays[0].resolve();
    await restore;
    await flush();
    expect([t.c.queue().map((s) => s.id), t.c.current()?.id]).toEqual([["a", "c", "b"], "b"]);
    expect(t.named("playerSetUpcoming").map((call) => call[1])).toEqual([[], []]);
  });

  it("a save while a new list starts keeps the list and index that belong together", async () => {
    const t = await playing(songs("a", "b"), 1);
    const saved = () => {
      t.c.saveSession();
      const record = JSON.parse(t.storage.get(SESSION_KEY)!);
      return [record.songs.map((s: Song) => s.id).join(""), record.index];
    };
    t.holdPlays(true);
    void t.c.playList(songs("x", "y", "z"), 2);
    expect(saved()).toEqual(["ab", 1]);
    void t.c.playList(songs("p", "q"), 1);
    expect(saved()).toEqual(["ab", 1]);
    t.pendingPlays[1].resolve();
    await flush();
    expect(saved()).toEqual(["pq", 1]);
    // The older start's late answer changes nothing.
    t.pendingPlays[0].resolve();
    await flush();
    expect(saved()).toEqual(["pq", 1]);
  });

  it.each([
    [0, 1],
    [1, 0],
  ])("a list started while the restore loads wins, answers %i then %i", async (...order) => {
    const stored = JSON.stringify({
      songs: songs("a", "b"),
      index: 1,
      position: 30,
      server: "http://s",
      username: "u",
    });
    const t = setup({ storage: { [SESSION_KEY]: stored } });
    t.holdPlays(true);
    const restore = t.c.restoreSession();
    await flush();
    void t.c.playList(songs("x", "y"), 0);
    for (const k of order) t.pendingPlays[k].resolve();
    await restore;
    await flush();
    expect([t.c.current()?.id, t.c.paused()]).toEqual(["x", false]);
    expect(t.named("playerSetUpcoming").at(-1)?.[1]).toEqual(["y"]);
    expect(t.named("mediaUpdate").map((call) => (call[1] as { title: string }).title)).toEqual(["Tx"]);
  });
});

describe("a failure while the restored song waits", () => {
  const refused = "the default output device did not open: Connection refused";
  const bad = "unrecognized audio format: Invalid data found when processing input";

  it("a song restored paused keeps its place when the engine could not load it, and the next failure shows again", async () => {
    const stored = JSON.stringify({
      songs: songs("a", "b"),
      index: 1,
      position: 42,
      server: "http://s",
      username: "u",
    });
    const t = setup({ storage: { [SESSION_KEY]: stored } });
    await t.poll();
    await t.c.restoreSession();
    await flush();
    await t.poll({ songId: "", active: false }, outputFailed(refused));
    expect([t.c.paused(), t.c.position(), t.notices.length]).toEqual([true, 42, 1]);
    t.clear();
    await t.c.togglePause();
    expect(t.calls.slice(0, 2)).toEqual([["playerPlay", "b", false, 42], ["playerResume"]]);
    expect(t.c.paused()).toBe(false);
    // The device still does not open: the song is paused again, still at 42 s.
    await t.poll({ songId: "", active: false, paused: true }, outputFailed(refused));
    expect([t.c.paused(), t.c.position(), t.notices.length]).toEqual([true, 42, 2]);
  });

  it("a restored song that cannot be played is shown and waits for Play", async () => {
    const stored = JSON.stringify({
      songs: songs("a", "b"),
      index: 0,
      position: 42,
      server: "http://s",
      username: "u",
    });
    const t = setup({ storage: { [SESSION_KEY]: stored } });
    await t.poll();
    await t.c.restoreSession();
    await flush();
    await t.poll({}, failed("a", "decode", bad));
    expect(t.notices).toEqual([cantPlayMessage("Ta", bad)]);
    expect(t.named("playerPlay").map((call) => call[1])).toEqual(["a"]);
    expect([t.c.current()?.id, t.c.paused(), t.c.position()]).toEqual(["a", true, 42]);
  });
});

describe("what is published follows what plays", () => {
  it("after a logout the engine plays on: the bar, the media controls and the saved place follow it", async () => {
    const t = await playing(songs("a", "b", "c"), 0, { settings: { discordPresence: true } });
    t.signOut();
    await t.poll({}, advance("a", "b"));
    await t.poll({ positionSecs: 12 });
    expect([t.c.current()?.title, t.c.index(), t.c.position()]).toEqual(["Tb", 1, 12]);
    expect(t.named("mediaUpdate").at(-1)?.[1]).toMatchObject({ title: "Tb", playing: true });
    expect(t.named("presenceUpdate").at(-1)?.[1]).toMatchObject({ title: "Tb", paused: false });
    // The server hears nothing of an account that left.
    expect(t.named("ndScrobble")).toEqual([]);
    // A quit now comes back at what was heard.
    t.c.saveSession(true);
    expect(JSON.parse(t.storage.get(SESSION_KEY)!)).toMatchObject({ index: 1, position: 12 });
  });
});

describe("the end of the queue with radio", () => {
  const similar = [song("a"), song("s1"), song("s2")];

  it("a queue that ends because the similar-songs look-up failed says so, and Play asks again", async () => {
    const t = await playing(songs("a", "b"), 1, { settings: { radio: true } });
    const asks = t.hold("ndGetSimilar");
    await t.poll({ positionSecs: 190 });
    asks[0].reject("network error: no answer");
    await flush();
    await t.poll({}, end("b"));
    expect([t.notices, t.c.paused(), t.named("playerPlay")]).toEqual([[RADIO_FAILED_MESSAGE], true, []]);
    void t.c.togglePause();
    await flush();
    expect(t.named("ndGetSimilar")).toHaveLength(2);
    asks[1].resolve(similar);
    await flush();
    expect(t.named("playerPlay").map((call) => call[1])).toEqual(["s1"]);
    expect([t.c.current()?.id, t.c.paused()]).toEqual(["s1", false]);
  });

  it("a look-up that failed is asked again when the last song plays again", async () => {
    const t = await playing(songs("a", "b"), 1, { settings: { radio: true }, similar: "fail" });
    await t.poll({ positionSecs: 190 });
    await t.poll({ positionSecs: 191 });
    await t.c.playIndex(1);
    await t.poll({ positionSecs: 192 });
    expect(t.named("ndGetSimilar")).toEqual([
      ["ndGetSimilar", "b", 20],
      ["ndGetSimilar", "b", 20],
    ]);
  });
});
