// Songs the engine could not play, as its journal tells them. A song the
// decoder refused is named and the queue goes on past it: the engine steps
// past a next song it refused by itself, and the page past a song it asked
// for. A song whose bytes could not be had is fine and the server is away:
// once the engine holds nothing of it the page stands at it, paused where it
// stood, and tries it again until its sound starts or the listener chooses
// something else; a Pause stops the tries until Play.

import type { Accessor } from "solid-js";

import type { PlayerEvent, PlayerStatus, RepeatMode, Song } from "../api/types";
import type { Audibility } from "./audibility";
import { holdsSong } from "./engineFollow";
import type { QueueEnd } from "./queueEnd";
import { nextAutoIndex, nextManualIndex } from "./queueRules";
import type { Starts } from "./starts";

type Failure = Extract<PlayerEvent, { type: "failed" }>;

// The first try after the server went away, the later ones, and how long the
// page goes on trying by itself before it waits for Play.
export const FIRST_RETRY_MS = 2_000;
export const RETRY_EVERY_MS = 10_000;
export const RETRY_FOR_MS = 10 * 60_000;
// A run of failures in a row stops here even in a longer queue: radio grows
// the queue as fast as its songs fail.
export const MOST_FAILURES_IN_ROW = 10;

// What the listener reads when a song could not be played.
export function cantPlayMessage(title: string, reason: string): string {
  return `Can't play ${title}: ${reason.trim() || "it could not be opened"}`;
}

// What the listener reads when a song could not be fetched; said once, however
// many tries follow.
export function unreachableMessage(title: string, reason: string): string {
  return `Can't reach the server for ${title}: ${unreachableReason(reason)}. Trying again…`;
}

// What the player bar says until the song is heard.
export function unreachableLine(reason: string): string {
  return `Can't reach the server: ${unreachableReason(reason)}`;
}

const unreachableReason = (reason: string) => reason.trim().replace(/\.+$/, "") || "no answer";

// When the next try is due, from the time of the latest try (or of the first
// failure, for the first try) and of the first failure; null when the page
// waits for Play.
export function retryDue(now: number, since: number, tried: boolean): number | null {
  if (!tried) return now + FIRST_RETRY_MS;
  return now - since < RETRY_FOR_MS ? now + RETRY_EVERY_MS : null;
}

// Every song of the queue failed in a row, or ten did: it stops rather than
// go round again.
export function failuresStop(inRow: number, length: number): boolean {
  return inRow >= Math.min(length, MOST_FAILURES_IN_ROW);
}

// The index played after the failed entry at i, or -1; under repeat one the
// failed song is not tried again and again.
export function indexAfterFailure(length: number, i: number, repeat: RepeatMode): number {
  return repeat === "one" ? nextManualIndex(length, i, repeat) : nextAutoIndex(length, i, repeat);
}

// The index an end at i goes on to from k, past the songs refused meanwhile
// (their ids in `refused`); null when the run of failures stops the queue.
export function pastRefused(
  list: readonly { id: string }[],
  i: number,
  k: number,
  refused: ReadonlySet<string>,
  inRow: number,
  repeat: RepeatMode,
): number | null {
  let at = k;
  for (let steps = 0; at >= 0 && at !== i && refused.has(list[at].id) && steps < list.length; steps++) {
    if (failuresStop(inRow, list.length)) return null;
    at = indexAfterFailure(list.length, at, repeat);
  }
  return at;
}

export function createPlayFailures(deps: {
  queue: Accessor<Song[]>;
  index: Accessor<number>;
  position: Accessor<number>;
  // What the bar shows.
  paused: Accessor<boolean>;
  repeat: Accessor<RepeatMode>;
  now: () => number;
  // The page stands at the song at i, paused at `at` seconds.
  standAt: (i: number, at: number) => void;
  // Plays the song at i, as after an end.
  playIndex: (i: number) => void;
  // The page's own tries start the song again where it stood.
  starts: Pick<Starts, "loading" | "playFrom">;
  // Past the last song radio mode continues the queue, or it ends.
  queueEnd: Pick<QueueEnd, "pastEnd" | "finish">;
  // The bar's line while the song is not heard.
  audibility: Pick<Audibility, "say">;
  // The bar shows the current song playing (or paused) where it stands.
  showPaused: (paused: boolean) => void;
  notify?: (text: string) => void;
}) {
  // Songs failed in a row with nothing played between.
  let inRow = 0;
  // Songs after the current one that the decoder refused while it plays:
  // the engine stepped past them, and so does an end.
  const refused = new Set<string>();
  // A failure of the current song, acted on once the engine holds nothing of it.
  let pending: Failure | null = null;
  // The song the page stands at while the server is away: where it stood,
  // when the first failure came, when the next try is due (null: it waits
  // for Play), whether a Pause stopped the tries and whether its sound started.
  let standing: {
    id: string;
    at: number;
    since: number;
    due: number | null;
    stopped: boolean;
    sounded: boolean;
  } | null = null;

  const current = () => deps.queue()[deps.index()];

  function failed(event: Failure): void {
    const song = current();
    const id = typeof event.id === "string" && event.id ? event.id : (song?.id ?? "");
    if (event.kind === "fetch") {
      // The next song is fetched again for the engine; the current one waits.
      if (song && id === song.id) pending = event;
      return;
    }
    inRow++;
    const named = song?.id === id ? song : deps.queue().find((entry) => entry.id === id);
    if (named) deps.notify?.(cantPlayMessage(named.title, typeof event.reason === "string" ? event.reason : ""));
    if (song && id === song.id) pending = event;
    else refused.add(id);
  }

  // A Play of this song reached its output: something sounds again.
  function played(id: string): void {
    inRow = 0;
    if (standing?.id === id) standing.sounded = true;
  }

  // The engine moved on by itself: the songs it stepped past are behind.
  function advanced(): void {
    inRow = 0;
  }

  // The current song ended: where the queue goes on from k, past the songs
  // refused meanwhile; null when the run of failures stops it.
  function pastEnd(k: number): number | null {
    return pastRefused(deps.queue(), deps.index(), k, refused, inRow, deps.repeat());
  }

  // Each status once no start is awaited.
  function settle(status: PlayerStatus): void {
    const song = current();
    if (pending && (!song || (pending.id && pending.id !== song.id))) pending = null;
    if (pending && song && !holdsSong(status, song.id)) {
      const failure = pending;
      pending = null;
      if (failure.kind === "fetch") standAway(song, typeof failure.reason === "string" ? failure.reason : "");
      else goOn(song);
    }
    if (!standing) return;
    if (standing.sounded && holdsSong(status, standing.id)) {
      const stopped = standing.stopped;
      standing = null;
      if (!status.paused && !stopped) deps.showPaused(false);
      return;
    }
    if (standing.due === null || holdsSong(status, standing.id) || deps.starts.loading()) return;
    if (deps.now() < standing.due) return;
    standing.due = retryDue(deps.now(), standing.since, true);
    void deps.starts.playFrom(deps.index(), standing.at, true);
  }

  // The current song could not be played: the queue goes on past it, as at
  // its end; a song loaded paused (a restored queue) waits for Play.
  function goOn(song: Song): void {
    const i = deps.index();
    const trying = standing?.id === song.id;
    standing = null;
    if (deps.paused() && !trying) return;
    if (failuresStop(inRow, deps.queue().length)) return deps.queueEnd.finish();
    const k = indexAfterFailure(deps.queue().length, i, deps.repeat());
    if (k >= 0) deps.playIndex(k);
    else void deps.queueEnd.pastEnd();
  }

  function standAway(song: Song, reason: string): void {
    const now = deps.now();
    const same = standing?.id === song.id;
    const where = same ? standing!.at : deps.position();
    if (!same) {
      deps.notify?.(unreachableMessage(song.title, reason));
      // A song loaded paused (a restored queue) is not started by itself.
      const due = deps.paused() ? null : retryDue(now, now, false);
      standing = { id: song.id, at: where, since: now, due, stopped: false, sounded: false };
    }
    standing!.sounded = false;
    deps.standAt(deps.index(), where);
    deps.audibility.say(unreachableLine(reason));
  }

  // Play while the page stands at a song: it is tried at once, and by itself
  // again for as long as at first.
  function playPressed(): void {
    if (!standing) return;
    const now = deps.now();
    standing.since = now;
    standing.due = retryDue(now, now, true);
    standing.stopped = false;
  }

  // Pause while the page stands at a song: no try falls due until Play.
  function pausePressed(): boolean {
    if (!standing) return false;
    standing.due = null;
    standing.stopped = true;
    return true;
  }

  // A seek while the page stands at a song: it is tried from there.
  function moved(seconds: number): void {
    if (standing) standing.at = seconds;
  }

  // A new play began: a failure noted before it is past.
  function playBegan(): void {
    refused.clear();
    pending = null;
    standing = null;
  }

  function reset(): void {
    playBegan();
    inRow = 0;
  }

  return {
    failed,
    played,
    advanced,
    pastEnd,
    settle,
    playPressed,
    pausePressed,
    moved,
    playBegan,
    reset,
    standing: () => standing !== null,
  };
}

export type PlayFailures = ReturnType<typeof createPlayFailures>;
