// The restore of the saved queue after a page load. The page and the engine
// agree once an account is signed in: its saved queue is restored, following
// the engine when it still plays a song of it (the journal since the save
// tells how it moved on), or loaded paused at the saved place; without a
// saved queue the engine is stopped and the media controls cleared. Signed
// out, what the engine plays is left alone until the first sign-in. The
// restore is for the account signed in when it began: a logout or another
// account's sign-in while it waits drops it, and the restore is due again,
// for whoever is signed in by then.

import type * as bridgeModule from "../api/bridge";
import type { PlayerStatus, RepeatMode, Song } from "../api/types";
import { engineSong, unseenEvents } from "./journal";
import { indexFrom, nextAutoIndex } from "./queueRules";
import type { QueueEnd } from "./queueEnd";
import type { Scrobbles } from "./scrobbles";
import { type Owner, sameAccount, type SavedState } from "./session";
import type { Starts } from "./starts";

export type RestoreBridge = Pick<typeof bridgeModule, "playerStop">;

// Where the engine stands in a saved queue: the index of the song it holds
// (or ended at), with the moves it made by itself since the save.
export type Reached = { index: number; steps: { left: Song; to: Song }[]; ended: boolean };

// The saved place the engine reached: the saved index moved on by the
// journal's advances since the save, while the journal still holds them;
// else the engine's word, the song it holds at or after the saved one.
// Null when the engine holds none of the saved queue.
export function placeReached(
  saved: Pick<SavedState, "songs" | "index" | "seq">,
  status: PlayerStatus,
  repeat: RepeatMode,
): Reached | null {
  const held = engineSong(status);
  if (held === undefined) return null;
  const { songs } = saved;
  if (saved.seq !== null) {
    const { fresh, gap } = unseenEvents(saved.seq, status.events);
    let at = saved.index;
    const steps: Reached["steps"] = [];
    let ended = false;
    let told = !gap;
    for (const event of told ? fresh : []) {
      const here = songs[at]?.id;
      if (event.type === "advance" && event.from === here) {
        const k = indexFrom(songs, nextAutoIndex(songs.length, at, repeat), event.to);
        if (k < 0) {
          told = false;
          break;
        }
        steps.push({ left: songs[at], to: songs[k] });
        at = k;
      } else if (event.type === "end" && event.id === here) ended = true;
      else if (event.type === "play" && event.id !== here) {
        // A start since the save: the saved index no longer tells.
        told = false;
        break;
      }
    }
    if (told && held === "" && ended) return { index: at, steps, ended: true };
    if (told && held !== "" && held === songs[at]?.id) return { index: at, steps, ended: false };
  }
  if (held === "") return null;
  const k = indexFrom(songs, saved.index, held);
  return k < 0 ? null : { index: k, steps: [], ended: false };
}

export function createRestore(deps: {
  bridge: RestoreBridge;
  readSaved: (owner: Owner | null) => SavedState | null;
  signedIn: () => boolean;
  owner?: () => Owner | null;
  repeat: () => RepeatMode;
  // A status read for the restore; its events count as seen.
  follow: { read: () => Promise<PlayerStatus | null> };
  // A start made meanwhile decides over the restore, whose own load is a start.
  starts: Pick<Starts, "mark" | "newerThan" | "load">;
  // The songs the engine moved past since the save, and the last one submitted before it.
  scrobbles: Pick<Scrobbles, "played" | "nowPlaying" | "takeSubmitted">;
  // The engine played on to the end of the queue.
  queueEnd: Pick<QueueEnd, "finish">;
  // The saved queue becomes the page's, the account's that wrote it.
  takeQueue: (owner: Owner | null) => void;
  // The saved queue shown at the song at i, at `at` seconds.
  show: (songs: Song[], i: number, at: number, paused: boolean) => void;
  // Follows the song the engine still plays: the media controls and the upcoming list.
  followed: (at: number, paused: boolean) => void;
  publishNowPlaying: (song: Song | null | undefined, positionSecs: number, paused: boolean) => Promise<void>;
  // The restore begins.
  onBegin?: () => void;
}) {
  // The saved queue waits for the page's first sign-in, whenever it comes,
  // unless something was started before it.
  let restoreDue = true;

  const ownerNow = () => deps.owner?.() ?? null;

  async function restoreSession(): Promise<void> {
    if (!restoreDue || !deps.signedIn()) return;
    restoreDue = false;
    deps.onBegin?.();
    const mark = deps.starts.mark();
    const owner = ownerNow();
    const stillMine = () => deps.signedIn() && (!deps.owner || sameAccount(owner, deps.owner()));
    const found = deps.readSaved(owner);
    const status = await deps.follow.read();
    if (deps.starts.newerThan(mark)) return;
    if (!stillMine()) {
      restoreDue = true;
      void restoreSession();
      return;
    }
    if (!found) {
      if (!status || status.active || engineSong(status)) deps.bridge.playerStop().catch(() => {});
      void deps.publishNowPlaying(null, 0, true);
      return;
    }
    deps.takeQueue(owner);
    if (found.submitted !== null) deps.scrobbles.takeSubmitted(found.submitted);
    const reached = status ? placeReached(found, status, deps.repeat()) : null;
    if (status && reached) {
      const at = Number.isFinite(status.positionSecs) ? Math.max(0, status.positionSecs) : 0;
      const paused = reached.ended || Boolean(status.paused);
      deps.show(found.songs, reached.index, at, paused);
      for (const step of reached.steps) {
        deps.scrobbles.played(step.left);
        deps.scrobbles.nowPlaying(step.to);
      }
      if (reached.ended) deps.queueEnd.finish();
      else deps.followed(at, paused);
      return;
    }
    deps.show(found.songs, found.index, found.position, true);
    await deps.starts.load(found.index, found.position);
  }

  return {
    restoreSession,
    // The saved queue still waits for a sign-in.
    due: () => restoreDue,
    // Something was started: the saved queue is no longer restored.
    cancel: () => void (restoreDue = false),
  };
}
