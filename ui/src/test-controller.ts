// The playback controller over a recording bridge, a memory storage and a
// clock the test moves, for the tests of the controller and its slices.

import type { PlayerStatus, Song } from "./api/types";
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
  let status: PlayerStatus = {
    positionSecs: 0,
    paused: false,
    ended: 0,
    active: true,
    advanced: 0,
    plays: 0,
    ...options.status,
  };
  const pendingPlays: { id: string; resolve: () => void; reject: (r: unknown) => void }[] = [];
  let holdPlays = false;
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
  const record =
    (name: string) =>
    (...args: unknown[]) => {
      calls.push([name, ...args]);
      return answer(name, args, () =>
        options.refuse?.includes(name) ? Promise.reject("server error: no") : Promise.resolve(null),
      );
    };
  const bridge: ControllerBridge = {
    playerPlay: (songId: string, fade?: boolean, startPausedAt?: number) => {
      calls.push(["playerPlay", songId, fade ?? false, ...(startPausedAt === undefined ? [] : [startPausedAt])]);
      if (holdPlays)
        return new Promise((resolve, reject) =>
          pendingPlays.push({ id: songId, resolve: () => resolve(null), reject }),
        );
      return options.failPlay?.(songId) ? Promise.reject("audio: no output") : Promise.resolve(null);
    },
    playerSetUpcoming: record("playerSetUpcoming") as ControllerBridge["playerSetUpcoming"],
    playerPause: record("playerPause") as ControllerBridge["playerPause"],
    playerResume: record("playerResume") as ControllerBridge["playerResume"],
    playerStop: record("playerStop") as ControllerBridge["playerStop"],
    playerSeek: record("playerSeek") as ControllerBridge["playerSeek"],
    playerSetVolume: record("playerSetVolume") as ControllerBridge["playerSetVolume"],
    playerStatus: () => Promise.resolve({ ...status }),
    ndScrobble: record("ndScrobble") as ControllerBridge["ndScrobble"],
    ndSetStarred: record("ndSetStarred") as ControllerBridge["ndSetStarred"],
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
    mediaUpdate: record("mediaUpdate") as ControllerBridge["mediaUpdate"],
    mediaClear: record("mediaClear") as ControllerBridge["mediaClear"],
    presenceUpdate: record("presenceUpdate") as ControllerBridge["presenceUpdate"],
    presenceClear: record("presenceClear") as ControllerBridge["presenceClear"],
  };
  const storage = memoryStorage(options.storage);
  const settings = { crossfade: true, radio: false, discordPresence: false, ...options.settings };
  let queueOpen = false;
  let favorites = 0;
  let clock = Date.parse("2026-01-02T03:04:05.678Z");
  const logs: unknown[][] = [];
  const notices: string[] = [];
  const c = createController({
    bridge,
    storage,
    settings: () => settings,
    signedIn: () => options.signedIn ?? true,
    owner: () => ({ server: "http://s", username: "u" }),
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
    status: (change: Partial<PlayerStatus>) => (status = { ...status, ...change }),
    // One poll tick with the given status changes, and what it sent.
    async poll(change: Partial<PlayerStatus> = {}) {
      status = { ...status, ...change };
      const before = calls.length;
      await c.tick();
      await flush();
      return calls.slice(before);
    },
    named: (name: string) => calls.filter((call) => call[0] === name),
    clear: () => (calls.length = 0),
  };
}

export async function playing(list: Song[], at: number, options: Parameters<typeof setup>[0] = {}) {
  const t = setup(options);
  await t.poll();
  await t.c.playList(list, at);
  await flush();
  t.clear();
  return t;
}
