// The playback controller over a recording bridge, a memory storage and a
// clock the test moves, for the tests of the controller and its slices.
// Behind the bridge stands a small model of the engine: its status, the
// song it holds, and its journal with the counters kept as the engine keeps
// them, so a story reads the same to a page that counts and to one that
// reads the journal.

import type { PlayerEvent, PlayerStatus, PlayFailureKind, Song } from "./api/types";
import { createController, type ControllerBridge } from "./store/controller";
import { testSong } from "./test-song";

export function song(id: string, more: Partial<Song> = {}): Song {
  return testSong(id, {
    title: `T${id}`,
    artist: `A${id}`,
    album: `L${id}`,
    duration: 200,
    starred: null,
    userRating: null,
    ...more,
  });
}
export const songs = (...ids: string[]) => ids.map((id) => song(id));

type Call = [string, ...unknown[]];

// An event as a test writes it; the model numbers it. `uncounted`: an end the
// `ended` counter does not count (the next song failed once the current one
// had played out).
export type EventSpec =
  | { type: "play"; id: string }
  | { type: "advance"; from: string; to: string }
  | { type: "end"; id: string; uncounted?: boolean }
  | { type: "failed"; id: string; kind: PlayFailureKind; reason: string; detail?: string }
  | { type: "outputFailed"; reason: string }
  | { type: "outputBack" };

export const played = (id: string): EventSpec => ({ type: "play", id });
export const advance = (from: string, to: string): EventSpec => ({ type: "advance", from, to });
export const end = (id: string, uncounted = false): EventSpec => ({ type: "end", id, uncounted });
export const failed = (id: string, kind: PlayFailureKind, reason: string, detail = ""): EventSpec => ({
  type: "failed",
  id,
  kind,
  reason,
  detail,
});
export const outputFailed = (reason: string): EventSpec => ({ type: "outputFailed", reason });
export const outputBack = (): EventSpec => ({ type: "outputBack" });

const JOURNAL_LENGTH = 64;

// The engine as the page sees it through player_status.
export function engineModel(initial: Partial<PlayerStatus> = {}) {
  let seq = 0;
  const journal: PlayerEvent[] = [...(initial.events ?? [])];
  if (journal.length > 0) seq = journal[journal.length - 1].seq;
  const status: PlayerStatus = {
    positionSecs: 0,
    paused: true,
    ended: 0,
    active: false,
    advanced: 0,
    plays: 0,
    outputFailures: 0,
    playFailures: 0,
    songId: "",
    ...initial,
  };
  // Plays are slow: their sound starts only when the test says.
  let slow = false;

  function happen(...specs: EventSpec[]): void {
    for (const spec of specs) {
      const event = { ...spec, seq: ++seq } as PlayerEvent & { uncounted?: boolean };
      delete event.uncounted;
      journal.push(event);
      switch (spec.type) {
        case "play":
          Object.assign(status, { plays: status.plays + 1, songId: spec.id, active: true });
          break;
        case "advance":
          Object.assign(status, { advanced: status.advanced + 1, songId: spec.to, active: true, positionSecs: 0 });
          break;
        case "end":
          if (!spec.uncounted) status.ended++;
          Object.assign(status, { songId: "", active: false, paused: true, positionSecs: 0 });
          break;
        case "failed":
          Object.assign(status, {
            playFailures: (status.playFailures ?? 0) + 1,
            playError: spec.reason,
            playFailedId: spec.id,
            playFailureKind: spec.kind,
          });
          if (spec.id === status.songId) Object.assign(status, { songId: "", active: false, paused: true });
          break;
        case "outputFailed":
          Object.assign(status, { outputFailures: (status.outputFailures ?? 0) + 1, outputError: spec.reason });
          break;
        case "outputBack":
          break;
      }
    }
  }

  // The engine took a Play: it holds the song at its start (or at `at`,
  // paused), and tells it as active there while it loads, as the engine does.
  function takePlay(id: string, at?: number): void {
    Object.assign(status, { songId: id, positionSecs: at ?? 0, paused: at !== undefined, active: true });
    if (!slow) happen(played(id));
  }

  return {
    status,
    happen,
    takePlay,
    slow: (value: boolean) => void (slow = value),
    // A slow Play's first bytes opened: its sound starts.
    sounds: () => happen(played(status.songId ?? "")),
    read: (): PlayerStatus => ({ ...status, events: journal.slice(-JOURNAL_LENGTH) }),
  };
}

function memoryStorage(entries: Record<string, string> = {}) {
  const map = new Map(Object.entries(entries));
  // The keys written, in order.
  const writes: string[] = [];
  return {
    map,
    writes,
    get: (key: string) => map.get(key) ?? null,
    set: (key: string, value: string) => (writes.push(key), map.set(key, value), true),
    getJSON: <T>(key: string) => {
      try {
        return map.has(key) ? (JSON.parse(map.get(key)!) as T) : undefined;
      } catch {
        return undefined;
      }
    },
    setJSON: (key: string, value: unknown) => (writes.push(key), map.set(key, JSON.stringify(value)), true),
    remove: (key: string) => void map.delete(key),
  };
}

export const flush = async () => {
  for (let i = 0; i < 10; i++) await Promise.resolve();
};

export function setup(
  options: {
    storage?: Record<string, string>;
    settings?: Partial<{ crossfade: boolean; radio: boolean; discordPresence: boolean }>;
    similar?: Song[] | "fail";
    failPlay?: (id: string) => boolean;
    signedIn?: boolean;
    refuse?: string[];
    status?: Partial<PlayerStatus>;
  } = {},
) {
  const calls: Call[] = [];
  const engine = engineModel(options.status);
  // Held Plays: `resolve` has the engine take the Play, then answers; `answer`
  // answers before the engine took it, which `take` then does.
  const pendingPlays: {
    id: string;
    resolve: () => void;
    answer: () => void;
    take: () => void;
    reject: (r: unknown) => void;
  }[] = [];
  let holdPlays = false;
  let signedIn = options.signedIn ?? true;
  // Calls of a held command wait here, in call order, until the test answers.
  const held = new Map<
    string,
    { args: unknown[]; resolve: (value?: unknown) => void; reject: (r: unknown) => void }[]
  >();
  const answer = (name: string, args: unknown[], value: () => Promise<unknown>) => {
    const waiting = held.get(name);
    if (!waiting) return value();
    return new Promise((resolve, reject) => waiting.push({ args, resolve, reject }));
  };
  // A command the engine model carries out once it is answered.
  const command =
    (name: string, effect: (...args: unknown[]) => void = () => {}) =>
    (...args: unknown[]) => {
      calls.push([name, ...args]);
      if (options.refuse?.includes(name)) return answer(name, args, () => Promise.reject("server error: no"));
      return answer(name, args, () => Promise.resolve(null)).then((value) => (effect(...args), value));
    };
  const bridge: ControllerBridge = {
    playerPlay: (songId: string, fade?: boolean, startPausedAt?: number) => {
      calls.push(["playerPlay", songId, fade ?? false, ...(startPausedAt === undefined ? [] : [startPausedAt])]);
      if (holdPlays)
        return new Promise((resolve, reject) =>
          pendingPlays.push({
            id: songId,
            resolve: () => (engine.takePlay(songId, startPausedAt), resolve(null)),
            answer: () => resolve(null),
            take: () => engine.takePlay(songId, startPausedAt),
            reject,
          }),
        );
      if (options.failPlay?.(songId)) return Promise.reject("audio: no output");
      engine.takePlay(songId, startPausedAt);
      return Promise.resolve(null);
    },
    playerSetUpcoming: command("playerSetUpcoming") as ControllerBridge["playerSetUpcoming"],
    playerPause: command("playerPause", () => void (engine.status.paused = true)) as ControllerBridge["playerPause"],
    playerResume: command(
      "playerResume",
      () => void (engine.status.paused = false),
    ) as ControllerBridge["playerResume"],
    playerStop: command(
      "playerStop",
      () => void Object.assign(engine.status, { songId: "", active: false, paused: true }),
    ) as ControllerBridge["playerStop"],
    playerSeek: command(
      "playerSeek",
      (at) => void (engine.status.positionSecs = at as number),
    ) as ControllerBridge["playerSeek"],
    playerSetVolume: command("playerSetVolume") as ControllerBridge["playerSetVolume"],
    playerStatus: () => answer("playerStatus", [], () => Promise.resolve(engine.read())) as Promise<PlayerStatus>,
    ndScrobble: command("ndScrobble") as ControllerBridge["ndScrobble"],
    ndSetStarred: command("ndSetStarred") as ControllerBridge["ndSetStarred"],
    ndGetSimilar: (id: string, count?: number) => {
      calls.push(["ndGetSimilar", id, count]);
      return answer("ndGetSimilar", [id, count], () =>
        options.similar === "fail" ? Promise.reject("network error: x") : Promise.resolve(options.similar ?? []),
      ) as Promise<Song[]>;
    },
    ndCoverUrl: (id: string, size?: number) => {
      calls.push(["ndCoverUrl", id, size]);
      return answer("ndCoverUrl", [id, size], () => Promise.resolve(`https://cover/${id}`)) as Promise<string>;
    },
    mediaUpdate: command("mediaUpdate") as ControllerBridge["mediaUpdate"],
    mediaClear: command("mediaClear") as ControllerBridge["mediaClear"],
    presenceUpdate: command("presenceUpdate") as ControllerBridge["presenceUpdate"],
    presenceClear: command("presenceClear") as ControllerBridge["presenceClear"],
  };
  const storage = memoryStorage(options.storage);
  const settings = { crossfade: true, radio: false, discordPresence: false, ...options.settings };
  let queueOpen = false;
  let favorites = 0;
  let clock = Date.parse("2026-01-02T03:04:05.678Z");
  let account = { server: "http://s", username: "u" };
  const logs: unknown[][] = [];
  const notices: string[] = [];
  const c = createController({
    bridge,
    storage,
    settings: () => settings,
    signedIn: () => signedIn,
    owner: () => account,
    setQueueOpen: (open) => (queueOpen = open),
    raiseFavorites: () => favorites++,
    now: () => clock,
    log: (...parts) => logs.push(parts),
    notify: (text) => notices.push(text),
  });
  return {
    c,
    calls,
    storage,
    settings,
    logs,
    notices,
    engine,
    pendingPlays,
    holdPlays: (hold: boolean) => (holdPlays = hold),
    // From now on calls of the command wait; answered through the list.
    hold: (name: string) => {
      if (!held.has(name)) held.set(name, []);
      return held.get(name)!;
    },
    queueOpen: () => queueOpen,
    favorites: () => favorites,
    advanceClock: (ms: number) => (clock += ms),
    signOut: () => (signedIn = false),
    signInAs: (username: string) => {
      signedIn = true;
      account = { server: "http://s", username };
      c.afterSignIn();
    },
    status: (change: Partial<PlayerStatus>) => void Object.assign(engine.status, change),
    happen: engine.happen,
    // One poll tick after the given events and status changes, and what it sent.
    async poll(change: Partial<PlayerStatus> = {}, ...events: EventSpec[]) {
      engine.happen(...events);
      Object.assign(engine.status, change);
      const before = calls.length;
      await c.tick();
      await flush();
      return calls.slice(before);
    },
    named: (name: string) => calls.filter((call) => call[0] === name),
    clear: () => (calls.length = 0),
  };
}

export type Harness = ReturnType<typeof setup>;

export async function playing(list: Song[], at: number, options: Parameters<typeof setup>[0] = {}) {
  const t = setup(options);
  await t.poll();
  await t.c.playList(list, at);
  await flush();
  await t.poll();
  t.clear();
  return t;
}
