// The restore of the saved queue after a page load. The page and the engine
// agree once an account is signed in: its saved queue is restored, following
// the engine when it still plays the saved start, or the engine is stopped
// and the media controls cleared. Signed out, what the engine plays is left
// alone until the first sign-in. The restore is for the account signed in
// when it began: a logout or another account's sign-in while it waits drops
// it, and the restore is due again, for whoever is signed in by then.

import type { Accessor } from "solid-js";
import { batch } from "solid-js";

import type * as bridgeModule from "../api/bridge";
import type { PlayerStatus, Song } from "../api/types";
import { type EngineCounts, playedOn, stillPlays } from "./engineFollow";
import { type Owner, sameAccount, type SavedState } from "./session";

export type RestoreBridge = Pick<typeof bridgeModule, "playerStatus" | "playerPlay" | "playerStop">;

const ignore = () => {};

export function createRestore(deps: {
  bridge: RestoreBridge;
  readSaved: (owner: Owner | null) => SavedState | null;
  signedIn: () => boolean;
  owner?: () => Owner | null;
  engine: {
    plays: () => number;
    follow: (status: PlayerStatus, counts: EngineCounts) => number;
    restoreTaken: (playsBefore: number) => void;
  };
  index: Accessor<number>;
  current: Accessor<Song | undefined>;
  setQueue: (list: Song[]) => void;
  setIndex: (i: number) => void;
  setPosition: (seconds: number) => void;
  setPaused: (paused: boolean) => void;
  setStarred: (starred: boolean) => void;
  setQueueOpen?: (open: boolean) => void;
  // The restore takes a number as a start does; a newer start decides over it.
  takeToken: () => number;
  newest: (token: number) => boolean;
  // The saved queue becomes the page's, with its owner and the last song it submitted.
  takeQueue: (owner: Owner | null, submitted: string | null) => void;
  setFinished: (finished: boolean) => void;
  applyAdvances: (n: number) => void;
  sendUpcoming: (i: number) => void;
  finishQueue: () => void;
  publishNowPlaying: (song: Song | null | undefined, positionSecs: number, paused: boolean) => Promise<void>;
  // The restore begins.
  onBegin?: () => void;
}) {
  // The saved queue waits for the page's first sign-in, whenever it comes,
  // unless something was started before it.
  let restoreDue = true;

  const ownerNow = () => deps.owner?.() ?? null;
  const isStarred = (song: Song | undefined) => Boolean(song?.starred);

  async function restoreSession(): Promise<void> {
    if (!restoreDue || !deps.signedIn()) return;
    restoreDue = false;
    deps.onBegin?.();
    const token = deps.takeToken();
    const owner = ownerNow();
    const stillMine = () => deps.signedIn() && (!deps.owner || sameAccount(owner, deps.owner()));
    const found = deps.readSaved(owner);
    let status: PlayerStatus | null = null;
    try {
      status = await deps.bridge.playerStatus();
    } catch {
      status = null;
    }
    // A start made meanwhile is newer and decides.
    if (!deps.newest(token)) return;
    if (!stillMine()) {
      restoreDue = true;
      void restoreSession();
      return;
    }
    if (!found) {
      if (!status || status.active) deps.bridge.playerStop().catch(ignore);
      void deps.publishNowPlaying(null, 0, true);
      return;
    }
    deps.takeQueue(owner, found.submitted);
    if (found.counts && stillPlays(status, found.counts)) return follow(status, found, found.counts);
    if (found.counts && playedOn(status, found.counts)) return followToEnd(status, found, found.counts);

    const { songs, index: savedIndex, song, position: at } = found;
    batch(() => {
      deps.setQueue(songs);
      deps.setIndex(savedIndex);
      deps.setPosition(at);
      deps.setPaused(true);
      deps.setStarred(isStarred(song));
    });
    deps.setQueueOpen?.(true);
    const playsBefore = deps.engine.plays();
    try {
      await deps.bridge.playerPlay(song.id, false, at);
    } catch {
      return;
    }
    // The queue is shown already; another account's sign-in has dropped it.
    if (!deps.newest(token) || (deps.owner && !sameAccount(owner, deps.owner()))) return;
    deps.engine.restoreTaken(playsBefore);
    void deps.publishNowPlaying(song, at, true);
    // A reorder during the load has sent the list for where the song stands now.
    deps.sendUpcoming(deps.index());
  }

  // The saved queue shown at the song it was saved at, where the engine stands.
  function showSaved(status: PlayerStatus, found: SavedState, counts: EngineCounts, then: (steps: number) => void) {
    const at = Number.isFinite(status.positionSecs) ? Math.max(0, status.positionSecs) : 0;
    const steps = deps.engine.follow(status, counts);
    batch(() => {
      deps.setQueue(found.songs);
      deps.setIndex(found.index);
      deps.setStarred(isStarred(found.song));
      then(steps);
      deps.setPosition(at);
    });
    deps.setQueueOpen?.(true);
    return at;
  }

  // The engine still plays the saved start: the page takes its state over,
  // with the advances it made since the save.
  function follow(status: PlayerStatus, found: SavedState, counts: EngineCounts): void {
    deps.setFinished(false);
    const at = showSaved(status, found, counts, (steps) => {
      if (steps > 0) deps.applyAdvances(steps);
      else deps.sendUpcoming(found.index);
      deps.setPaused(status.paused);
    });
    void deps.publishNowPlaying(deps.current(), at, status.paused);
  }

  // The engine played on from the saved start to the end of the queue: the
  // page moves through those advances and shows the queue finished there.
  function followToEnd(status: PlayerStatus, found: SavedState, counts: EngineCounts): void {
    showSaved(status, found, counts, (steps) => deps.applyAdvances(steps));
    deps.finishQueue();
  }

  return {
    restoreSession,
    // The saved queue still waits for a sign-in.
    due: () => restoreDue,
    // Something was started: the saved queue is no longer restored.
    cancel: () => void (restoreDue = false),
  };
}
