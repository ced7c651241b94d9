// The playback controller: the page owns the play queue and drives the
// engine, which knows only the current song and the ids that follow it.
// Composed of one module per job: the queue's rules (queueRules), keeping up
// with the engine (engineFollow), the now-playing publication (nowPlaying),
// radio mode (radio), the saved session (session), its restore (restore), the
// media controls while signed out before it (signedOut), whether the sound is
// heard (audibility), songs that could not be played (playFailures) and the
// heart (favourites); here the operations that views call, scrobbles, the
// volume and the repeat mode.

import { batch, createSignal } from "solid-js";

import type * as bridgeModule from "../api/bridge";
import type { RepeatMode, Settings, Song } from "../api/types";
import type * as storageModule from "../lib/storage";
import { createAudibility } from "./audibility";
import { createEngineFollow, type EngineBridge } from "./engineFollow";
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
import { createPlayFailures } from "./playFailures";
import { createRadio, lookAheadDue, type RadioBridge } from "./radio";
import { createRestore, type RestoreBridge } from "./restore";
import { createSessionStore, type Owner, sameAccount } from "./session";
import { createSignedOut, type SignedOutBridge } from "./signedOut";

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
  RadioBridge &
  RestoreBridge &
  SignedOutBridge;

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
  // Pause was pressed while a start loads, with what the button showed
  // before: the song starts paused.
  let pauseHeld: { shown: boolean } | null = null;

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
    onOutputFailed: (reason, status) => audibility.outputFailed(reason, status),
    onPlayFailed: (songId, reason, active, inRow, kind) => failures.playFailed(songId, reason, active, inRow, kind),
    whileSignedOut: () => void signedOut.followSignedOut(),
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

  const audibility = createAudibility({
    current,
    position,
    paused,
    setPaused,
    publishNowPlaying,
    notify: deps.notify,
  });
  const failures = createPlayFailures({
    queue,
    index,
    setIndex,
    position,
    paused,
    loading,
    repeat,
    now,
    nextAutoIndex,
    playIndex,
    standAt,
    tryAgain: (at) => playFrom(at, true),
    sayUnheard: audibility.sayUnheard,
    heardAgain: () => {
      if (!paused()) return;
      setPaused(false);
      void publishNowPlaying(current(), position(), false);
    },
    finishQueue,
    pastEnd,
    notify: deps.notify,
  });
  const restore = createRestore({
    bridge,
    readSaved: session.read,
    signedIn: deps.signedIn,
    owner: deps.owner,
    engine,
    index,
    current,
    setQueue,
    setIndex,
    setPosition,
    setPaused,
    setStarred,
    setQueueOpen: deps.setQueueOpen,
    takeToken: () => ++playToken,
    newest: (token) => token === playToken,
    takeQueue: (owner, submitted) => {
      listCount++;
      queueOwner = owner;
      if (submitted !== null) lastSubmittedId = submitted;
    },
    setFinished: (value) => void (finished = value),
    applyAdvances,
    sendUpcoming,
    finishQueue,
    publishNowPlaying,
    onBegin: () => signedOut.forget(),
  });
  const signedOut = createSignedOut({
    bridge,
    signedIn: deps.signedIn,
    restoreDue: restore.due,
    readSaved: () => session.read(deps.owner?.()),
    repeat,
    publishNowPlaying,
  });

  function sendUpcoming(i: number): void {
    const ids = upcomingIds(queue(), i, repeat());
    bridge.playerSetUpcoming(ids, Boolean(deps.settings().crossfade)).catch(ignore);
  }

  // A new play of the song at i begins (a start or an engine advance).
  function beginPlay(i: number, song: Song) {
    failures.playBegan();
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
    restore.cancel();
    const token = ++playToken;
    releasePause();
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
        pauseAfterFailedStart();
      }
      return;
    }
    if (token !== playToken) return;
    starting = null;
    committed = null;
    engine.startTaken(playsBefore);
    finished = false;
    const at = queue()[mine.index] === song ? mine.index : queue().indexOf(song);
    const pause = pauseHeld !== null;
    pauseHeld = null;
    batch(() => {
      setPaused(false);
      setLoading(false);
      beginPlay(at >= 0 ? at : i, song);
    });
    if (pause) await pauseStarted(token);
  }

  // A press while a start loads goes by what the button shows: Pause is
  // held for the start (the button then shows Play), Play takes a held
  // Pause back, and Play on a start from paused changes nothing, as the
  // start plays anyway.
  function pressWhileLoading(): void {
    if (!paused()) holdPause();
    else if (pauseHeld) releasePause();
  }

  function holdPause(): void {
    pauseHeld ??= { shown: paused() };
    setPaused(true);
  }

  function releasePause(): void {
    if (!pauseHeld) return;
    const { shown } = pauseHeld;
    pauseHeld = null;
    setPaused(shown);
  }

  // A Pause from the media controls, which name what they want.
  function pause(): void {
    if (loading()) holdPause();
    else if (!paused()) void togglePause();
  }

  // The started song plays from its first moment: it is paused at once,
  // unless a newer start came meanwhile.
  async function pauseStarted(token: number): Promise<void> {
    try {
      await bridge.playerPause();
    } catch {
      return;
    }
    if (token !== playToken) return;
    setPaused(true);
    void publishNowPlaying(current(), position(), true);
  }

  // The held Pause was meant for the sound: after a failed start it pauses
  // what still plays.
  function pauseAfterFailedStart(): void {
    if (!pauseHeld) return;
    releasePause();
    if (!paused()) void togglePause();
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

  // The song at i could not be fetched: the bar names it, paused at `at`
  // seconds, and the engine gets the songs that follow it.
  function standAt(i: number, at: number): void {
    const song = queue()[i];
    if (!song) return;
    const moved = i !== index();
    batch(() => {
      setIndex(i);
      setPosition(at);
      setPaused(true);
      if (moved) setStarred(isStarred(song));
    });
    void publishNowPlaying(song, at, true);
    if (moved) sendUpcoming(i);
  }

  // The engine holds no song (its output never opened): Play starts the
  // current one again where it stood; a resume would have nothing to resume.
  // `untilHeard`: a try of a song the server could not send, shown paused
  // until it is heard.
  async function playFrom(at: number, untilHeard = false): Promise<void> {
    const song = current();
    if (!song) return;
    const token = ++playToken;
    releasePause();
    const playsBefore = engine.startSent();
    setLoading(true);
    try {
      await bridge.playerPlay(song.id, false, at);
      // A Pause pressed meanwhile leaves the song loaded paused where it stands.
      if (token === playToken && pauseHeld === null) await bridge.playerResume();
    } catch {
      if (token === playToken) {
        setLoading(false);
        const held = engine.startFailed();
        if (held > 0) applyAdvances(held);
        releasePause();
      }
      return;
    }
    if (token !== playToken) return;
    engine.startTaken(playsBefore);
    const pause = pauseHeld !== null;
    pauseHeld = null;
    batch(() => {
      // A try shown paused stays so until it is heard, unless a Pause was held.
      if (pause || !untilHeard) setPaused(pause);
      setLoading(false);
    });
    if (pause || !untilHeard) void publishNowPlaying(song, at, pause);
    sendUpcoming(index());
  }

  async function togglePause(): Promise<void> {
    if (loading()) return pressWhileLoading();
    if (finished && paused() && index() >= 0) return playIndex(index());
    if (paused() && engine.active() === false) {
      failures.playPressed();
      return playFrom(position());
    }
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
    failures.moved(seconds);
    try {
      await audibility.seekThrough(() => bridge.playerSeek(seconds));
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
      const k = failures.advanceTarget(nextAutoIndex());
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
    audibility.followHeard(positionSecs, active);
    failures.followStatus(positionSecs, active);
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

  async function songEnded(): Promise<void> {
    if (failures.songEnded()) return;
    if (nextAutoIndex() >= 0) autoNext();
    else await pastEnd();
  }

  // Past the last song: radio mode continues the queue, or it ends.
  async function pastEnd(): Promise<void> {
    if (radioOn()) await continueWithRadio();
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
    // Signed out before the restore, what the engine plays on is the saved queue's.
    const away = signedOut.awayPlace();
    if (away) return session.save(away, always);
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

  // A sign-in through the login screen: the first one restores the saved
  // queue; later, another account's sign-in drops the previous account's
  // queue, which is then neither shown, played on nor saved.
  function afterSignIn(): void {
    if (restore.due()) {
      void restore.restoreSession();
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
    pauseHeld = null;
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
    unheard: audibility.unheard,
    hasPrev,
    hasNext,
    playList,
    playIndex,
    next,
    autoNext,
    previous,
    togglePause,
    pause,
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
    restoreSession: restore.restoreSession,
    controlSignedOut: signedOut.controlSignedOut,
    savedQueueRemoved: session.forget,
    afterSignIn,
    extendWithSimilar,
    tick: engine.tick,
    startPolling: engine.startPolling,
    stopPolling: engine.stopPolling,
  };
}

export type Controller = ReturnType<typeof createController>;
