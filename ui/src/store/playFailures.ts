// Songs the engine could not play. Every failure the engine reports comes
// through `playFailed`, of either kind. A song the decoder refused is named
// and the queue goes on from it as at its end. A song whose bytes could not
// be had is fine and the server is away: the page stands at it, paused where
// it stood, and tries it again until it is heard or the listener chooses
// something else.

import type { Accessor } from "solid-js";

import type { RepeatMode, Song } from "../api/types";
import { heardAfter } from "./audibility";
import { nextAutoIndex, nextManualIndex } from "./queueRules";

export type FailureKind = "decode" | "fetch";

// The first try after the server went away, the later ones, and how long the
// page goes on trying by itself before it waits for Play.
export const FIRST_RETRY_MS = 2_000;
export const RETRY_EVERY_MS = 10_000;
export const RETRY_FOR_MS = 10 * 60_000;
// A run of failures in a row stops here even in a longer queue: radio grows
// the queue as fast as its songs fail.
export const MOST_FAILURES_IN_ROW = 10;

// What the listener reads when a song could not be played.
export function cantPlayMessage(title: string, reason: string): string {
  return `Can't play ${title}: ${reason.trim() || "it could not be opened"}`;
}

// The queue entry that failed: the current one (also when the engine names
// none), the one that follows it, or -1 for a song the queue does not hold there.
export function failedIndex(list: readonly { id: string }[], i: number, next: number, songId: string): number {
  if (!songId || list[i]?.id === songId) return i;
  return list[next]?.id === songId ? next : -1;
}

// What the listener reads when a song could not be fetched; said once, however
// many tries follow.
export function unreachableMessage(title: string, reason: string): string {
  return `Can't reach the server for ${title}: ${unreachableReason(reason)}. Trying again…`;
}

// What the player bar says until the song is heard.
export function unreachableLine(reason: string): string {
  return `Can't reach the server: ${unreachableReason(reason)}`;
}

const unreachableReason = (reason: string) => reason.trim().replace(/\.+$/, "") || "no answer";

// When the next try is due, from the time of the latest try (or of the first
// failure, for the first try) and of the first failure; null when the page
// waits for Play.
export function retryDue(now: number, since: number, tried: boolean): number | null {
  if (!tried) return now + FIRST_RETRY_MS;
  return now - since < RETRY_FOR_MS ? now + RETRY_EVERY_MS : null;
}

// Every song of the queue failed in a row, or ten did: it stops rather than
// go round again.
export function failuresStop(inRow: number, length: number): boolean {
  return inRow >= Math.min(length, MOST_FAILURES_IN_ROW);
}

// The index played after the failed entry at i, or -1; under repeat one the
// failed song is not tried again and again.
export function indexAfterFailure(length: number, i: number, repeat: RepeatMode): number {
  return repeat === "one" ? nextManualIndex(length, i, repeat) : nextAutoIndex(length, i, repeat);
}

export function createPlayFailures(deps: {
  queue: Accessor<Song[]>;
  index: Accessor<number>;
  setIndex: (i: number) => void;
  position: Accessor<number>;
  paused: Accessor<boolean>;
  loading: Accessor<boolean>;
  repeat: Accessor<RepeatMode>;
  now: () => number;
  nextAutoIndex: () => number;
  playIndex: (i: number) => Promise<void>;
  // The page stands at the song at i, paused at `at` seconds, and tells so.
  standAt: (i: number, at: number) => void;
  // Starts the current song again at `at` seconds; the bar shows it paused
  // until it is heard.
  tryAgain: (at: number) => Promise<void>;
  // The bar's line while the song is not heard; null once it is.
  sayUnheard: (line: string | null) => void;
  // The song the page stood at is heard: the bar shows it playing.
  heardAgain: () => void;
  // Nothing follows: the queue ends here.
  finishQueue: () => void;
  // Past the last song: radio mode continues the queue, or it ends.
  pastEnd: () => Promise<void>;
  notify?: (text: string) => void;
}) {
  // The next song failed while the current one plays on: its end goes on
  // past it. With the failures in a row it ended.
  let skipFailed: { id: string; inRow: number } | null = null;
  // The song the page stands at while the server is away: where it stood,
  // when the first failure came, when the next try is due (null: it waits
  // for Play) and the watch for its sound (see heardAfter).
  let standing: { id: string; at: number; since: number; due: number | null; heardFrom: number | null } | null = null;

  // A song could not be played: its id (empty when not given), the reason,
  // whether the engine still plays something, the failures in a row and
  // their kind. True when the page acted on it as on the song's end.
  function playFailed(songId: string, reason: string, active: boolean, inRow: number, kind: FailureKind): boolean {
    const list = deps.queue();
    const at = failedIndex(list, deps.index(), deps.nextAutoIndex(), songId);
    if (kind === "fetch") return fetchFailed(at, reason, active);
    // A try of a song the server could not send runs shown paused.
    const trying = standing !== null && at === deps.index() && list[at]?.id === standing.id;
    standing = null;
    const song = at >= 0 ? list[at] : list.find((entry) => entry.id === songId);
    if (song) deps.notify?.(cantPlayMessage(song.title, reason));
    if (at < 0) return false;
    if (active) {
      if (at !== deps.index()) skipFailed = { id: songId, inRow };
      return false;
    }
    // A song loaded paused (a restored queue) waits for Play.
    if (deps.paused() && !trying) return false;
    goOnAfterFailure(at, inRow);
    return true;
  }

  // While the engine plays on, the song is fetched again for it; only once
  // it holds nothing does the page stand at the song.
  function fetchFailed(at: number, reason: string, active: boolean): boolean {
    const song = deps.queue()[at];
    if (!song || active) return false;
    const now = deps.now();
    const same = standing?.id === song.id && at === deps.index();
    const where = same ? standing!.at : at === deps.index() ? deps.position() : 0;
    if (!same) {
      deps.notify?.(unreachableMessage(song.title, reason));
      // A song loaded paused (a restored queue) is not started by itself.
      const due = deps.paused() ? null : retryDue(now, now, false);
      standing = { id: song.id, at: where, since: now, due, heardFrom: null };
    }
    standing!.heardFrom = null;
    deps.standAt(at, where);
    deps.sayUnheard(unreachableLine(reason));
    return true;
  }

  // Each status outside a pending start: a song heard ends the wait, and a
  // try falls due while the engine holds nothing.
  function followStatus(positionSecs: number, active: boolean): void {
    if (!standing) return;
    const next = heardAfter(standing.heardFrom, positionSecs, active);
    if (next === "heard") {
      standing = null;
      deps.sayUnheard(null);
      deps.heardAgain();
      return;
    }
    standing.heardFrom = next;
    if (standing.due === null || active || deps.loading() || deps.now() < standing.due) return;
    standing.due = retryDue(deps.now(), standing.since, true);
    void deps.tryAgain(standing.at);
  }

  // Play while the page stands at a song: it is tried at once, and by itself
  // again for as long as at first.
  function playPressed(): void {
    if (!standing) return;
    const now = deps.now();
    standing.since = now;
    standing.due = retryDue(now, now, true);
  }

  // A seek while the page stands at a song: it is tried from there.
  function moved(seconds: number): void {
    if (standing) standing.at = seconds;
  }

  // As at the end of the song at i, which could not be played.
  function goOnAfterFailure(i: number, inRow: number): void {
    if (i !== deps.index()) deps.setIndex(i);
    if (failuresStop(inRow, deps.queue().length)) return deps.finishQueue();
    const k = indexAfterFailure(deps.queue().length, i, deps.repeat());
    if (k >= 0) void deps.playIndex(k);
    else void deps.pastEnd();
  }

  // The current song ended: when the song after it had failed, the queue
  // goes on past that one. True when it did.
  function songEnded(): boolean {
    const failed = skipFailed;
    skipFailed = null;
    const k = deps.nextAutoIndex();
    if (!failed || k < 0 || deps.queue()[k]?.id !== failed.id) return false;
    goOnAfterFailure(k, failed.inRow);
    return true;
  }

  // The engine advanced from the current song to the next at k: when that
  // one had failed, it went on to the song after it.
  function advanceTarget(k: number): number {
    if (!skipFailed || k === deps.index() || deps.queue()[k]?.id !== skipFailed.id) return k;
    return nextAutoIndex(deps.queue().length, k, deps.repeat());
  }

  // A new play began: a failure noted before it is past.
  function playBegan(): void {
    skipFailed = null;
    standing = null;
  }

  return { playFailed, followStatus, playPressed, moved, songEnded, advanceTarget, playBegan };
}
