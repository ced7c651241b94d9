// The playback controller: the page owns the play queue and drives the
// engine, which knows only the current song and the ids that follow it. It
// follows the engine by polling its status every 250 ms and keeps scrobbles,
// the now-playing publication, radio mode, the saved queue, the volume and
// the repeat mode in step with what plays.

import { batch, createSignal } from "solid-js";

import type * as bridgeModule from "../api/bridge";
import type { PlayerStatus, RepeatMode, Settings, Song } from "../api/types";
import type * as storageModule from "../lib/storage";

export const SESSION_KEY = "lumisong.session";
// Where the saved queue's song stands, written alone while only that moves,
// so a long queue is not rewritten every few seconds while a song plays.
export const PLACE_KEY = "lumisong.sessionplace";
export const VOLUME_KEY = "lumisong.volume";
export const REPEAT_KEY = "lumisong.repeat";

export const POLL_MS = 250;
const UPCOMING_LIMIT = 50;
const SESSION_LIMIT = 1000;
const SESSION_BEFORE = 200;
const RESTART_AFTER_SECS = 3;
const RADIO_LOOKAHEAD_SECS = 10;
const RADIO_COUNT = 20;
const COVER_PUBLISH_SIZE = 512;
// How long after a start the page waits for the engine to count it before it
// trusts the advance counter again.
const START_GUARD_MS = 3000;

export type ControllerBridge = Pick<
  typeof bridgeModule,
  | "playerPlay"
  | "playerSetUpcoming"
  | "playerPause"
  | "playerResume"
  | "playerStop"
  | "playerSeek"
  | "playerSetVolume"
  | "playerStatus"
  | "ndScrobble"
  | "ndSetStarred"
  | "ndGetSimilar"
  | "ndCoverUrl"
  | "mediaUpdate"
  | "mediaClear"
  | "presenceUpdate"
  | "presenceClear"
>;

export type ControllerStorage = Pick<typeof storageModule, "get" | "set" | "getJSON" | "setJSON" | "remove">;

// Who is signed in; a saved queue belongs to the server and user that wrote it.
export type Owner = { server: string; username: string };

export const sameAccount = (a: Owner | null | undefined, b: Owner | null | undefined) =>
  Boolean(a && b && a.server === b.server && a.username === b.username);

export type ControllerDeps = {
  bridge: ControllerBridge;
  storage: ControllerStorage;
  settings: () => Pick<Settings, "crossfade" | "radio" | "discordPresence">;
  signedIn: () => boolean;
  owner?: () => Owner | null;
  setQueueOpen?: (open: boolean) => void;
  raiseFavorites?: () => void;
  now?: () => number;
  setInterval?: (run: () => void, ms: number) => unknown;
  clearInterval?: (timer: unknown) => void;
  log?: (...parts: unknown[]) => void;
};

// `plays` and `advanced` are the engine's counts that the saved index is
// current to, so a new page can tell whether the engine still plays it;
// `submitted` is the last song reported as played.
type SavedSession = {
  songs?: unknown;
  index?: unknown;
  position?: unknown;
  server?: unknown;
  username?: unknown;
  plays?: unknown;
  advanced?: unknown;
  submitted?: unknown;
  // Ties the place record to the session record it was written for.
  stamp?: unknown;
};

type SavedPlace = Pick<SavedSession, "position" | "plays" | "advanced" | "submitted" | "stamp">;

const ignore = () => {};

export function readVolume(text: string | null): number {
  const value = text === null ? NaN : parseFloat(text);
  return Number.isNaN(value) ? 1 : Math.min(1, Math.max(0, value));
}

export function readRepeat(text: string | null): RepeatMode {
  return text === "all" || text === "one" ? text : "off";
}

// Where an entry at i stands after the entry at from moved to to.
export function indexAfterMove(i: number, from: number, to: number): number {
  if (from === i) return to;
  if (from < i && i <= to) return i - 1;
  if (to <= i && i < from) return i + 1;
  return i;
}

// Where an entry at i stands after count entries were inserted at at.
export function indexAfterInsert(i: number, at: number, count: number): number {
  return i >= at ? i + count : i;
}

const clamp01 = (value: number) => (Number.isNaN(value) ? 0 : Math.min(1, Math.max(0, value)));
// The restore starts a tenth of a second at most off the saved position.
const savedPosition = (seconds: number) => Math.round(seconds * 10) / 10;
const finitePosition = (value: unknown) => (typeof value === "number" && Number.isFinite(value) && value > 0 ? value : 0);

export function createController(deps: ControllerDeps) {
  const { bridge, storage } = deps;
  const now = deps.now ?? (() => Date.now());
  const log = deps.log ?? ((...parts: unknown[]) => console.error(...parts));

  const [queue, setQueue] = createSignal<Song[]>([]);
  const [index, setIndex] = createSignal(-1);
  const [loading, setLoading] = createSignal(false);
  const [paused, setPaused] = createSignal(true);
  const [position, setPosition] = createSignal(0);
  const [volume, setVolumeSignal] = createSignal(readVolume(storage.get(VOLUME_KEY)));
  const [starred, setStarred] = createSignal(false);
  const [repeat, setRepeat] = createSignal<RepeatMode>(readRepeat(storage.get(REPEAT_KEY)));

  let playToken = 0;
  let lastSubmittedId = "";
  let radioSeed = "";
  let advancedBase = -1;
  let endedBase = -1;
  // The queue played to its end and nothing followed.
  let finished = false;
  // The engine's `plays` count at the newest status; -1 before the first.
  let lastPlays = -1;
  // Advances counted while a start is pending: dropped when it succeeds (the
  // engine then plays the new song), applied when it fails.
  let heldAdvances = 0;
  // After a start, advances are the old queue's until the engine counts the
  // new play.
  let startGuard: { plays: number; until: number } | null = null;
  let pollTimer: unknown = null;
  // While a new list's start is pending: the list and index that the engine
  // still plays, put back when the start fails and saved meanwhile.
  let committed: { queue: Song[]; index: number; owner: Owner | null } | null = null;
  // The account whose queue this is; only that account's sign-in sees it,
  // plays on in it or saves it.
  let queueOwner: Owner | null = null;
  // The newest start's song and where it stands now: queue moves during the
  // wait shift it, so the row marked at the answer is the song's own.
  let starting: { song: Song; index: number } | null = null;
  // Only the newest publication goes out; an older one still waiting for
  // its cover address is dropped.
  let publication = 0;
  // Heart clicks per song while answers are pending: the value the newest
  // asked for, and the newest request whose answer was applied.
  const stars = new Map<string, { wanted: boolean; applied: number; inFlight: number }>();
  let starToken = 0;
  // The similar-songs request for `radioSeed` while it is pending, shared by
  // the look-ahead and the end of the song.
  let radioAsk: Promise<boolean> | null = null;
  // Raised whenever the queue is replaced by another list.
  let listCount = 0;

  const current = (): Song | undefined => queue()[index()];
  const isStarred = (song: Song | undefined) => Boolean(song?.starred);

  function nextAutoIndex(): number {
    const length = queue().length;
    const i = index();
    if (length === 0) return -1;
    if (repeat() === "one") return i;
    if (i + 1 < length) return i + 1;
    return repeat() === "all" ? 0 : -1;
  }

  function nextManualIndex(): number {
    const length = queue().length;
    const i = index();
    if (length === 0) return -1;
    if (i + 1 < length) return i + 1;
    return repeat() === "off" ? -1 : 0;
  }

  const hasPrev = () => index() > 0 || position() > RESTART_AFTER_SECS;
  const hasNext = () => nextManualIndex() >= 0;

  function upcomingIds(i: number): string[] {
    const list = queue();
    const ids: string[] = [];
    if (list.length === 0) return ids;
    if (repeat() === "one") {
      const song = list[i];
      if (song) for (let n = 0; n < UPCOMING_LIMIT; n++) ids.push(song.id);
      return ids;
    }
    for (let k = i + 1; k < list.length && ids.length < UPCOMING_LIMIT; k++) ids.push(list[k].id);
    if (repeat() === "all") {
      if (list.length === 1) {
        if (ids.length === 0) ids.push(list[0].id);
        return ids;
      }
      for (let k = 0; ids.length < UPCOMING_LIMIT; k = (k + 1) % list.length) ids.push(list[k].id);
    }
    return ids;
  }

  function sendUpcoming(i: number): void {
    const ids = upcomingIds(i);
    bridge.playerSetUpcoming(ids, Boolean(deps.settings().crossfade)).catch(ignore);
  }

  async function publishNowPlaying(song: Song | undefined | null, positionSecs: number, isPaused: boolean) {
    const presence = () => Boolean(deps.settings().discordPresence);
    const mine = ++publication;
    if (!song) {
      bridge.mediaClear().catch(ignore);
      if (presence()) bridge.presenceClear().catch(ignore);
      return;
    }
    let artUrl: string | null = null;
    if (song.coverArt) {
      try {
        artUrl = await bridge.ndCoverUrl(song.coverArt, COVER_PUBLISH_SIZE);
      } catch {
        artUrl = null;
      }
      if (mine !== publication) return;
    }
    const record = {
      title: song.title,
      artist: song.artist ?? "",
      album: song.album ?? "",
      artUrl,
      durationSecs: song.duration ?? 0,
      positionSecs,
    };
    bridge.mediaUpdate({ ...record, playing: !isPaused }).catch(ignore);
    if (presence()) bridge.presenceUpdate({ ...record, paused: isPaused }).catch(ignore);
  }

  // A new play of the song at i begins (a start or an engine advance).
  function beginPlay(i: number, song: Song) {
    batch(() => {
      setIndex(i);
      setPosition(0);
      setStarred(isStarred(song));
    });
    bridge.ndScrobble(song.id, false).catch(ignore);
    void publishNowPlaying(song, 0, false);
    sendUpcoming(i);
  }

  async function playIndex(i: number, fade = false): Promise<void> {
    const song = queue()[i];
    if (!song) return;
    const token = ++playToken;
    const playsBefore = lastPlays;
    const mine = { song, index: i };
    starting = mine;
    heldAdvances = 0;
    setLoading(true);
    try {
      await bridge.playerPlay(song.id, fade);
    } catch {
      if (token === playToken) {
        starting = null;
        setLoading(false);
        const held = heldAdvances;
        heldAdvances = 0;
        putBackCommitted();
        if (held > 0) applyAdvances(held);
      }
      return;
    }
    if (token !== playToken) return;
    starting = null;
    committed = null;
    heldAdvances = 0;
    startGuard = playsBefore >= 0 ? { plays: playsBefore, until: now() + START_GUARD_MS } : null;
    finished = false;
    const at = queue()[mine.index] === song ? mine.index : queue().indexOf(song);
    batch(() => {
      setPaused(false);
      setLoading(false);
      beginPlay(at >= 0 ? at : i, song);
    });
  }

  // A start of a new list that fails puts the previous queue back, so the
  // page keeps showing what the engine still plays.
  function putBackCommitted(): void {
    const previous = committed;
    committed = null;
    if (!previous) return;
    queueOwner = previous.owner;
    batch(() => {
      setQueue(previous.queue);
      setIndex(previous.index);
    });
  }

  function playList(list: Song[], start: number): Promise<void> {
    committed ??= { queue: queue(), index: index(), owner: queueOwner };
    queueOwner = deps.owner?.() ?? null;
    listCount++;
    setQueue(list);
    deps.setQueueOpen?.(true);
    return playIndex(start);
  }

  function next(): void {
    const k = nextManualIndex();
    if (k >= 0) void playIndex(k);
  }

  function autoNext(): void {
    const k = nextAutoIndex();
    if (k >= 0) void playIndex(k);
  }

  function previous(): void {
    if (position() > RESTART_AFTER_SECS) void seek(0);
    else if (index() > 0) void playIndex(index() - 1);
  }

  // The engine has nothing left to play: the bar offers Play, which starts
  // the last song again.
  function finishQueue(): void {
    finished = true;
    setPaused(true);
    void publishNowPlaying(current(), position(), true);
  }

  async function togglePause(): Promise<void> {
    if (finished && paused() && index() >= 0) return playIndex(index());
    const wasPaused = paused();
    try {
      if (wasPaused) await bridge.playerResume();
      else await bridge.playerPause();
    } catch {
      return;
    }
    setPaused(!wasPaused);
    void publishNowPlaying(current(), position(), paused());
  }

  async function seek(seconds: number): Promise<void> {
    setPosition(seconds);
    try {
      await bridge.playerSeek(seconds);
    } catch {
      return;
    }
    void publishNowPlaying(current(), seconds, paused());
  }

  async function setVolume(value: number): Promise<void> {
    const x = clamp01(value);
    setVolumeSignal(x);
    storage.set(VOLUME_KEY, String(x));
    await bridge.playerSetVolume(x).catch(ignore);
  }

  function cycleRepeat(): void {
    const mode = repeat();
    const nextMode: RepeatMode = mode === "off" ? "all" : mode === "all" ? "one" : "off";
    setRepeat(nextMode);
    storage.set(REPEAT_KEY, nextMode);
    sendUpcoming(index());
  }

  async function toggleStar(song?: Song, value?: boolean): Promise<void> {
    const target = song ?? current();
    if (!target) return;
    const state = stars.get(target.id) ?? { wanted: false, applied: 0, inFlight: 0 };
    const shown = state.inFlight > 0 ? state.wanted : song ? isStarred(song) : starred();
    const wanted = value ?? !shown;
    const token = ++starToken;
    state.wanted = wanted;
    state.inFlight++;
    stars.set(target.id, state);
    let failure: { reason: unknown } | null = null;
    try {
      await bridge.ndSetStarred(target.id, wanted);
    } catch (reason) {
      failure = { reason };
    }
    if (--state.inFlight === 0) stars.delete(target.id);
    if (failure) {
      log("star failed", failure.reason);
      return;
    }
    // A newer click's answer came first: it holds the value the server keeps.
    if (token < state.applied) return;
    state.applied = token;
    if (wanted) target.starred = new Date(now()).toISOString();
    else delete target.starred;
    if (current()?.id === target.id) setStarred(wanted);
    deps.raiseFavorites?.();
  }

  function insertIntoQueue(list: Song[], at: "next" | "last"): void {
    if (queue().length === 0) {
      void playList(list, 0);
      return;
    }
    const copy = queue().slice();
    const where = at === "last" ? copy.length : index() < 0 ? 0 : index() + 1;
    copy.splice(where, 0, ...list);
    if (starting) starting.index = indexAfterInsert(starting.index, where, list.length);
    setQueue(copy);
    sendUpcoming(index());
  }

  const queueNext = (list: Song[]) => insertIntoQueue(list, "next");
  const queueLast = (list: Song[]) => insertIntoQueue(list, "last");

  function reorder(from: number, to: number): void {
    if (from === to) return;
    const copy = queue().slice();
    const [moved] = copy.splice(from, 1);
    if (moved === undefined) return;
    copy.splice(to, 0, moved);
    const moved_index = indexAfterMove(index(), from, to);
    if (starting) starting.index = indexAfterMove(starting.index, from, to);
    batch(() => {
      setQueue(copy);
      setIndex(moved_index);
    });
    sendUpcoming(moved_index);
  }

  function submitPlayed(song: Song | undefined) {
    if (!song || song.id === lastSubmittedId) return;
    lastSubmittedId = song.id;
    bridge.ndScrobble(song.id, true).catch(ignore);
  }

  function applyAdvances(n: number): void {
    for (let step = 0; step < n; step++) {
      const left = current();
      const k = nextAutoIndex();
      const nextSong = queue()[k];
      if (!nextSong) return;
      submitPlayed(left);
      beginPlay(k, nextSong);
    }
  }

  // Each seed is asked once; a second caller while the answer is pending
  // shares it. An answer for a list that was replaced meanwhile is dropped.
  function extendWithSimilar(): Promise<boolean> {
    const list = queue();
    const seed = list[list.length - 1];
    if (!seed) return Promise.resolve(false);
    if (seed.id === radioSeed) return radioAsk ?? Promise.resolve(false);
    radioSeed = seed.id;
    const queued = new Set(list.map((song) => song.id));
    const askedFor = listCount;
    const ask = bridge.ndGetSimilar(seed.id, RADIO_COUNT).then(
      (similar) => {
        const fresh = (Array.isArray(similar) ? similar : []).filter((song) => !queued.has(song.id));
        if (fresh.length === 0 || askedFor !== listCount) return false;
        setQueue([...queue(), ...fresh]);
        return true;
      },
      () => false,
    );
    radioAsk = ask;
    void ask.then(() => {
      if (radioAsk === ask) radioAsk = null;
    });
    return ask;
  }

  // The end of the last song: similar songs continue it, unless the
  // listener started something while they were asked for.
  async function continueWithRadio(): Promise<void> {
    const token = playToken;
    const added = await extendWithSimilar();
    if (token !== playToken) {
      if (added) sendUpcoming(index());
    } else if (added) autoNext();
    else finishQueue();
  }

  // One tick of the status poll. Baselines move before anything is awaited,
  // so overlapping ticks never act on a count twice.
  async function tick(): Promise<void> {
    if (!deps.signedIn()) return;
    let status: PlayerStatus;
    try {
      status = await bridge.playerStatus();
    } catch {
      return;
    }
    if (typeof status !== "object" || status === null) return;
    const plays = Number(status.plays);
    if (Number.isFinite(plays) && plays > lastPlays) lastPlays = plays;
    if (advancedBase < 0) advancedBase = status.advanced;
    if (endedBase < 0) endedBase = status.ended;

    let stale = false;
    if (startGuard) {
      if (plays > startGuard.plays || now() >= startGuard.until) {
        // The status that first counts the new play still carries the old
        // queue's advances.
        stale = plays > startGuard.plays;
        startGuard = null;
      } else stale = true;
    }
    if (status.advanced > advancedBase) {
      const n = status.advanced - advancedBase;
      advancedBase = status.advanced;
      if (loading()) heldAdvances += n;
      else if (!stale) applyAdvances(n);
    }

    if (loading()) {
      endedBase = Math.max(endedBase, status.ended);
      return;
    }
    const positionSecs = Number.isFinite(status.positionSecs) ? status.positionSecs : 0;
    setPosition(positionSecs);

    const song = current();
    const duration = song?.duration ?? 0;
    if (song && song.id !== lastSubmittedId && status.active && duration > 0) {
      if (positionSecs >= Math.min(duration / 2, 240)) submitPlayed(song);
    }

    const radio = () => repeat() === "off" && Boolean(deps.settings().radio);
    if (
      radio() &&
      song &&
      index() + 1 >= queue().length &&
      duration > 0 &&
      duration - positionSecs <= RADIO_LOOKAHEAD_SECS
    ) {
      void extendWithSimilar().then((added) => {
        if (added) sendUpcoming(index());
      });
    }

    if (status.ended > endedBase) {
      endedBase = status.ended;
      if (nextAutoIndex() >= 0) autoNext();
      else if (radio()) await continueWithRadio();
      else finishQueue();
    }
  }

  function startPolling(): void {
    if (pollTimer !== null) return;
    const every = deps.setInterval ?? ((run: () => void, ms: number) => setInterval(run, ms));
    pollTimer = every(() => void tick(), POLL_MS);
  }

  function stopPolling(): void {
    if (pollTimer === null) return;
    (deps.clearInterval ?? ((timer: unknown) => clearInterval(timer as ReturnType<typeof setInterval>)))(pollTimer);
    pollTimer = null;
  }

  // What the last save wrote: the session record without its place, and the place.
  let written: { queue: string; place: string; stamp: string } | null = null;
  let writes = 0;

  // Writes what changed since the last save: the whole record when the
  // queue window, the index or a song record changed, else the place alone.
  // `always` writes the whole record whatever changed (the window closes).
  function saveSession(always = false): void {
    const list = committed ? committed.queue : queue();
    const i = committed ? committed.index : index();
    const listOwner = committed ? committed.owner : queueOwner;
    if (list.length === 0 || i < 0) return;
    const owner = deps.owner?.() ?? null;
    if (deps.owner && !sameAccount(listOwner, owner)) return;
    const start = Math.max(0, Math.min(i - SESSION_BEFORE, list.length - SESSION_LIMIT));
    // Unknown while the engine has not yet counted the newest start.
    const counted = startGuard === null && lastPlays >= 0 && advancedBase >= 0;
    const place = {
      position: savedPosition(position()),
      ...(counted ? { plays: lastPlays, advanced: advancedBase - heldAdvances } : {}),
      ...(lastSubmittedId ? { submitted: lastSubmittedId } : {}),
    };
    const placeText = JSON.stringify(place);
    const held = {
      songs: list.slice(start, start + SESSION_LIMIT),
      index: i - start,
      ...(owner ? { server: owner.server, username: owner.username } : {}),
    };
    const queueText = JSON.stringify(held);
    if (!always && written && written.queue === queueText) {
      if (written.place === placeText) return;
      if (storage.setJSON(PLACE_KEY, { ...place, stamp: written.stamp })) written.place = placeText;
      return;
    }
    const stamp = `${now()}.${++writes}`;
    written = storage.setJSON(SESSION_KEY, { ...held, ...place, stamp }) ? { queue: queueText, place: placeText, stamp } : null;
  }

  // The saved queue when it can be restored for the signed-in account; an
  // unreadable one and another account's are removed.
  function readSession(): { saved: SavedSession; songs: Song[]; index: number; song: Song } | null {
    const text = storage.get(SESSION_KEY);
    if (text === null) return null;
    let saved: SavedSession;
    try {
      saved = JSON.parse(text) as SavedSession;
    } catch {
      storage.remove(SESSION_KEY);
      return null;
    }
    if (typeof saved !== "object" || saved === null || !Array.isArray(saved.songs)) {
      storage.remove(SESSION_KEY);
      return null;
    }
    // Another account's queue is never shown or played.
    const owner = deps.owner?.();
    if (owner && typeof saved.server === "string" && (saved.server !== owner.server || saved.username !== owner.username)) {
      storage.remove(SESSION_KEY);
      return null;
    }
    const songs = saved.songs as Song[];
    const savedIndex = typeof saved.index === "number" ? saved.index : -1;
    const song = songs[savedIndex];
    if (!song || typeof song !== "object" || typeof song.id !== "string") return null;
    const place = storage.getJSON<SavedPlace>(PLACE_KEY);
    if (typeof place === "object" && place !== null && typeof saved.stamp === "string" && place.stamp === saved.stamp)
      saved = { ...saved, position: place.position, plays: place.plays, advanced: place.advanced, submitted: place.submitted };
    return { saved, songs, index: savedIndex, song };
  }

  // After a page load the page and the engine agree: the saved queue is
  // restored, following the engine when it still plays the saved start, or
  // the engine is stopped and the media controls cleared.
  async function restoreSession(): Promise<void> {
    const token = ++playToken;
    const found = deps.signedIn() ? readSession() : null;
    let engine: PlayerStatus | null = null;
    try {
      engine = await bridge.playerStatus();
    } catch {
      engine = null;
    }
    // A start made meanwhile is newer and decides.
    if (token !== playToken) return;
    if (!found) {
      if (!engine || engine.active) bridge.playerStop().catch(ignore);
      void publishNowPlaying(null, 0, true);
      return;
    }
    const { saved, songs, index: savedIndex, song } = found;
    listCount++;
    queueOwner = deps.owner?.() ?? null;
    if (typeof saved.submitted === "string") lastSubmittedId = saved.submitted;
    const following =
      engine !== null &&
      engine.active &&
      typeof saved.plays === "number" &&
      saved.plays === engine.plays &&
      typeof saved.advanced === "number" &&
      engine.advanced >= saved.advanced;
    if (following && engine) return follow(engine, songs, savedIndex, saved.advanced as number);

    const at = finitePosition(saved.position);
    batch(() => {
      setQueue(songs);
      setIndex(savedIndex);
      setPosition(at);
      setPaused(true);
      setStarred(isStarred(song));
    });
    deps.setQueueOpen?.(true);
    const playsBefore = lastPlays;
    try {
      await bridge.playerPlay(song.id, false, at);
    } catch {
      return;
    }
    if (token !== playToken) return;
    if (playsBefore >= 0) startGuard = { plays: playsBefore, until: now() + START_GUARD_MS };
    void publishNowPlaying(song, at, true);
    sendUpcoming(savedIndex);
  }

  // The engine still plays the saved start: the page takes its state over,
  // with the advances it made since the save.
  function follow(engine: PlayerStatus, songs: Song[], savedIndex: number, savedAdvanced: number): void {
    const at = Number.isFinite(engine.positionSecs) ? Math.max(0, engine.positionSecs) : 0;
    lastPlays = Math.max(lastPlays, engine.plays);
    startGuard = null;
    finished = false;
    endedBase = Math.max(endedBase, engine.ended);
    const steps = engine.advanced - savedAdvanced;
    advancedBase = engine.advanced;
    batch(() => {
      setQueue(songs);
      setIndex(savedIndex);
      setStarred(isStarred(songs[savedIndex]));
      if (steps > 0) applyAdvances(steps);
      else sendUpcoming(savedIndex);
      setPosition(at);
      setPaused(engine.paused);
    });
    deps.setQueueOpen?.(true);
    void publishNowPlaying(current(), at, engine.paused);
  }

  // Signing in as another account: the previous account's queue is neither
  // shown, played on nor saved.
  function accountChanged(): void {
    if (queueOwner === null || sameAccount(queueOwner, deps.owner?.())) return;
    const hadSong = current() !== undefined;
    ++playToken;
    committed = null;
    starting = null;
    queueOwner = null;
    heldAdvances = 0;
    finished = false;
    listCount++;
    batch(() => {
      setQueue([]);
      setIndex(-1);
      setPosition(0);
      setPaused(true);
      setStarred(false);
      setLoading(false);
    });
    if (!hadSong) return;
    bridge.playerStop().catch(ignore);
    void publishNowPlaying(null, 0, true);
  }

  return {
    queue,
    index,
    current,
    loading,
    paused,
    position,
    volume,
    starred,
    repeat,
    hasPrev,
    hasNext,
    playList,
    playIndex,
    next,
    autoNext,
    previous,
    togglePause,
    seek,
    setVolume,
    cycleRepeat,
    toggleStar,
    queueNext,
    queueLast,
    reorder,
    nextAutoIndex,
    nextManualIndex,
    sendUpcoming,
    publishNowPlaying,
    saveSession,
    restoreSession,
    accountChanged,
    extendWithSimilar,
    tick,
    startPolling,
    stopPolling,
  };
}

export type Controller = ReturnType<typeof createController>;
