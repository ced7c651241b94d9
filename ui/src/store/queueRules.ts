// The queue's rules as plain functions of the queue's length, the current
// index and the repeat mode: what an end, an advance, Next and Previous play,
// the upcoming list the engine gets, and where entries stand after a move.

import type { RepeatMode } from "../api/types";

export const UPCOMING_LIMIT = 50;
// Previous restarts the song once this much of it played.
export const RESTART_AFTER_SECS = 3;

// The index that the end of a song or an engine advance plays, or -1.
export function nextAutoIndex(length: number, i: number, repeat: RepeatMode): number {
  if (length === 0) return -1;
  if (repeat === "one") return i;
  if (i + 1 < length) return i + 1;
  return repeat === "all" ? 0 : -1;
}

// The index that Next plays, or -1: it moves on under "one" as well.
export function nextManualIndex(length: number, i: number, repeat: RepeatMode): number {
  if (length === 0) return -1;
  if (i + 1 < length) return i + 1;
  return repeat === "off" ? -1 : 0;
}

// What Previous does at a position: restart the song, play an index, or nothing.
export function previousStep(position: number, i: number): "restart" | number | null {
  if (position > RESTART_AFTER_SECS) return "restart";
  return i > 0 ? i - 1 : null;
}

export function nextRepeat(mode: RepeatMode): RepeatMode {
  return mode === "off" ? "all" : mode === "all" ? "one" : "off";
}

// The ids the engine plays after the entry at i: under "one" that entry
// again, under "all" wrapping through the queue, at most `limit`.
export function upcomingIds(
  list: readonly { id: string }[],
  i: number,
  repeat: RepeatMode,
  limit = UPCOMING_LIMIT,
): string[] {
  const ids: string[] = [];
  if (list.length === 0) return ids;
  if (repeat === "one") {
    const song = list[i];
    if (song) for (let n = 0; n < limit; n++) ids.push(song.id);
    return ids;
  }
  for (let k = i + 1; k < list.length && ids.length < limit; k++) ids.push(list[k].id);
  if (repeat === "all") {
    if (list.length === 1) {
      if (ids.length === 0) ids.push(list[0].id);
      return ids;
    }
    for (let k = 0; ids.length < limit; k = (k + 1) % list.length) ids.push(list[k].id);
  }
  return ids;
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

// A copy with the entry at from moved to position to of the shortened copy;
// null when nothing moves.
export function movedEntry<T>(list: readonly T[], from: number, to: number): T[] | null {
  if (from === to || from < 0 || from >= list.length) return null;
  const copy = list.slice();
  const [entry] = copy.splice(from, 1);
  copy.splice(to, 0, entry);
  return copy;
}

// Where "Play next" (after the current entry, or first without one) and
// "Add to queue" (at the end) insert.
export function insertPosition(length: number, i: number, at: "next" | "last"): number {
  if (at === "last") return length;
  return i < 0 ? 0 : i + 1;
}

// Where the song with this id stands, looking from `from` onwards and then
// from the start of the list up to it; -1 when the list does not hold it.
// The engine names only ids: a song that stands twice is taken at the
// first place it can be reached from.
export function indexFrom(list: readonly { id: string }[], from: number, id: string): number {
  const length = list.length;
  if (length === 0) return -1;
  const start = Math.min(Math.max(from, 0), length);
  for (let step = 0; step < length; step++) {
    const k = (start + step) % length;
    if (list[k].id === id) return k;
  }
  return -1;
}
