// The media controls while signed out with the restore still due. The page
// shows no queue, yet the engine may play on from the page before: the
// controls pause it and play resumes it, and they show the saved song it
// holds as it moves on. The saved session follows it too, so a quit keeps
// what was heard.

import type * as bridgeModule from "../api/bridge";
import type { PlayerStatus, RepeatMode, Song } from "../api/types";
import { engineSong, unseenEvents } from "./journal";
import { placeReached } from "./restore";
import type { SavedState, SessionState } from "./session";

export type SignedOutBridge = Pick<typeof bridgeModule, "playerStatus" | "playerPause" | "playerResume">;

export function createSignedOut(deps: {
  bridge: SignedOutBridge;
  signedIn: () => boolean;
  // The saved queue still waits for a sign-in.
  restoreDue: () => boolean;
  // The saved queue of whoever signs in next, if any.
  readSaved: () => SavedState | null;
  repeat: () => RepeatMode;
  publishNowPlaying: (
    song: Song | null | undefined,
    positionSecs: number,
    paused: boolean,
    canMove: boolean,
  ) => Promise<void>;
}) {
  const away = () => deps.restoreDue() && !deps.signedIn();
  // The saved queue while away, read once; what the media controls show,
  // null until the first status, which the page before is taken to have shown.
  let awaySaved: SavedState | null | undefined;
  let awayShown: string | null = null;
  // The newest status while away.
  let awayLatest: PlayerStatus | null = null;

  const saved = () => {
    if (awaySaved === undefined) awaySaved = deps.readSaved();
    return awaySaved;
  };

  async function controlSignedOut(command: "play" | "pause" | "toggle"): Promise<void> {
    if (!away()) return;
    let status: PlayerStatus;
    try {
      status = await deps.bridge.playerStatus();
    } catch {
      return;
    }
    if (typeof status !== "object" || status === null || !away()) return;
    awayLatest = status;
    // Nothing to pause or resume: the controls stop showing a song.
    if (!status.active) return showAway(status, true);
    const pause = command === "pause" || (command === "toggle" && !status.paused);
    if (pause !== status.paused) {
      try {
        await (pause ? deps.bridge.playerPause() : deps.bridge.playerResume());
      } catch {
        return;
      }
    }
    // A sign-in meanwhile publishes what it restores.
    if (away()) showAway({ ...status, paused: pause }, true);
  }

  // The poll while away: the media controls follow the engine's changes.
  function followSignedOut(status: PlayerStatus): void {
    if (!away()) return;
    awayLatest = status;
    showAway(status, awayShown !== null);
  }

  const reached = (status: PlayerStatus) => {
    const found = saved();
    return found ? placeReached(found, status, deps.repeat()) : null;
  };

  // What the saved session holds now: the saved queue at the song the engine
  // reached, where it stands; null when the engine holds none of it, or
  // while not away.
  function awayPlace(): SessionState | null {
    const status = awayLatest;
    if (!away() || !status) return null;
    const found = saved();
    const place = reached(status);
    if (!found || !place || place.ended) return null;
    return {
      queue: found.songs,
      index: place.index,
      position: Number.isFinite(status.positionSecs) ? status.positionSecs : 0,
      owner: found.owner,
      seq: unseenEvents(null, status.events).last,
      submitted: found.submitted ?? "",
    };
  }

  function showAway(status: PlayerStatus, publish: boolean): void {
    const holds = status.active && engineSong(status) !== "";
    const place = holds ? reached(status) : null;
    const song = place && !place.ended ? saved()?.songs[place.index] : undefined;
    // A song the saved queue does not tell is left as it is shown.
    if (holds && !song) return;
    const shown = song ? `${place!.index}.${song.id}.${status.paused}` : "";
    if (shown === awayShown) return;
    awayShown = shown;
    if (!publish) return;
    const at = Number.isFinite(status.positionSecs) ? status.positionSecs : 0;
    // Without the queue only pause and play reach what the engine plays.
    void deps.publishNowPlaying(song ?? null, at, status.paused, false);
  }

  // The restore began: a later time away reads the saved queue again and
  // takes the page before to have shown what the engine holds.
  function forget(): void {
    awaySaved = undefined;
    awayShown = null;
    awayLatest = null;
  }

  return { away, controlSignedOut, followSignedOut, awayPlace, forget };
}
