// Scrobbles: one now-playing notice once a play's sound starts and at most
// one played submission per play, once it has been heard for the played
// threshold or when the engine moves past the song before that. Only time
// heard counts: a place the song was started or moved to counts for
// nothing. A song whose id was the last one submitted is not submitted again
// until another song has been (repeat one, or the same song again right
// after it was submitted).

import type * as bridgeModule from "../api/bridge";
import type { Song } from "../api/types";

// A song counts as played once heard for half its length, or four minutes.
export const PLAYED_AFTER_SECS = 240;

export type ScrobbleBridge = Pick<typeof bridgeModule, "ndScrobble">;

// The seconds heard after which a song of this length counts as played; null
// when its length is unknown (it is then submitted only when the engine moves past it).
export function playedAt(duration: number | null | undefined): number | null {
  const length = duration ?? 0;
  return length > 0 ? Math.min(length / 2, PLAYED_AFTER_SECS) : null;
}

export function reachedPlayed(duration: number | null | undefined, heardSecs: number): boolean {
  const at = playedAt(duration);
  return at !== null && heardSecs >= at;
}

const ignore = () => {};

export function createScrobbles(deps: {
  bridge: ScrobbleBridge;
  // Signed out, the server hears nothing: the engine plays on for a queue
  // whose account has left.
  signedIn: () => boolean;
}) {
  let lastSubmitted = "";
  // Seconds the current play has been heard.
  let heard = 0;

  function nowPlaying(song: Song): void {
    if (deps.signedIn()) deps.bridge.ndScrobble(song.id, false).catch(ignore);
  }

  function played(song: Song | undefined): void {
    if (!song || song.id === lastSubmitted || !deps.signedIn()) return;
    lastSubmitted = song.id;
    deps.bridge.ndScrobble(song.id, true).catch(ignore);
  }

  // A status after which the current play has been heard `seconds` more.
  function follow(song: Song | undefined, seconds: number): void {
    heard += Math.max(0, seconds);
    if (song && reachedPlayed(song.duration, heard)) played(song);
  }

  return {
    nowPlaying,
    played,
    follow,
    // A new play begins: nothing of it heard yet.
    began: () => void (heard = 0),
    // The last song submitted, saved with the queue so a new page does not submit it again.
    submitted: () => lastSubmitted,
    takeSubmitted: (id: string) => void (lastSubmitted = id),
    reset: () => {
      lastSubmitted = "";
      heard = 0;
    },
  };
}

export type Scrobbles = ReturnType<typeof createScrobbles>;
