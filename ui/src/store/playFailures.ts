// Songs the engine could not play, as its journal tells them, by kind. A
// song the decoder refused, or one the server says cannot be had, is named
// and the queue goes on past it: the engine steps past a next song it refused
// by itself, and the page past a song it asked for. A song whose bytes could
// not be had is fine and the server is away: once the engine holds nothing of
// it the page stands at it, paused where it stood, and tries it again until
// its sound starts or the listener chooses something else, for ten minutes; a
// Pause stops the tries until Play. A song the server would not let this
// account have (its sign-in was turned down) stands the same way, with no
// tries of its own: every song would fail alike, and Play tries again.

import type { Accessor } from "solid-js";

import type { PlayerEvent, PlayerStatus, RepeatMode, Song } from "../api/types";
import type { Audibility } from "./audibility";
import { holdsSong } from "./journal";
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

// What the listener reads when the server says a song cannot be had.
export function refusedMessage(title: string, reason: string): string {
  return `The server refused ${title}: ${plain(reason, "it cannot be had")}`;
}

// What the listener reads when a song could not be fetched; said once, however
// many tries follow. `trying` false: the page waits for Play (a song loaded paused).
export function unreachableMessage(title: string, reason: string, trying = true): string {
  const then = trying ? "Trying again…" : "Press Play to try again.";
  return `Can't reach the server for ${title}: ${plain(reason, NO_ANSWER)}. ${then}`;
}

// What the listener reads when the page has stopped trying by itself.
export function stoppedMessage(title: string): string {
  return `Stopped trying to reach the server for ${title} after 10 minutes. Press Play to try again.`;
}

// What the listener reads when the server turned the account down for a song.
export function deniedMessage(title: string, reason: string): string {
  return `The server won't let ${title} be played: ${plain(reason, SIGN_IN)}. Press Play to try again.`;
}

// Whether the page tries by itself, has stopped after the time limit, or
// waits for Play (a Pause stopped the tries, or the song was loaded paused).
export type Trying = "trying" | "stopped" | "waiting";

// What the player bar says until the song is heard: what is going on and
// what the listener can do, then the reason in plain words.
export function unreachableLine(reason: string, trying: Trying = "trying"): string {
  const head = {
    trying: "Can't reach the server — trying again",
    stopped: "Stopped trying after 10 minutes — press Play",
    waiting: "Can't reach the server — press Play",
  }[trying];
  return `${head} · ${plain(reason, NO_ANSWER)}`;
}

// The bar's line for a song the server turned the account down for.
export function deniedLine(reason: string): string {
  const said = plain(reason, SIGN_IN);
  return `${said.charAt(0).toUpperCase()}${said.slice(1)} — press Play`;
}

const NO_ANSWER = "no answer from the server";
const SIGN_IN = "the server turned down the sign-in";
const plain = (reason: string, otherwise: string) => reason.trim().replace(/\.+$/, "") || otherwise;
const words = (text: unknown) => (typeof text === "string" ? text : "");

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
  // The page stands at the current song, paused at `at` seconds.
  standAt: (at: number) => void;
  // Plays the song at i, as after an end.
  playIndex: (i: number) => void;
  // The page's own tries start the song again where it stood.
  starts: Pick<Starts, "loading" | "playFrom">;
  // Past the last song radio mode continues the queue, or it ends.
  queueEnd: Pick<QueueEnd, "pastEnd" | "finish">;
  // The bar's line while the song is not heard, with the client's own text for its tooltip.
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
  // The song the page stands at while the server is away (fetch) or turns
  // the account down (auth): where it stood, when the first failure came,
  // when the next try is due (null: it waits for Play), whether a Pause
  // stopped the tries, whether the time limit did (and the listener was
  // told), whether its sound started, and the latest failure's words.
  let standing: {
    id: string;
    kind: "fetch" | "auth";
    at: number;
    since: number;
    due: number | null;
    stopped: boolean;
    gaveUp: boolean;
    told: boolean;
    sounded: boolean;
    reason: string;
    detail: string;
  } | null = null;

  const current = () => deps.queue()[deps.index()];

  function failed(event: Failure): void {
    const song = current();
    const id = typeof event.id === "string" && event.id ? event.id : (song?.id ?? "");
    if (event.kind === "fetch" || event.kind === "auth") {
      // The next song is fetched again for the engine; the current one waits.
      if (song && id === song.id) pending = event;
      return;
    }
    inRow++;
    const named = song?.id === id ? song : deps.queue().find((entry) => entry.id === id);
    const reason = words(event.reason);
    if (named) deps.notify?.((event.kind === "refused" ? refusedMessage : cantPlayMessage)(named.title, reason));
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
      if (failure.kind === "fetch" || failure.kind === "auth") stand(song, failure);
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
    // The last try: once it fails too the page waits for Play.
    if (standing.due === null) standing.gaveUp = true;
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

  // The current song could not be fetched (or was turned down): the page
  // stands at it, and says so once for each song and kind.
  function stand(song: Song, failure: Failure): void {
    const now = deps.now();
    const kind = failure.kind === "auth" ? "auth" : "fetch";
    const reason = words(failure.reason);
    const same = standing?.id === song.id && standing.kind === kind;
    const where = standing?.id === song.id ? standing.at : deps.position();
    if (!same) {
      // A song loaded paused (a restored queue) is not started by itself.
      const due = kind === "auth" || deps.paused() ? null : retryDue(now, now, false);
      const title = song.title;
      deps.notify?.(kind === "auth" ? deniedMessage(title, reason) : unreachableMessage(title, reason, due !== null));
      const fresh = { stopped: false, gaveUp: false, told: false, sounded: false, reason, detail: "" };
      standing = { id: song.id, kind, at: where, since: now, due, ...fresh };
    }
    const at = standing!;
    Object.assign(at, { sounded: false, reason, detail: words(failure.detail) });
    if (at.gaveUp && !at.told) {
      at.told = true;
      deps.notify?.(stoppedMessage(song.title));
    }
    deps.standAt(where);
    say();
  }

  // The bar's line for the song the page stands at.
  function say(): void {
    if (!standing) return;
    const { kind, reason, detail } = standing;
    const trying: Trying = standing.gaveUp ? "stopped" : standing.due === null ? "waiting" : "trying";
    const text = kind === "auth" ? deniedLine(reason) : unreachableLine(reason, trying);
    deps.audibility.say({ text, detail: detail || text });
  }

  // Play while the page stands at a song: it is tried at once, and (when
  // the server was away) by itself again for as long as at first.
  function playPressed(): void {
    if (!standing) return;
    const now = deps.now();
    standing.since = now;
    standing.due = standing.kind === "auth" ? null : retryDue(now, now, true);
    standing.stopped = false;
    standing.gaveUp = false;
    standing.told = false;
    say();
  }

  // Pause while the page stands at a song: no try falls due until Play.
  function pausePressed(): boolean {
    if (!standing) return false;
    standing.due = null;
    standing.stopped = true;
    say();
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
