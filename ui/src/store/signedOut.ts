// The media controls while signed out with the restore still due. The page
// shows no queue, yet the engine may play on from the page before: the
// controls pause it (a pause keeps the start, so the same account's sign-in
// still follows it) and play resumes it, and they show what it holds as it
// moves on. The saved session follows it too, so a quit keeps what was heard.

import type * as bridgeModule from "../api/bridge";
import type { PlayerStatus, RepeatMode, Song } from "../api/types";
import { indexReached, songReached } from "./engineFollow";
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
  let awayAsking = false;
  // The newest status while away.
  let awayLatest: PlayerStatus | null = null;

  async function controlSignedOut(command: "play" | "pause" | "toggle"): Promise<void> {
    if (!away()) return;
    const status = await awayStatus();
    if (!status || !away()) return;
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
  async function followSignedOut(): Promise<void> {
    if (!away() || awayAsking) return;
    awayAsking = true;
    const status = await awayStatus();
    awayAsking = false;
    if (status && away()) showAway(status, awayShown !== null);
  }

  async function awayStatus(): Promise<PlayerStatus | null> {
    try {
      const status = await deps.bridge.playerStatus();
      if (typeof status !== "object" || status === null) return null;
      awayLatest = status;
      return status;
    } catch {
      return null;
    }
  }

  // What the saved session holds now: the saved queue at the song the engine
  // reached, where it stands; null when the engine no longer plays the saved
  // start, or while not away.
  function awayPlace(): SessionState | null {
    const status = awayLatest;
    if (!away() || !status) return null;
    if (awaySaved === undefined) awaySaved = deps.readSaved();
    const at = indexReached(status, awaySaved, deps.repeat());
    if (!awaySaved || at < 0) return null;
    return {
      queue: awaySaved.songs,
      index: at,
      position: Number.isFinite(status.positionSecs) ? status.positionSecs : 0,
      owner: awaySaved.owner,
      counts: { plays: status.plays, advanced: status.advanced, ended: status.ended },
      submitted: awaySaved.submitted ?? "",
    };
  }

  function showAway(status: PlayerStatus, publish: boolean): void {
    if (awaySaved === undefined) awaySaved = deps.readSaved();
    const song = status.active ? songReached(status, awaySaved, deps.repeat()) : undefined;
    // A song the saved queue does not tell is left as it is shown.
    if (status.active && !song) return;
    const shown = song ? `${status.plays}.${status.advanced}.${song.id}.${status.paused}` : "";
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

  return { controlSignedOut, followSignedOut, awayPlace, forget };
}
