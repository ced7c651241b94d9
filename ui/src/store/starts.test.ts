import { describe, expect, it } from "vitest";

import {
  advance,
  failed,
  flush,
  type Harness,
  outputBack,
  outputFailed,
  played,
  playing,
  setup,
  songs,
} from "../test-controller";
import type { MediaRecord, PresenceRecord } from "../api/types";
import { unreachableLine } from "./playFailures";
import { SESSION_KEY } from "./session";
import { NAMED_WITHIN_STATUSES } from "./starts";
import { createKeyHandler } from "./keyboard";
import { onMediaSeek } from "./media";

const gone = "the connection was lost";
const refused = "the default output device did not open: Connection refused";

// The page stands at a of a, b, c at 95 s: its download broke and the server is away.
async function standing(): Promise<Harness> {
  const t = await playing(songs("a", "b", "c"), 0);
  await t.poll({ positionSecs: 95 });
  t.engine.slow(true);
  await t.poll({}, failed("a", "fetch", gone));
  t.clear();
  return t;
}

// Ten-second steps of the clock, each with a poll; a try made meanwhile fails again.
async function wait(t: Harness, seconds: number): Promise<void> {
  for (let passed = 0; passed < seconds; passed++) {
    t.advanceClock(1000);
    const sent = t.named("playerPlay").length;
    await t.poll();
    if (t.named("playerPlay").length > sent && !t.engine.status.paused) await t.poll({}, failed("a", "fetch", gone));
  }
}

// The page's key handler over the controller, and a key press.
const keys = (t: Harness) => createKeyHandler({ controller: t.c, closeOverlays: () => {}, focusSearch: () => {} });
const key = (name: string) =>
  ({ key: name, code: name, target: null, preventDefault: () => {} }) as unknown as KeyboardEvent;

const engineCommands = (t: Harness) =>
  t.calls.filter((call) => call[0].startsWith("player") && call[0] !== "playerSetUpcoming");

describe("a listener's presses while a start is on its way", () => {
  const rows: {
    name: string;
    given: () => Promise<Harness>;
    presses: (t: Harness) => Promise<unknown>;
    sent: unknown[][];
    bar: [string | undefined, boolean];
    enginePaused?: boolean;
    line?: string | null;
    // Where the bar and the media controls say the song stands.
    position?: number;
  }[] = [
    {
      name: "Next twice while a start loads plays the song after the next",
      given: () => playing(songs("a", "b", "c", "d"), 0),
      presses: async (t) => {
        t.holdPlays(true);
        t.c.next();
        t.c.next();
        await flush();
        for (const pending of t.pendingPlays) pending.resolve();
        await flush();
        await t.poll();
      },
      sent: [
        ["playerPlay", "b", false],
        ["playerPlay", "c", false],
      ],
      bar: ["Tc", false],
    },
    {
      name: "a Pause while the page's try loads stops the tries",
      given: standing,
      presses: async (t) => {
        t.holdPlays(true);
        await wait(t, 2);
        t.c.pause();
        t.pendingPlays[0].resolve();
        await flush();
        t.holdPlays(false);
        await t.poll({}, failed("a", "fetch", gone));
        await wait(t, 30);
      },
      sent: [["playerPlay", "a", false, 95]],
      bar: ["Ta", true],
      line: unreachableLine(gone, "waiting"),
    },
    {
      name: "a Pause while a try waits for the server: the song does not start by itself when it is back",
      given: standing,
      presses: async (t) => {
        await t.c.togglePause();
        await t.poll();
        await t.c.togglePause();
        await t.poll();
        // The connect gives up; later the server is back.
        await t.poll({}, failed("a", "fetch", gone));
        await wait(t, 30);
        t.engine.slow(false);
        await wait(t, 15);
      },
      sent: [["playerPlay", "a", false, 95], ["playerResume"], ["playerPause"]],
      bar: ["Ta", true],
      enginePaused: true,
    },
    {
      name: "a media Pause while Play's resume step is on its way is sent after it",
      given: async () => {
        const t = await playing(songs("a", "b"), 0);
        await t.poll({ positionSecs: 30 });
        await t.poll({ songId: "", active: false, paused: true }, outputFailed(refused));
        t.clear();
        return t;
      },
      presses: async (t) => {
        const resumes = t.hold("playerResume");
        void t.c.togglePause();
        await flush();
        t.c.pause();
        resumes[0].resolve();
        await flush();
        await t.poll();
      },
      sent: [["playerPlay", "a", false, 30], ["playerResume"], ["playerPause"]],
      bar: ["Ta", true],
      enginePaused: true,
    },
    {
      name: "a seek from the keyboard before b's Play is answered is sent after it, and b starts there",
      given: () => playing(songs("a", "b", "c"), 0),
      presses: async (t) => {
        t.holdPlays(true);
        void t.c.playIndex(1);
        await flush();
        keys(t)(key("ArrowRight"));
        t.pendingPlays[0].resolve();
        await flush();
        await t.poll();
      },
      sent: [
        ["playerPlay", "b", false],
        ["playerSeek", 5],
      ],
      bar: ["Tb", false],
      position: 5,
    },
    {
      name: "a seek from the media controls while b's held Pause is on its way is sent after it",
      given: () => playing(songs("a", "b", "c"), 0),
      presses: async (t) => {
        t.holdPlays(true);
        const pauses = t.hold("playerPause");
        void t.c.playIndex(1);
        void t.c.togglePause();
        t.pendingPlays[0].resolve();
        await flush();
        onMediaSeek(t.c, 40);
        pauses[0].resolve();
        await flush();
        await t.poll();
      },
      sent: [["playerPlay", "b", false], ["playerPause"], ["playerSeek", 40]],
      bar: ["Tb", true],
      position: 40,
    },
    {
      name: "a seek during the page's own try is sent after its steps",
      given: standing,
      presses: async (t) => {
        t.holdPlays(true);
        await wait(t, 2);
        await t.c.seek(120);
        t.pendingPlays[0].resolve();
        await flush();
        t.engine.sounds();
        await t.poll();
      },
      sent: [["playerPlay", "a", false, 95], ["playerResume"], ["playerSeek", 120]],
      bar: ["Ta", false],
      position: 120,
    },
    {
      name: "another account's sign-in leaves no line of the previous one's sound",
      given: async () => {
        const t = await playing(songs("a", "b"), 0);
        await t.poll({ songId: "", active: false, paused: true }, outputFailed(refused));
        t.clear();
        return t;
      },
      presses: async (t) => {
        t.signInAs("v");
        await flush();
      },
      sent: [["playerStop"]],
      bar: [undefined, true],
      line: null,
    },
    {
      name: "another account's sign-in stops the tries of the previous one's song",
      given: standing,
      presses: async (t) => {
        t.signInAs("v");
        await wait(t, 30);
      },
      sent: [["playerStop"]],
      bar: [undefined, true],
      line: null,
    },
  ];
  it.each(rows)("$name", async (c) => {
    const t = await c.given();
    await c.presses(t);
    expect(engineCommands(t)).toEqual(c.sent);
    expect([t.c.current()?.title, t.c.paused()]).toEqual(c.bar);
    expect(t.c.loading()).toBe(false);
    if (c.enginePaused !== undefined) expect(t.engine.status.paused).toBe(c.enginePaused);
    if (c.line !== undefined) expect(t.c.unheard()).toBe(c.line);
    if (c.position !== undefined) {
      expect([t.c.position(), t.engine.status.positionSecs]).toEqual([c.position, c.position]);
      const told = t.named("mediaUpdate").map((call) => (call[1] as MediaRecord).positionSecs);
      expect([...new Set(told)]).toEqual([c.position]);
    }
  });

  it("the restore's own load is a start: what the engine played before does not move the restored queue", async () => {
    const stored = JSON.stringify({
      songs: songs("a", "b", "c"),
      index: 0,
      position: 50,
      server: "http://s",
      username: "u",
    });
    // The engine plays x, of a page that saved nothing of it.
    const t = setup({ storage: { [SESSION_KEY]: stored } });
    t.happen(played("x"));
    await t.poll();
    t.holdPlays(true);
    const restore = t.c.restoreSession();
    await flush();
    await t.poll({}, advance("x", "b"));
    t.pendingPlays[0].resolve();
    await restore;
    await flush();
    await t.poll();
    expect(t.named("playerPlay")).toEqual([["playerPlay", "a", false, 50]]);
    expect([t.c.current()?.id, t.c.index(), t.c.paused(), t.c.position()]).toEqual(["a", 0, true, 50]);
    expect(t.named("playerSetUpcoming").at(-1)?.[1]).toEqual(["b", "c"]);
  });
});

// a plays at 50 s; the listener chooses b, whose first bytes are slow to come.
// The media controls and presence tell of b as paused at its start until
// its sound starts, and the server hears of it only then.
describe("the bar names the chosen song until its sound starts", () => {
  type Seen = {
    title: string | undefined;
    loading: boolean;
    position: number;
    paused: boolean;
    sounding: boolean;
    // The media controls' newest record ("Tb paused 0"), and whether the server heard b plays.
    told: string | null;
    notice: boolean;
  };
  const rows: {
    name: string;
    steps: ((t: Harness) => Promise<unknown>)[];
    // What the bar shows after each step.
    seen: Seen[];
  }[] = [
    {
      name: "b's sound starts: loading until its play event, the time still till then",
      steps: [
        async (t) => t.pendingPlays[0].resolve(),
        // The engine still tells of a's place: it fades out under b's start.
        (t) => t.poll({ positionSecs: 51 }),
        (t) => t.poll({ positionSecs: 0 }),
        async (t) => (t.engine.sounds(), await t.poll({ positionSecs: 1 })),
      ],
      seen: [
        { title: "Tb", loading: true, position: 0, paused: false, sounding: false, told: "Tb paused 0", notice: false },
        { title: "Tb", loading: true, position: 0, paused: false, sounding: false, told: "Tb paused 0", notice: false },
        { title: "Tb", loading: true, position: 0, paused: false, sounding: false, told: "Tb paused 0", notice: false },
        { title: "Tb", loading: false, position: 1, paused: false, sounding: true, told: "Tb playing 0", notice: true },
      ],
    },
    {
      name: "b's sound starts where the journal no longer tells of it: the engine's word ends the loading",
      steps: [
        async (t) => t.pendingPlays[0].resolve(),
        (t) => t.poll(),
        async (t) => {
          t.engine.sounds();
          t.happen(...Array.from({ length: 70 }, () => outputBack()));
          await t.poll({ positionSecs: 2 });
        },
      ],
      seen: [
        { title: "Tb", loading: true, position: 0, paused: false, sounding: false, told: "Tb paused 0", notice: false },
        { title: "Tb", loading: true, position: 0, paused: false, sounding: false, told: "Tb paused 0", notice: false },
        { title: "Tb", loading: false, position: 2, paused: false, sounding: true, told: "Tb playing 0", notice: true },
      ],
    },
    {
      name: "b's start fails: a is shown again where it plays",
      steps: [async (t) => t.pendingPlays[0].reject("audio: no output")],
      seen: [{ title: "Ta", loading: false, position: 50, paused: false, sounding: true, told: null, notice: false }],
    },
    {
      name: "b's Play reaches no output: loading ends and the bar offers Play",
      steps: [
        async (t) => t.pendingPlays[0].resolve(),
        (t) => t.poll({ songId: "", active: false, paused: true }, outputFailed(refused)),
        (t) => t.poll({ songId: "", active: false, paused: true }),
      ],
      seen: [
        { title: "Tb", loading: true, position: 0, paused: false, sounding: false, told: "Tb paused 0", notice: false },
        { title: "Tb", loading: false, position: 0, paused: true, sounding: false, told: "Tb paused 0", notice: false },
        { title: "Tb", loading: false, position: 0, paused: true, sounding: false, told: "Tb paused 0", notice: false },
      ],
    },
    {
      name: "b cannot be fetched: the page stands at it, loading no more",
      steps: [async (t) => t.pendingPlays[0].resolve(), (t) => t.poll({}, failed("b", "fetch", gone))],
      seen: [
        { title: "Tb", loading: true, position: 0, paused: false, sounding: false, told: "Tb paused 0", notice: false },
        { title: "Tb", loading: false, position: 0, paused: true, sounding: false, told: "Tb paused 0", notice: false },
      ],
    },
    {
      name: "b's Play answered but never named by the engine: after a few statuses the engine's word",
      steps: [
        async (t) => t.pendingPlays[0].answer(),
        ...Array.from({ length: NAMED_WITHIN_STATUSES }, () => (t: Harness) => t.poll({ positionSecs: 51 })),
      ],
      seen: [
        ...Array.from({ length: NAMED_WITHIN_STATUSES }, () => ({
          ...{ title: "Tb", loading: true, position: 0, paused: false, sounding: false },
          ...{ told: "Tb paused 0", notice: false },
        })),
        {
          title: "Ta",
          loading: false,
          position: 51,
          paused: false,
          sounding: true,
          told: "Ta playing 51",
          notice: false,
        },
      ],
    },
  ];
  it.each(rows)("$name", async (c) => {
    const t = await playing(songs("a", "b", "c"), 0, { settings: { discordPresence: true } });
    await t.poll({ positionSecs: 50 });
    t.holdPlays(true);
    t.engine.slow(true);
    t.clear();
    void t.c.playIndex(1);
    await flush();
    // Chosen, b is named at once, loading; the time does not run.
    const seen = (): Seen => {
      const told = t.named("mediaUpdate").at(-1)?.[1] as MediaRecord | undefined;
      return {
        title: t.c.current()?.title,
        loading: t.c.loading(),
        position: t.c.position(),
        paused: t.c.paused(),
        sounding: t.c.sounding(),
        told: told ? `${told.title} ${told.playing ? "playing" : "paused"} ${told.positionSecs}` : null,
        notice: t.named("ndScrobble").some((call) => call[1] === "b" && call[2] === false),
      };
    };
    expect(seen()).toEqual({
      ...{ title: "Tb", loading: true, position: 0, paused: false, sounding: false },
      ...{ told: null, notice: false },
    });
    expect(t.c.busy()).toBe(true);
    const after: Seen[] = [];
    for (const step of c.steps) {
      await step(t);
      await flush();
      after.push(seen());
    }
    expect(after).toEqual(c.seen);
    expect(t.c.busy()).toBe(false);
    // Presence tells the same as the media controls.
    const presence = t.named("presenceUpdate").at(-1)?.[1] as PresenceRecord | undefined;
    const shown = presence && `${presence.title} ${presence.paused ? "paused" : "playing"} ${presence.positionSecs}`;
    expect(shown ?? null).toBe(c.seen.at(-1)!.told);
  });
});
