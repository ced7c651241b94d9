// The playback controller: the page owns the play queue and drives the
// engine, which knows only the current song and the ids that follow it.
// Composed of one module per job: the queue's rules (queueRules), keeping up
// with the engine (engineFollow), the now-playing publication (nowPlaying),
// radio mode (radio), the saved session (session) and the heart
// (favourites); here the operations that views call, scrobbles, the volume
// and the repeat mode.

import { batch, createSignal } from "solid-js";

import type * as bridgeModule from "../api/bridge";
import type { PlayerStatus, RepeatMode, Settings, Song } from "../api/types";
import type * as storageModule from "../lib/storage";
import { createEngineFollow, type EngineBridge, type EngineCounts, playedOn, stillPlays } from "./engineFollow";
import { createFavourites, type FavouritesBridge } from "./favourites";
import { createNowPlaying, type NowPlayingBridge } from "./nowPlaying";
import {
  indexAfterInsert,
  indexAfterMove,
  insertPosition,
  movedEntry,
  nextAutoIndex as autoIndex,
  nextManualIndex as manualIndex,
  nextRepeat,
  previousStep,
  RESTART_AFTER_SECS,
  upcomingIds,
} from "./queueRules";
import { createRadio, lookAheadDue, type RadioBridge } from "./radio";
import { createSessionStore, type Owner, sameAccount, type SavedState } from "./session";

export const VOLUME_KEY = "lumisong.volume";
export const REPEAT_KEY = "lumisong.repeat";

// A song counts as played at half its length, or after four minutes.
const PLAYED_AFTER_SECS = 240;

export type ControllerBridge = Pick<
  typeof bridgeModule,
  | "playerPlay"
  | "playerSetUpcoming"
  | "playerPause"
  | "playerResume"
  | "playerStop"
  | "playerSeek"
  | "playerSetVolume"
  | "ndScrobble"
> &
  FavouritesBridge &
  EngineBridge &
  NowPlayingBridge &
  RadioBridge;

export type ControllerStorage = Pick<typeof storageModule, "get" | "set" | "getJSON" | "setJSON" | "remove">;

export type ControllerDeps = {
  bridge: ControllerBridge;
  storage: ControllerStorage;
  settings: () => Pick<Settings, "crossfade" | "radio" | "discordPresence">;
  signedIn: () => boolean;
  owner?: () => Owner | null;
  setQueueOpen?: (open: boolean) => void;
  raiseFavorites?: () => void;
  // Shows the listener a short message.
  notify?: (text: string) => void;
  now?: () => number;
  setInterval?: (run: () => void, ms: number) => unknown;
  clearInterval?: (timer: unknown) => void;
  log?: (...parts: unknown[]) => void;
};

const ignore = () => {};

export function readVolume(text: string | null): number {
  const value = text === null ? NaN : parseFloat(text);
  return Number.isNaN(value) ? 1 : Math.min(1, Math.max(0, value));
}

export function readRepeat(text: string | null): RepeatMode {
  return text === "all" || text === "one" ? text : "off";
}

const unheardReason = (reason: string) => reason.trim().replace(/\.+$/, "") || "no output device opened";

// What the listener reads when the engine's output could not be opened or was lost.
export function unheardMessage(reason: string): string {
  return `The sound can't be heard: ${unheardReason(reason)}. Press Play to try again.`;
}

// What the player bar says until a play is heard again.
export function unheardLine(reason: string): string {
  return `Can't be heard: ${unheardReason(reason)}`;
}

// What the listener reads when a song could not be played.
export function cantPlayMessage(title: string, reason: string): string {
  return `Can't play ${title}: ${reason.trim() || "it could not be opened"}`;
}

const clamp01 = (value: number) => (Number.isNaN(value) ? 0 : Math.min(1, Math.max(0, value)));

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
  const [unheard, setUnheard] = createSignal<string | null>(null);

  let playToken = 0;
  let lastSubmittedId = "";
  // The queue played to its end and nothing followed.
  let finished = false;
  // While a new list's start is pending: the list and index that the engine
  // still plays, put back when the start fails and saved meanwhile.
  let committed: { queue: Song[]; index: number; owner: Owner | null } | null = null;
  // The account whose queue this is; only that account's sign-in sees it,
  // plays on in it or saves it.
  let queueOwner: Owner | null = null;
  // The newest start's song and where it stands now: queue moves during the
  // wait shift it, so the row marked at the answer is the song's own.
  let starting: { song: Song; index: number } | null = null;
  // Raised whenever the queue is replaced by another list.
  let listCount = 0;
  // The next song failed while the current one plays on: its end goes on
  // past it. With the failures in a row it ended.
  let skipFailed: { id: string; inRow: number } | null = null;
  // The saved queue waits for the page's first sign-in, whenever it comes,
  // unless something was started before it.
  let restoreDue = true;
  // While the sound is not heard: the position of the latest status that
  // played, so the next one shows whether the song moves on.
  let heardFrom: number | null = null;

  const nowPlaying = createNowPlaying({ bridge, presence: () => Boolean(deps.settings().discordPresence) });
  const publishNowPlaying = nowPlaying.publish;
  const radio = createRadio({ bridge, queue, setQueue, listCount: () => listCount });
  const extendWithSimilar = radio.extendWithSimilar;
  const session = createSessionStore({ storage, now });
  const engine = createEngineFollow({
    bridge,
    signedIn: deps.signedIn,
    now,
    loading,
    applyAdvances: (n) => applyAdvances(n),
    onStatus: (positionSecs, active) => followStatus(positionSecs, active),
    onEnded: () => songEnded(),
    onOutputFailed: (reason, status) => outputFailed(reason, status),
    onPlayFailed: (songId, reason, active, inRow) => playFailed(songId, reason, active, inRow),
    whileSignedOut: () => void followSignedOut(),
    setInterval: deps.setInterval,
    clearInterval: deps.clearInterval,
  });

  const current = (): Song | undefined => queue()[index()];
  const isStarred = (song: Song | undefined) => Boolean(song?.starred);
  const { toggleStar } = createFavourites({
    bridge,
    now,
    log,
    current,
    starred,
    setStarred,
    raiseFavorites: deps.raiseFavorites,
  });

  const nextAutoIndex = () => autoIndex(queue().length, index(), repeat());
  const nextManualIndex = () => manualIndex(queue().length, index(), repeat());
  const hasPrev = () => index() > 0 || position() > RESTART_AFTER_SECS;
  const hasNext = () => nextManualIndex() >= 0;

  function sendUpcoming(i: number): void {
    const ids = upcomingIds(queue(), i, repeat());
    bridge.playerSetUpcoming(ids, Boolean(deps.settings().crossfade)).catch(ignore);
  }

  // A new play of the song at i begins (a start or an engine advance).
  function beginPlay(i: number, song: Song) {
    skipFailed = null;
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
    restoreDue = false;
    const token = ++playToken;
    const playsBefore = engine.startSent();
    const mine = { song, index: i };
    starting = mine;
    setLoading(true);
    try {
      await bridge.playerPlay(song.id, fade);
    } catch {
      if (token === playToken) {
        starting = null;
        setLoading(false);
        const held = engine.startFailed();
        putBackCommitted();
        if (held > 0) applyAdvances(held);
      }
      return;
    }
    if (token !== playToken) return;
    starting = null;
    committed = null;
    engine.startTaken(playsBefore);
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
    const step = previousStep(position(), index());
    if (step === "restart") void seek(0);
    else if (step !== null) void playIndex(step);
  }

  // The engine has nothing left to play: the bar offers Play, which starts
  // the last song again.
  function finishQueue(): void {
    finished = true;
    setPaused(true);
    void publishNowPlaying(current(), position(), true);
  }

  // Nothing reaches a device: the bar says so until a play is heard; the
  // song is shown paused where it stands when the engine stopped playing it,
  // and the next Play tries the device again.
  function outputFailed(reason: string, status: PlayerStatus): void {
    deps.notify?.(unheardMessage(reason));
    setUnheard(unheardLine(reason));
    heardFrom = null;
    const song = current();
    if (!song || (status.active && !status.paused)) return;
    setPaused(true);
    void publishNowPlaying(song, position(), true);
  }

  // A play is heard once the engine, holding the song and playing it, has
  // moved on from one status to the next.
  function followHeard(positionSecs: number, active: boolean): void {
    if (unheard() === null) return;
    if (!active || paused()) heardFrom = null;
    else if (heardFrom === null || positionSecs <= heardFrom) heardFrom = positionSecs;
    else {
      heardFrom = null;
      setUnheard(null);
    }
  }

  // The engine holds no song (its output never opened): Play starts the
  // current one again where it stood; a resume would have nothing to resume.
  async function playFrom(at: number): Promise<void> {
    const song = current();
    if (!song) return;
    const token = ++playToken;
    const playsBefore = engine.startSent();
    setLoading(true);
    try {
      await bridge.playerPlay(song.id, false, at);
      if (token === playToken) await bridge.playerResume();
    } catch {
      if (token === playToken) {
        setLoading(false);
        const held = engine.startFailed();
        if (held > 0) applyAdvances(held);
      }
      return;
    }
    if (token !== playToken) return;
    engine.startTaken(playsBefore);
    batch(() => {
      setPaused(false);
      setLoading(false);
    });
    void publishNowPlaying(song, at, false);
    sendUpcoming(index());
  }

  async function togglePause(): Promise<void> {
    // The start decides: a failed one leaves the page as it was before it.
    if (loading()) return;
    if (finished && paused() && index() >= 0) return playIndex(index());
    if (paused() && engine.active() === false) return playFrom(position());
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
    const mode = nextRepeat(repeat());
    setRepeat(mode);
    storage.set(REPEAT_KEY, mode);
    sendUpcoming(index());
  }

  function insertIntoQueue(list: Song[], at: "next" | "last"): void {
    if (queue().length === 0) {
      void playList(list, 0);
      return;
    }
    const copy = queue().slice();
    const where = insertPosition(copy.length, index(), at);
    copy.splice(where, 0, ...list);
    if (starting) starting.index = indexAfterInsert(starting.index, where, list.length);
    setQueue(copy);
    sendUpcoming(index());
  }

  const queueNext = (list: Song[]) => insertIntoQueue(list, "next");
  const queueLast = (list: Song[]) => insertIntoQueue(list, "last");

  function reorder(from: number, to: number): void {
    const copy = movedEntry(queue(), from, to);
    if (!copy) return;
    const movedIndex = indexAfterMove(index(), from, to);
    if (starting) starting.index = indexAfterMove(starting.index, from, to);
    batch(() => {
      setQueue(copy);
      setIndex(movedIndex);
    });
    sendUpcoming(movedIndex);
  }

  function submitPlayed(song: Song | undefined) {
    if (!song || song.id === lastSubmittedId) return;
    lastSubmittedId = song.id;
    bridge.ndScrobble(song.id, true).catch(ignore);
  }

  function applyAdvances(n: number): void {
    for (let step = 0; step < n; step++) {
      const left = current();
      let k = nextAutoIndex();
      // The engine went past the next song, which it could not play.
      if (skipFailed && k !== index() && queue()[k]?.id === skipFailed.id) k = autoIndex(queue().length, k, repeat());
      const nextSong = queue()[k];
      if (!nextSong) return;
      submitPlayed(left);
      beginPlay(k, nextSong);
    }
  }

  const radioOn = () => repeat() === "off" && Boolean(deps.settings().radio);

  // A status outside a pending start: the position, the played threshold
  // and the radio look-ahead.
  function followStatus(positionSecs: number, active: boolean): void {
    followHeard(positionSecs, active);
    // An engine without a song has no position: the song keeps its own.
    if (active || finished) setPosition(positionSecs);
    const song = current();
    const duration = song?.duration ?? 0;
    if (song && song.id !== lastSubmittedId && active && duration > 0) {
      if (positionSecs >= Math.min(duration / 2, PLAYED_AFTER_SECS)) submitPlayed(song);
    }
    if (radioOn() && song && lookAheadDue(index() + 1 >= queue().length, duration, positionSecs)) {
      void extendWithSimilar().then((added) => {
        if (added) sendUpcoming(index());
      });
    }
  }

  // A song that cannot be played: the listener is told, and the queue goes
  // on from it as at its end once the engine plays nothing. True when it
  // went on.
  function playFailed(songId: string, reason: string, active: boolean, inRow: number): boolean {
    const list = queue();
    const k = nextAutoIndex();
    const at = !songId || current()?.id === songId ? index() : list[k]?.id === songId ? k : -1;
    const song = at >= 0 ? list[at] : list.find((entry) => entry.id === songId);
    if (song) deps.notify?.(cantPlayMessage(song.title, reason));
    if (at < 0) return false;
    if (active) {
      if (at !== index()) skipFailed = { id: songId, inRow };
      return false;
    }
    // A song loaded paused (a restored queue) waits for Play.
    if (paused()) return false;
    goOnAfterFailure(at, inRow);
    return true;
  }

  // As at the end of the song at i, which could not be played; under repeat
  // one it is not tried again and again. When every song of the queue
  // failed in a row, the queue stops.
  function goOnAfterFailure(i: number, inRow: number): void {
    if (i !== index()) setIndex(i);
    if (inRow >= queue().length) return finishQueue();
    const k = repeat() === "one" ? nextManualIndex() : nextAutoIndex();
    if (k >= 0) void playIndex(k);
    else if (radioOn()) void continueWithRadio();
    else finishQueue();
  }

  async function songEnded(): Promise<void> {
    const failed = skipFailed;
    skipFailed = null;
    const k = nextAutoIndex();
    if (failed && k >= 0 && queue()[k]?.id === failed.id) return goOnAfterFailure(k, failed.inRow);
    if (nextAutoIndex() >= 0) autoNext();
    else if (radioOn()) await continueWithRadio();
    else finishQueue();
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

  function saveSession(always = false): void {
    const owner = deps.owner?.() ?? null;
    if (deps.owner && !sameAccount(committed ? committed.owner : queueOwner, owner)) return;
    session.save(
      {
        queue: committed ? committed.queue : queue(),
        index: committed ? committed.index : index(),
        position: position(),
        owner,
        counts: engine.counts(),
        submitted: lastSubmittedId,
      },
      always,
    );
  }

  // After a page load the page and the engine agree once an account is
  // signed in: its saved queue is restored, following the engine when it
  // still plays the saved start, or the engine is stopped and the media
  // controls cleared. Signed out, what the engine plays is left alone until
  // the first sign-in. The restore is for the account signed in when it
  // began: a logout or another account's sign-in while it waits drops it, and
  // the restore is due again, for whoever is signed in by then.
  async function restoreSession(): Promise<void> {
    if (!restoreDue || !deps.signedIn()) return;
    restoreDue = false;
    awaySaved = undefined;
    awayShown = null;
    const token = ++playToken;
    const owner = deps.owner?.() ?? null;
    const stillMine = () => deps.signedIn() && (!deps.owner || sameAccount(owner, deps.owner()));
    const found = session.read(owner);
    let status: PlayerStatus | null = null;
    try {
      status = await bridge.playerStatus();
    } catch {
      status = null;
    }
    // A start made meanwhile is newer and decides.
    if (token !== playToken) return;
    if (!stillMine()) {
      restoreDue = true;
      void restoreSession();
      return;
    }
    if (!found) {
      if (!status || status.active) bridge.playerStop().catch(ignore);
      void publishNowPlaying(null, 0, true);
      return;
    }
    listCount++;
    queueOwner = owner;
    if (found.submitted !== null) lastSubmittedId = found.submitted;
    if (found.counts && stillPlays(status, found.counts)) return follow(status, found, found.counts);
    if (found.counts && playedOn(status, found.counts)) return followToEnd(status, found, found.counts);

    const { songs, index: savedIndex, song, position: at } = found;
    batch(() => {
      setQueue(songs);
      setIndex(savedIndex);
      setPosition(at);
      setPaused(true);
      setStarred(isStarred(song));
    });
    deps.setQueueOpen?.(true);
    const playsBefore = engine.plays();
    try {
      await bridge.playerPlay(song.id, false, at);
    } catch {
      return;
    }
    // The queue is shown already; another account's sign-in has dropped it.
    if (token !== playToken || (deps.owner && !sameAccount(owner, deps.owner()))) return;
    engine.restoreTaken(playsBefore);
    void publishNowPlaying(song, at, true);
    // A reorder during the load has sent the list for where the song stands now.
    sendUpcoming(index());
  }

  // The engine still plays the saved start: the page takes its state over,
  // with the advances it made since the save.
  function follow(status: PlayerStatus, found: SavedState, counts: EngineCounts): void {
    const at = Number.isFinite(status.positionSecs) ? Math.max(0, status.positionSecs) : 0;
    finished = false;
    const steps = engine.follow(status, counts);
    batch(() => {
      setQueue(found.songs);
      setIndex(found.index);
      setStarred(isStarred(found.song));
      if (steps > 0) applyAdvances(steps);
      else sendUpcoming(found.index);
      setPosition(at);
      setPaused(status.paused);
    });
    deps.setQueueOpen?.(true);
    void publishNowPlaying(current(), at, status.paused);
  }

  // The engine played on from the saved start to the end of the queue: the
  // page moves through those advances and shows the queue finished there.
  function followToEnd(status: PlayerStatus, found: SavedState, counts: EngineCounts): void {
    const at = Number.isFinite(status.positionSecs) ? Math.max(0, status.positionSecs) : 0;
    const steps = engine.follow(status, counts);
    batch(() => {
      setQueue(found.songs);
      setIndex(found.index);
      setStarred(isStarred(found.song));
      applyAdvances(steps);
      setPosition(at);
    });
    deps.setQueueOpen?.(true);
    finishQueue();
  }

  // Signed out with the restore still due, the page shows no queue, yet the
  // engine may play on from the page before: the media controls pause it
  // (a pause keeps the start, so the same account's sign-in still follows
  // it) and play resumes it, and they show what it holds as it moves on.
  const away = () => restoreDue && !deps.signedIn();
  // The saved queue while away, read once; what the media controls show,
  // null until the first status, which the page before is taken to have shown.
  let awaySaved: SavedState | null | undefined;
  let awayShown: string | null = null;
  let awayAsking = false;

  async function controlSignedOut(command: "play" | "pause" | "toggle"): Promise<void> {
    if (!away()) return;
    const status = await awayStatus();
    if (!status || !away()) return;
    // Nothing to pause or resume: the controls stop showing a song.
    if (!status.active) return showAway(status, true);
    const pause = command === "pause" || (command === "toggle" && !status.paused);
    if (pause !== status.paused) {
      try {
        await (pause ? bridge.playerPause() : bridge.playerResume());
      } catch {
        return;
      }
    }
    // A sign-in meanwhile publishes what it restores.
    if (away()) showAway({ ...status, paused: pause }, true);
  }

  // The poll while away: the media controls follow the engine's changes.
  async function followSignedOut(): Promise<void> {
    if (!away() || awayAsking) return;
    awayAsking = true;
    const status = await awayStatus();
    awayAsking = false;
    if (status && away()) showAway(status, awayShown !== null);
  }

  async function awayStatus(): Promise<PlayerStatus | null> {
    try {
      const status = await bridge.playerStatus();
      return typeof status === "object" && status !== null ? status : null;
    } catch {
      return null;
    }
  }

  function showAway(status: PlayerStatus, publish: boolean): void {
    if (awaySaved === undefined) awaySaved = session.read(deps.owner?.());
    const song = status.active ? songReached(status, awaySaved) : undefined;
    // A song the saved queue does not tell is left as it is shown.
    if (status.active && !song) return;
    const shown = song ? `${status.plays}.${status.advanced}.${song.id}.${status.paused}` : "";
    if (shown === awayShown) return;
    awayShown = shown;
    if (!publish) return;
    const at = Number.isFinite(status.positionSecs) ? status.positionSecs : 0;
    void publishNowPlaying(song ?? null, at, status.paused);
  }

  // The saved queue's song that the engine holds, when it still plays the saved start.
  function songReached(status: PlayerStatus, found: SavedState | null): Song | undefined {
    if (!found?.counts || !stillPlays(status, found.counts)) return undefined;
    let at = found.index;
    for (let step = found.counts.advanced; step < status.advanced && at >= 0; step++)
      at = autoIndex(found.songs.length, at, repeat());
    return found.songs[at];
  }

  // A sign-in through the login screen: the first one restores the saved
  // queue; later, another account's sign-in drops the previous account's
  // queue, which is then neither shown, played on nor saved.
  function afterSignIn(): void {
    if (restoreDue) {
      void restoreSession();
      return;
    }
    if (queueOwner === null || sameAccount(queueOwner, deps.owner?.())) return;
    const hadSong = current() !== undefined;
    ++playToken;
    committed = null;
    starting = null;
    queueOwner = null;
    engine.dropHeld();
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
    unheard,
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
    controlSignedOut,
    savedQueueRemoved: session.forget,
    afterSignIn,
    extendWithSimilar,
    tick: engine.tick,
    startPolling: engine.startPolling,
    stopPolling: engine.stopPolling,
  };
}

export type Controller = ReturnType<typeof createController>;
