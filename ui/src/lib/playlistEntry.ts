// Finding the entry a user chose in a playlist that may have changed on the
// server since it was shown: removing by a stale position would delete
// another song.

import type { Song } from "../api/types";

// The position of `songId` in `entries`: `position` itself when it still
// holds the song, else the occurrence nearest to it, else -1.
export function entryPosition(entries: readonly Song[], songId: string, position: number): number {
  if (entries[position]?.id === songId) return position;
  let best = -1;
  for (let i = 0; i < entries.length; i++) {
    if (entries[i].id !== songId) continue;
    if (best < 0 || Math.abs(i - position) < Math.abs(best - position)) best = i;
  }
  return best;
}

export const ENTRY_GONE = "That song is no longer in the playlist";
