// Songs the engine could not play: the listener is told, and the queue goes
// on from the song as at its end. Every failure the engine reports comes
// through `playFailed`, whatever made the song unplayable.

import type { Accessor } from "solid-js";

import type { RepeatMode, Song } from "../api/types";
import { nextAutoIndex, nextManualIndex } from "./queueRules";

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

// Every song of the queue failed in a row: it stops rather than go round again.
export function failuresStop(inRow: number, length: number): boolean {
  return inRow >= length;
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
  paused: Accessor<boolean>;
  repeat: Accessor<RepeatMode>;
  nextAutoIndex: () => number;
  playIndex: (i: number) => Promise<void>;
  // Nothing follows: the queue ends here.
  finishQueue: () => void;
  // Past the last song: radio mode continues the queue, or it ends.
  pastEnd: () => Promise<void>;
  notify?: (text: string) => void;
}) {
  // The next song failed while the current one plays on: its end goes on
  // past it. With the failures in a row it ended.
  let skipFailed: { id: string; inRow: number } | null = null;

  // A song could not be played: its id (empty when not given), the reason,
  // whether the engine still plays something and the failures in a row.
  // True when the queue went on from it.
  function playFailed(songId: string, reason: string, active: boolean, inRow: number): boolean {
    const list = deps.queue();
    const at = failedIndex(list, deps.index(), deps.nextAutoIndex(), songId);
    const song = at >= 0 ? list[at] : list.find((entry) => entry.id === songId);
    if (song) deps.notify?.(cantPlayMessage(song.title, reason));
    if (at < 0) return false;
    if (active) {
      if (at !== deps.index()) skipFailed = { id: songId, inRow };
      return false;
    }
    // A song loaded paused (a restored queue) waits for Play.
    if (deps.paused()) return false;
    goOnAfterFailure(at, inRow);
    return true;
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
  }

  return { playFailed, songEnded, advanceTarget, playBegan };
}
