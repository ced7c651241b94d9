// The heart: starring and unstarring a song on the server. While answers
// are pending a second click asks for the opposite of the first, and the
// newest answer that succeeded decides what the page shows.

import type * as bridgeModule from "../api/bridge";
import type { Song } from "../api/types";

export type FavouritesBridge = Pick<typeof bridgeModule, "ndSetStarred">;

export function createFavourites(deps: {
  bridge: FavouritesBridge;
  now: () => number;
  log: (...parts: unknown[]) => void;
  current: () => Song | undefined;
  // The player bar's heart for the current song, and the new value for a song it may show.
  starred: () => boolean;
  starChanged: (song: Song, value: boolean) => void;
  raiseFavorites?: () => void;
}) {
  // Per song while answers are pending: the value the newest click asked
  // for, and the newest request whose answer was applied.
  const stars = new Map<string, { wanted: boolean; applied: number; inFlight: number }>();
  let starToken = 0;

  // The given song, or the current one; the given value, or the opposite of
  // what the page shows.
  async function toggleStar(song?: Song, value?: boolean): Promise<void> {
    const target = song ?? deps.current();
    if (!target) return;
    const state = stars.get(target.id) ?? { wanted: false, applied: 0, inFlight: 0 };
    const shown = state.inFlight > 0 ? state.wanted : song ? Boolean(song.starred) : deps.starred();
    const wanted = value ?? !shown;
    const token = ++starToken;
    state.wanted = wanted;
    state.inFlight++;
    stars.set(target.id, state);
    let failure: { reason: unknown } | null = null;
    try {
      await deps.bridge.ndSetStarred(target.id, wanted);
    } catch (reason) {
      failure = { reason };
    }
    if (--state.inFlight === 0) stars.delete(target.id);
    if (failure) {
      deps.log("star failed", failure.reason);
      return;
    }
    // A newer click's answer came first: it holds the value the server keeps.
    if (token < state.applied) return;
    state.applied = token;
    if (wanted) target.starred = new Date(deps.now()).toISOString();
    else delete target.starred;
    deps.starChanged(target, wanted);
    deps.raiseFavorites?.();
  }

  return { toggleStar };
}
