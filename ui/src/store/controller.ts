// The playback controller: the page owns the play queue and drives the
// engine, which knows only the current song and the ids that follow it. It
// holds what the bar shows (the queue, its index, paused, the heart; where
// the song stands is the place's), writes it for the slices that ask, tells
// the media controls and presence of it (paused until a chosen song's sound
// starts), and composes the operations views call from one slice per job:
// the queue's rules, starts, the transport, following the engine, failures,
// audibility, scrobbles, the now-playing publication, radio and the end of
// the queue, the session, its restore, the signed-out media controls and
// the heart.

import { batch, createSignal } from "solid-js";

import type * as bridgeModule from "../api/bridge";
import type { Settings, Song } from "../api/types";
import type * as storageModule from "../lib/storage";
import { createAudibility } from "./audibility";
import { createEngineFollow, type EngineBridge } from "./engineFollow";
import { createFavourites, type FavouritesBridge } from "./favourites";
import { createNowPlaying, type NowPlayingBridge } from "./nowPlaying";
import { createPlace } from "./place";
import { createPlayFailures } from "./playFailures";
import { createQueueEnd } from "./queueEnd";
import * as rules from "./queueRules";
import { createRadio, type RadioBridge } from "./radio";
import { createRestore, type RestoreBridge } from "./restore";
import { createScrobbles, type ScrobbleBridge } from "./scrobbles";
import { createSession, type Owner, type SessionBridge } from "./session";
import { createSignedOut, type SignedOutBridge } from "./signedOut";
import { createPlayModes, type PlayModesBridge } from "./playModes";
import { createStarts, type StartsBridge } from "./starts";
import { createTransport, type TransportBridge } from "./transport";

export { readRepeat, readVolume, REPEAT_KEY, VOLUME_KEY } from "./playModes";

export type ControllerBridge = Pick<typeof bridgeModule, "playerSetUpcoming"> &
  PlayModesBridge &
  StartsBridge &
  TransportBridge &
  ScrobbleBridge &
  FavouritesBridge &
  EngineBridge &
  NowPlayingBridge &
  RadioBridge &
  RestoreBridge &
  SessionBridge &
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

export function createController(deps: ControllerDeps) {
  const { bridge, storage, signedIn, owner, notify } = deps;
  const now = deps.now ?? (() => Date.now());
  const log = deps.log ?? ((...parts: unknown[]) => console.error(...parts));

  const [queue, setQueue] = createSignal<Song[]>([]);
  const [index, setIndex] = createSignal(-1);
  const [playPaused, setPaused] = createSignal(true);
  const place = createPlace();
  const position = place.position;
  const [starred, setStarred] = createSignal(false);
  const modes = createPlayModes({ bridge, storage, repeatChanged: () => sendUpcoming() });
  const repeat = modes.repeat;

  const current = (): Song | undefined => queue()[index()];
  const isStarred = (song: Song | undefined) => Boolean(song?.starred);
  const nextAutoIndex = () => rules.nextAutoIndex(queue().length, index(), repeat());
  const nextManualIndex = () => rules.nextManualIndex(queue().length, index(), repeat());
  const hasPrev = () => index() > 0 || position() > rules.RESTART_AFTER_SECS;
  const hasNext = () => nextManualIndex() >= 0;
  const radioOn = () => repeat() === "off" && Boolean(deps.settings().radio) && signedIn();

  const { publish, once } = createNowPlaying({ bridge, presence: () => Boolean(deps.settings().discordPresence) });
  const scrobbles = createScrobbles({ bridge, signedIn });
  const radio = createRadio({ bridge, queue, append: (songs) => setQueue([...queue(), ...songs]) });
  const starts = createStarts({
    ...{ bridge, queue, index, position, paused: playPaused, owner: () => session.owner() },
    began: (i, song, held, at) => beginPlay(i, song, held, at, false),
    chose: (i, at) => show(i, at),
    sounded: (song, notice) => {
      if (notice) scrobbles.nowPlaying(song);
      audibility.sounded(position());
      announce();
    },
    sendSeek: (at) => audibility.seekThrough(() => bridge.playerSeek(at)),
    resumed: (song, at, held) => (held !== null && showPaused(held, song, at), sendUpcoming()),
    showAgain: (i, at, list) => {
      if (list) session.take(list.owner);
      batch(() => (list && setQueue(list.queue), show(i, at)));
    },
    applyHeld: (events) => follow.applyHeld(events),
    pauseStill: () => void transport.togglePause(),
    seen: () => follow.lastSeq(),
  });
  const paused = () => starts.heldPaused() ?? playPaused();
  const audibility = createAudibility({ paused, standStill: () => showPaused(true), notify });
  const queueEnd = createQueueEnd({
    ...{ radioOn, radio, starts, nextAutoIndex, index, playIndex, sendUpcoming, notify },
    atLast: () => index() + 1 >= queue().length,
    showEnded: () => showPaused(true),
  });
  const failures = createPlayFailures({
    ...{ queue, index, position, paused, repeat, now, starts, queueEnd, audibility, playIndex, showPaused, notify },
    // The current song could not be fetched: the bar shows it paused at `at` seconds.
    standAt: (at) => batch(() => (place.standAt(at), showPaused(true))),
  });
  const session = createSession({
    ...{ bridge, storage, now, owner, current, publish, away: () => signedOut.awayPlace() },
    playing: () => ({
      ...{ queue: queue(), index: index(), position: position(), submitted: scrobbles.submitted() },
      seq: starts.inFlight() ? null : follow.lastSeq(),
      before: starts.listBefore(),
    }),
    resets: () => [starts, audibility, failures, queueEnd, scrobbles, radio],
    dropQueue: () => batch(() => (setQueue([]), show(-1, 0, true))),
  });
  const signedOut = createSignedOut({
    ...{ bridge, signedIn, repeat, publishNowPlaying: publish },
    restoreDue: () => restore.due(),
    readSaved: () => session.read(owner?.()),
  });
  const follow = createEngineFollow({
    ...{ bridge, starts, queue, index, paused, nextAutoIndex, failures, audibility, queueEnd, scrobbles, beginPlay },
    ...{ playIndex, showPaused, setInterval: deps.setInterval, clearInterval: deps.clearInterval },
    following: () => signedIn() || queue().length > 0,
    away: signedOut.away,
    whileAway: signedOut.followSignedOut,
    followPosition: place.follow,
    once: (read) => batch(() => once(read)),
  });
  const restore = createRestore({
    ...{ bridge, signedIn, owner, repeat, starts, scrobbles, queueEnd, follow, publishNowPlaying: publish },
    readSaved: session.read,
    takeQueue: (owner) => (radio.replaced(), session.take(owner)),
    show: (songs, i, at, held) => (batch(() => (setQueue(songs), show(i, at, held))), deps.setQueueOpen?.(true)),
    followed: (at, held) => (sendUpcoming(), void publish(current(), at, held)),
    onBegin: signedOut.forget,
  });
  const transport = createTransport({
    ...{ bridge, queue, index, current, position, paused, repeat, starts, failures, queueEnd, follow, audibility },
    ...{ playIndex, showPaused, announce, moveTo: place.seek },
  });
  const { toggleStar } = createFavourites({
    ...{ bridge, now, log, current, starred, raiseFavorites: deps.raiseFavorites },
    starChanged: (song, value) => current()?.id === song.id && setStarred(value),
  });

  function sendUpcoming(i = index()): void {
    const ids = rules.upcomingIds(queue(), i, repeat());
    bridge.playerSetUpcoming(ids, Boolean(deps.settings().crossfade)).catch(() => {});
  }

  // The bar shows the entry at i, at `at` seconds, with its heart, paused
  // as `held` (else as it was).
  function show(i: number, at: number, held?: boolean, song = queue()[i]): void {
    batch(() => {
      setIndex(i);
      place.standAt(at);
      if (held !== undefined) setPaused(held);
      setStarred(isStarred(song));
    });
  }

  // The media controls and presence are told of the song: paused while its
  // sound has not started, whatever the bar's button shows. A chosen song is
  // told of once the engine took its Play, when what played before stops.
  function announce(song = current(), at = position(), held = paused()): void {
    void publish(song, at, held || starts.loading());
  }

  // The bar shows the song paused (or playing), and the media controls are told.
  function showPaused(held: boolean, song = current(), at = position()): void {
    setPaused(held);
    announce(song, at, held);
  }

  // A new play of the song at i begins, from `at` seconds: a start, whose
  // sound is yet to start, or the engine moving on by itself, which sounds.
  function beginPlay(i: number, song: Song, held: boolean, at = 0, sounding = true): void {
    failures.playBegan();
    queueEnd.began();
    scrobbles.began();
    show(i, at, held, song);
    if (sounding) {
      scrobbles.nowPlaying(song);
      audibility.sounded(at);
    }
    announce(song, at, held);
    sendUpcoming(i);
  }

  function playIndex(i: number, fade = false): Promise<void> {
    restore.cancel();
    return starts.play(i, fade);
  }

  function playList(list: Song[], start: number): Promise<void> {
    const before = starts.shown(true);
    session.take();
    radio.replaced();
    setQueue(list);
    deps.setQueueOpen?.(true);
    restore.cancel();
    return starts.play(start, false, before);
  }

  function insertIntoQueue(list: Song[], at: "next" | "last"): void {
    if (queue().length === 0) return void playList(list, 0);
    const copy = queue().slice();
    const where = rules.insertPosition(copy.length, index(), at);
    copy.splice(where, 0, ...list);
    starts.moved((i) => rules.indexAfterInsert(i, where, list.length));
    setQueue(copy);
    sendUpcoming();
  }

  function reorder(from: number, to: number): void {
    const copy = rules.movedEntry(queue(), from, to);
    if (!copy) return;
    const movedIndex = rules.indexAfterMove(index(), from, to);
    starts.moved((i) => rules.indexAfterMove(i, from, to));
    batch(() => (setQueue(copy), setIndex(movedIndex)));
    sendUpcoming(movedIndex);
  }

  return {
    queue,
    index,
    current,
    loading: starts.loading,
    // A chosen song is on its way to play, and its sound has not started.
    busy: starts.busy,
    // The current song's sound is what the listener hears: the visualisers draw it.
    sounding: () => current() !== undefined && !paused() && !starts.loading(),
    paused,
    position,
    starred,
    ...modes,
    unheard: () => audibility.unheard()?.text ?? null,
    unheardDetail: () => audibility.unheard()?.detail ?? null,
    hasPrev,
    hasNext,
    playList,
    playIndex,
    ...transport,
    toggleStar,
    queueNext: (list: Song[]) => insertIntoQueue(list, "next"),
    queueLast: (list: Song[]) => insertIntoQueue(list, "last"),
    reorder,
    nextAutoIndex,
    nextManualIndex,
    sendUpcoming,
    saveSession: session.save,
    restoreSession: restore.restoreSession,
    controlSignedOut: signedOut.controlSignedOut,
    savedQueueRemoved: session.forget,
    afterSignIn: () => (restore.due() ? void restore.restoreSession() : session.signedIn()),
    tick: follow.tick,
    startPolling: follow.startPolling,
    stopPolling: follow.stopPolling,
  };
}

export type Controller = ReturnType<typeof createController>;
