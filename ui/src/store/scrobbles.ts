// Scrobbles: one now-playing notice when a play begins and at most one
// played submission per play, at the played threshold or when the engine
// moves past the song before it. A song whose id was the last one submitted
// is not submitted again until another song has been (repeat one, or the same
// song again right after it was submitted).

import type * as bridgeModule from "../api/bridge";
import type { Song } from "../api/types";

// A song counts as played at half its length, or after four minutes.
export const PLAYED_AFTER_SECS = 240;

export type ScrobbleBridge = Pick<typeof bridgeModule, "ndScrobble">;

// The position at which a song of this length counts as played; null when
// its length is unknown (it is then submitted only when the engine moves past it).
export function playedAt(duration: number | null | undefined): number | null {
  const length = duration ?? 0;
  return length > 0 ? Math.min(length / 2, PLAYED_AFTER_SECS) : null;
}

export function reachedPlayed(duration: number | null | undefined, positionSecs: number): boolean {
  const at = playedAt(duration);
  return at !== null && positionSecs >= at;
}

const ignore = () => {};

export function createScrobbles(deps: {
  bridge: ScrobbleBridge;
  // Signed out, the server hears nothing: the engine plays on for a queue
  // whose account has left.
  signedIn: () => boolean;
}) {
  let lastSubmitted = "";

  function nowPlaying(song: Song): void {
    if (deps.signedIn()) deps.bridge.ndScrobble(song.id, false).catch(ignore);
  }

  function played(song: Song | undefined): void {
    if (!song || song.id === lastSubmitted || !deps.signedIn()) return;
    lastSubmitted = song.id;
    deps.bridge.ndScrobble(song.id, true).catch(ignore);
  }

  // A status of the engine playing the song at this position.
  function follow(song: Song | undefined, positionSecs: number): void {
    if (song && reachedPlayed(song.duration, positionSecs)) played(song);
  }

  return {
    nowPlaying,
    played,
    follow,
    // The last song submitted, saved with the queue so a new page does not submit it again.
    submitted: () => lastSubmitted,
    takeSubmitted: (id: string) => void (lastSubmitted = id),
    reset: () => void (lastSubmitted = ""),
  };
}

export type Scrobbles = ReturnType<typeof createScrobbles>;
