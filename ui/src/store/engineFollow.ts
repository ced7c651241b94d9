// Keeping up with the engine: the status poll every 250 ms and what the page
// makes of the journal of what the engine did by itself. Each event carries a sequence number
// that only grows; the page applies each one once and in order, from the
// last one it applied, so a story reads the same whether it arrives in one
// poll or in five. Where the journal cannot tell (the first status after a
// page start, or a gap: events older than the oldest kept), the engine's word
// decides: the song it holds, the latest failure it names, and the end of
// what it held last. What one status changes of what the bar shows is
// decided once and published once.

import type { Accessor } from "solid-js";

import type * as bridgeModule from "../api/bridge";
import type { PlayerEvent, PlayerStatus, Song } from "../api/types";
import type { Audibility } from "./audibility";
import { engineSong, holdsSong, lastNamed, newFailure, unseenEvents } from "./journal";
import type { PlayFailures } from "./playFailures";
import type { QueueEnd } from "./queueEnd";
import { indexFrom } from "./queueRules";
import type { Scrobbles } from "./scrobbles";
import type { Starts } from "./starts";

export const POLL_MS = 250;

export type EngineBridge = Pick<typeof bridgeModule, "playerStatus">;

export function createEngineFollow(deps: {
  bridge: EngineBridge;
  // The page follows the engine for a queue of its own: signed in, or signed
  // out with the queue it played, which the engine plays on.
  following: () => boolean;
  // Not following, a status is still read while this says so.
  away?: () => boolean;
  whileAway?: (status: PlayerStatus) => void;
  // A start in flight takes the events of what played before it, and the
  // page waits for the engine to name the started song.
  starts: Pick<Starts, "takes" | "awaits" | "inFlight" | "loading">;
  queue: Accessor<Song[]>;
  index: Accessor<number>;
  // What the bar shows.
  paused: Accessor<boolean>;
  // The index the end of a song or an advance plays, or -1.
  nextAutoIndex: () => number;
  failures: Pick<PlayFailures, "failed" | "played" | "advanced" | "pastEnd" | "settle" | "standing">;
  audibility: Pick<Audibility, "outputLost" | "follow">;
  queueEnd: Pick<QueueEnd, "finish" | "pastEnd" | "ended" | "lookAhead">;
  scrobbles: Pick<Scrobbles, "played" | "follow">;
  // A new play of the song at i begins, shown paused or playing, at `at` seconds.
  beginPlay: (i: number, song: Song, paused: boolean, at?: number) => void;
  playIndex: (i: number) => void;
  // The bar shows the current song paused (or playing) where it stands.
  showPaused: (paused: boolean) => void;
  // Where the engine's current song stands.
  followPosition: (seconds: number) => void;
  // Reads one status: what it asks to publish goes out once, after it.
  once: (read: () => void) => void;
  setInterval?: (run: () => void, ms: number) => unknown;
  clearInterval?: (timer: unknown) => void;
}) {
  const current = () => deps.queue()[deps.index()];

  // The engine moved on by itself from the current song, past any it refused.
  function advanced(from: string, to: string): void {
    const left = current();
    if (!left || left.id !== from) return;
    const k = indexFrom(deps.queue(), deps.nextAutoIndex(), to);
    if (k < 0) return;
    deps.failures.advanced();
    deps.scrobbles.played(left);
    deps.beginPlay(k, deps.queue()[k], deps.paused());
  }

  // The current song played to its end and nothing followed it.
  function ended(id: string): void {
    if (current()?.id !== id) return;
    const k = deps.failures.pastEnd(deps.nextAutoIndex());
    if (k === null) deps.queueEnd.finish();
    else if (k >= 0) deps.playIndex(k);
    else void deps.queueEnd.pastEnd();
  }

  function apply(event: PlayerEvent): void {
    if (deps.starts.takes(event)) return;
    switch (event.type) {
      case "play":
        return deps.failures.played(String(event.id ?? ""));
      case "advance":
        return advanced(String(event.from ?? ""), String(event.to ?? ""));
      case "end":
        return ended(String(event.id ?? ""));
      case "failed":
        return deps.failures.failed(event);
      case "outputFailed":
        return deps.audibility.outputLost(typeof event.reason === "string" ? event.reason : "");
      case "outputBack":
        return;
    }
  }

  // What a status tells where the journal lost the events before it, as the
  // journal would have told it: the latest failure, if new since `before`,
  // and, once the engine holds nothing, the end of the song it held last
  // (past the last song, that is the queue's end).
  function toldByStatus(before: PlayerStatus | null, status: PlayerStatus): PlayerEvent[] {
    const told: PlayerEvent[] = [];
    const failure = newFailure(before, status);
    if (failure) told.push(failure);
    const song = current();
    if (engineSong(status) !== "" || !song) return told;
    // Nothing kept names a song: the page's own song ended, if it was the last.
    const atLast = !failure && deps.nextAutoIndex() < 0;
    const last = lastNamed(status) ?? (atLast ? { id: song.id, ended: true } : null);
    if (!last?.ended) return told;
    if (last.id !== song.id) {
      if (indexFrom(deps.queue(), deps.nextAutoIndex(), last.id) < 0) return told;
      told.push({ seq: 0, type: "advance", from: song.id, to: last.id });
    }
    told.push({ seq: 0, type: "end", id: last.id });
    return told;
  }

  // After the events of a status: the engine's word about the song it
  // holds, where it stands, the time heard and the radio look-ahead. Neither
  // counts while the song's Play loads.
  function settle(status: PlayerStatus): void {
    deps.failures.settle(status);
    const song = current();
    if (!song || deps.starts.inFlight()) return;
    const held = engineSong(status);
    const plays = holdsSong(status, song.id);
    const loading = deps.starts.loading();
    const at = Number.isFinite(status.positionSecs) ? status.positionSecs : 0;
    // The time runs once the song's sound has started.
    if ((plays || deps.queueEnd.ended()) && !loading) deps.followPosition(at);
    const heard = deps.audibility.follow(status, plays, loading);
    // Nothing plays that the page was told of: the bar offers Play.
    if (held === "" && !deps.paused() && !deps.failures.standing()) return deps.showPaused(true);
    const k = held ? indexFrom(deps.queue(), deps.index() + 1, held) : -1;
    if (held && !plays && k >= 0) return deps.beginPlay(k, deps.queue()[k], Boolean(status.paused), at);
    if (!plays || !status.active || loading) return;
    deps.scrobbles.follow(song, heard);
    deps.queueEnd.lookAhead(song, at);
  }

  // The sequence number of the newest event applied; null before the first status.
  let lastSeq: number | null = null;
  let latest: PlayerStatus | null = null;
  // Ticks overlap; an answer older than the newest one applied is dropped.
  let asked = 0;
  let answered = 0;
  let pollTimer: unknown = null;

  async function tick(): Promise<void> {
    const following = deps.following();
    if (!following && !deps.away?.()) return;
    const mine = ++asked;
    let status: PlayerStatus;
    try {
      status = await deps.bridge.playerStatus();
    } catch {
      return;
    }
    if (typeof status !== "object" || status === null || mine < answered) return;
    answered = mine;
    const before = latest;
    latest = status;
    // The cursor moves before anything is acted on: an overlapping tick
    // never applies an event twice.
    const { fresh, gap, last } = unseenEvents(lastSeq, status.events);
    lastSeq = last;
    if (!deps.following()) {
      deps.whileAway?.(status);
      return;
    }
    deps.once(() => {
      for (const event of gap ? toldByStatus(before, status) : fresh) apply(event);
      if (!deps.starts.awaits(status, gap)) settle(status);
    });
  }

  // A status read outside the poll (the restore's); its events count as
  // seen, and older answers of the poll are dropped.
  async function read(): Promise<PlayerStatus | null> {
    const mine = ++asked;
    let status: PlayerStatus;
    try {
      status = await deps.bridge.playerStatus();
    } catch {
      return null;
    }
    if (typeof status !== "object" || status === null) return null;
    if (mine >= answered) {
      answered = mine;
      latest = status;
    }
    const { last } = unseenEvents(lastSeq, status.events);
    lastSeq = lastSeq === null ? last : Math.max(lastSeq, last);
    return status;
  }

  function startPolling(): void {
    if (pollTimer !== null) return;
    const every = deps.setInterval ?? ((run: () => void, ms: number) => setInterval(run, ms));
    pollTimer = every(() => void tick(), POLL_MS);
  }

  function stopPolling(): void {
    if (pollTimer === null) return;
    (deps.clearInterval ?? ((timer: unknown) => clearInterval(timer as ReturnType<typeof setInterval>)))(pollTimer);
    pollTimer = null;
  }

  return {
    tick,
    startPolling,
    stopPolling,
    read,
    // Events a failed start held, applied to what still plays.
    applyHeld: (events: PlayerEvent[]) => events.forEach(apply),
    lastSeq: () => lastSeq,
    // The engine holds nothing to resume, as of a status after the newest start.
    holdsNothing: () => {
      if (deps.starts.inFlight()) return false;
      const held = engineSong(latest);
      return held === undefined ? latest?.active === false : held === "";
    },
    // The song the engine holds as of the newest status; undefined before one.
    holds: () => engineSong(latest),
  };
}

export type EngineFollow = ReturnType<typeof createEngineFollow>;
