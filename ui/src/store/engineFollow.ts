// Keeping up with the engine: the status poll every 250 ms and the counters
// that tell the page what the engine did by itself. The engine's `advanced`
// and `ended` counts only grow; the page acts on each count above its
// baselines once, and moves the baselines before anything is awaited, so
// overlapping ticks or answers out of order never act twice.

import type * as bridgeModule from "../api/bridge";
import type { PlayerStatus, RepeatMode, Song } from "../api/types";
import { nextAutoIndex } from "./queueRules";

export const POLL_MS = 250;
// How long after a start the page waits for the engine to count it before it
// trusts the advance counter again.
const START_GUARD_MS = 3000;

export type EngineBridge = Pick<typeof bridgeModule, "playerStatus">;

// The engine's counts that a play is current to: `plays` names the start,
// `advanced` the advances made from it, `ended` the songs it played to
// their end (absent in an older saved record).
export type EngineCounts = { plays: number; advanced: number; ended?: number };

// The engine still plays the start these counts were taken at.
export function stillPlays(engine: PlayerStatus | null, counts: EngineCounts | null): engine is PlayerStatus {
  return (
    engine !== null &&
    engine.active &&
    counts !== null &&
    counts.plays === engine.plays &&
    engine.advanced >= counts.advanced
  );
}

// The engine played on from the start these counts were taken at, moved on
// from it by itself or played its last song to the end, and now holds
// nothing: it reached the end of the queue.
export function playedOn(engine: PlayerStatus | null, counts: EngineCounts | null): engine is PlayerStatus {
  return (
    engine !== null &&
    !engine.active &&
    counts !== null &&
    counts.plays === engine.plays &&
    (engine.advanced > counts.advanced || (counts.ended !== undefined && engine.ended > counts.ended))
  );
}

type Saved = { songs: readonly Song[]; index: number; counts: EngineCounts | null } | null;

// The index in a saved queue of the song the engine holds, when it still
// plays the saved start: the saved one, moved on by the advances counted
// since; -1 when there is none.
export function indexReached(engine: PlayerStatus, saved: Saved, repeat: RepeatMode): number {
  if (!saved?.counts || !stillPlays(engine, saved.counts)) return -1;
  let at = saved.index;
  for (let step = saved.counts.advanced; step < engine.advanced && at >= 0; step++)
    at = nextAutoIndex(saved.songs.length, at, repeat);
  return at;
}

export function songReached(engine: PlayerStatus, saved: Saved, repeat: RepeatMode): Song | undefined {
  const at = indexReached(engine, saved, repeat);
  return at >= 0 ? saved?.songs[at] : undefined;
}

export function createEngineFollow(deps: {
  bridge: EngineBridge;
  signedIn: () => boolean;
  now: () => number;
  // A start is pending: advances are held, the position is not copied and ends are not acted on.
  loading: () => boolean;
  // The engine moved on by itself n times.
  applyAdvances: (n: number) => void;
  // A status outside a pending start, after its advances were applied.
  onStatus: (positionSecs: number, active: boolean) => void;
  // The engine reported the end of the song; the tick waits for it.
  onEnded: () => Promise<void>;
  // Playback could not reach an output device since the last status, which is given.
  onOutputFailed: (reason: string, status: PlayerStatus) => void;
  // A tick while signed out, which reads nothing here.
  whileSignedOut?: () => void;
  // A song could not be played: its id (empty when not given), the reason,
  // whether the engine still plays something, how many songs the decoder
  // refused in a row with nothing played between, and the kind of failure.
  // True when the page acted on it as on an end: an end counted in the same
  // status is then not acted on.
  onPlayFailed: (songId: string, reason: string, active: boolean, inRow: number, kind: "decode" | "fetch") => boolean;
  setInterval?: (run: () => void, ms: number) => unknown;
  clearInterval?: (timer: unknown) => void;
}) {
  let advancedBase = -1;
  let endedBase = -1;
  // The engine's `plays` count at the newest status; -1 before the first.
  let lastPlays = -1;
  // Advances counted while a start is pending: dropped when it succeeds (the
  // engine then plays the new song), applied when it fails.
  let heldAdvances = 0;
  // After a start, advances are the old queue's until the engine counts the
  // new play.
  let startGuard: { plays: number; until: number } | null = null;
  let pollTimer: unknown = null;
  let failuresBase = -1;
  let playFailuresBase = -1;
  // Songs failed in a row, and the counts at the latest: a play or an
  // advance counted since then ends the row.
  let failedInRow = 0;
  let failedAt: EngineCounts = { plays: -1, advanced: -1 };
  // Whether the engine holds a song, as of the newest status since the last start.
  let lastActive: boolean | null = null;
  // What it was before the pending start, for a start that fails.
  let activeBefore: boolean | null = null;

  async function tick(): Promise<void> {
    if (!deps.signedIn()) {
      deps.whileSignedOut?.();
      return;
    }
    let status: PlayerStatus;
    try {
      status = await deps.bridge.playerStatus();
    } catch {
      return;
    }
    if (typeof status !== "object" || status === null) return;
    const plays = Number(status.plays);
    if (Number.isFinite(plays) && plays > lastPlays) lastPlays = plays;
    if (advancedBase < 0) advancedBase = status.advanced;
    if (endedBase < 0) endedBase = status.ended;
    const failures = Number(status.outputFailures);
    if (failuresBase < 0 && Number.isFinite(failures)) failuresBase = failures;
    const playFailures = Number(status.playFailures);
    if (playFailuresBase < 0 && Number.isFinite(playFailures)) playFailuresBase = playFailures;

    let stale = false;
    if (startGuard) {
      if (plays > startGuard.plays || deps.now() >= startGuard.until) {
        // The status that first counts the new play still carries the old
        // queue's advances.
        stale = plays > startGuard.plays;
        startGuard = null;
      } else stale = true;
    }
    if (status.advanced > advancedBase) {
      const n = status.advanced - advancedBase;
      advancedBase = status.advanced;
      if (deps.loading()) heldAdvances += n;
      else if (!stale) deps.applyAdvances(n);
    }

    if (deps.loading()) {
      endedBase = Math.max(endedBase, status.ended);
      return;
    }
    lastActive = Boolean(status.active);
    deps.onStatus(Number.isFinite(status.positionSecs) ? status.positionSecs : 0, lastActive);
    if (failures > failuresBase) {
      failuresBase = failures;
      deps.onOutputFailed(typeof status.outputError === "string" ? status.outputError : "", status);
    }
    if (playFailures > playFailuresBase) {
      const n = playFailures - playFailuresBase;
      playFailuresBase = playFailures;
      // A song that could not be fetched is tried again, not counted in a run.
      const kind = status.playFailureKind === "fetch" ? "fetch" : "decode";
      if (kind === "decode") {
        const same = failedAt.plays === status.plays && failedAt.advanced === status.advanced;
        failedInRow = same ? failedInRow + n : n;
        failedAt = { plays: status.plays, advanced: status.advanced };
      }
      const wentOn = deps.onPlayFailed(
        typeof status.playFailedId === "string" ? status.playFailedId : "",
        typeof status.playError === "string" ? status.playError : "",
        Boolean(status.active),
        failedInRow,
        kind,
      );
      if (wentOn) endedBase = Math.max(endedBase, status.ended);
    }

    if (status.ended > endedBase) {
      endedBase = status.ended;
      await deps.onEnded();
    }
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

  // A start is sent; the answer gets back what this returns.
  function startSent(): number {
    heldAdvances = 0;
    activeBefore = lastActive;
    lastActive = null;
    return lastPlays;
  }

  // The engine took the start: advances still counted for the old queue are
  // dropped until it counts the new play.
  function startTaken(playsBefore: number): void {
    heldAdvances = 0;
    startGuard = playsBefore >= 0 ? { plays: playsBefore, until: deps.now() + START_GUARD_MS } : null;
  }

  // The start failed: what was held belongs to the queue still playing, and
  // the engine holds what it held before.
  function startFailed(): number {
    const held = heldAdvances;
    heldAdvances = 0;
    lastActive = activeBefore;
    return held;
  }

  function restoreTaken(playsBefore: number): void {
    lastActive = null;
    if (playsBefore >= 0) startGuard = { plays: playsBefore, until: deps.now() + START_GUARD_MS };
  }

  // The counts the current index is current to; null while the engine has
  // not yet counted the newest start.
  function counts(): EngineCounts | null {
    if (startGuard !== null || lastPlays < 0 || advancedBase < 0) return null;
    return { plays: lastPlays, advanced: advancedBase - heldAdvances, ended: endedBase };
  }

  // The page takes over a play the engine still plays; answers how many
  // advances it made since the counts were taken.
  function follow(engine: PlayerStatus, from: EngineCounts): number {
    lastPlays = Math.max(lastPlays, engine.plays);
    lastActive = engine.active;
    startGuard = null;
    endedBase = Math.max(endedBase, engine.ended);
    const steps = engine.advanced - from.advanced;
    advancedBase = engine.advanced;
    return steps;
  }

  const plays = () => lastPlays;
  const active = () => lastActive;

  function dropHeld(): void {
    heldAdvances = 0;
  }

  return {
    tick,
    startPolling,
    stopPolling,
    startSent,
    startTaken,
    startFailed,
    restoreTaken,
    counts,
    follow,
    plays,
    active,
    dropHeld,
  };
}
