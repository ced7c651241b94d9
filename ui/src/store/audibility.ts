// Whether the listener hears the song: one rule for every reason it may not
// be (its output could not be opened or was lost, the server could not send
// it). The player bar says why until the song is heard, and a status counts
// as heard only while the page shows the song playing, the engine plays it,
// its Play is no longer loading and no seek is unanswered (a seek moves the
// position without a sound). The time heard is what counts a song as played.

import { type Accessor, createSignal } from "solid-js";

import type { PlayerStatus } from "../api/types";

const unheardReason = (reason: string) => reason.trim().replace(/\.+$/, "") || "no output device opened";

// What the listener reads when the engine's output could not be opened or was lost.
export function unheardMessage(reason: string): string {
  return `The sound can't be heard: ${unheardReason(reason)}. Press Play to try again.`;
}

// What the player bar says until a play is heard again.
export function unheardLine(reason: string): string {
  return `Can't be heard: ${unheardReason(reason)}`;
}

// The time heard from one status to the next. `from` is the position of the
// latest status that counted, null when there is none; a status counts while
// the engine plays the song as the page shows it, and only a move forward
// from the one before is heard (a seek back starts again from there).
export function heardStep(
  from: number | null,
  positionSecs: number,
  playing: boolean,
): { from: number | null; seconds: number } {
  if (!playing) return { from: null, seconds: 0 };
  if (from === null || positionSecs <= from) return { from: positionSecs, seconds: 0 };
  return { from: positionSecs, seconds: positionSecs - from };
}

// The bar's line, and the tooltip over it (the client's own words, when there are any).
export type Line = { text: string; detail: string };

export function createAudibility(deps: {
  // What the bar shows.
  paused: Accessor<boolean>;
  // The engine holds nothing it plays: the bar shows the song paused where it stands.
  standStill: () => void;
  notify?: (text: string) => void;
}) {
  // The player bar's line while the sound is not heard, else null.
  const [unheard, setUnheard] = createSignal<Line | null>(null);
  // The line's watch: it goes once the position moved from one playing
  // status to the next.
  let heardFrom: number | null = null;
  // Where the time heard counts from: the latest playing status, or where
  // the song's sound started.
  let countFrom: number | null = null;
  // Seeks sent and not yet answered.
  let seeking = 0;
  // An output failure waits for the status that tells whether the engine still plays.
  let outputFailed = false;

  // Nothing reaches a device: the listener is told, and the next Play tries it again.
  function outputLost(reason: string): void {
    deps.notify?.(unheardMessage(reason));
    const text = unheardLine(reason);
    say({ text, detail: text });
    outputFailed = true;
  }

  // The line for a reason the song is not heard; null once it is.
  function say(line: Line | null): void {
    setUnheard(line);
    heardFrom = null;
  }

  // Each status once no start is awaited; `plays` when the engine holds the
  // page's song, `loading` while its sound has not started. Gives the
  // seconds heard since the status before.
  function follow(status: PlayerStatus, plays: boolean, loading = false): number {
    if (outputFailed) {
      outputFailed = false;
      if (!(plays && status.active && !status.paused)) deps.standStill();
    }
    const playing = plays && !loading && Boolean(status.active) && !status.paused && !deps.paused() && seeking === 0;
    const position = Number.isFinite(status.positionSecs) ? status.positionSecs : 0;
    const watch = heardStep(heardFrom, position, playing);
    heardFrom = watch.from;
    if (watch.seconds > 0 && unheard() !== null) setUnheard(null);
    const step = heardStep(countFrom, position, playing);
    countFrom = step.from;
    return step.seconds;
  }

  // The song's sound started at `at` seconds: the time from there is heard.
  function sounded(at: number): void {
    countFrom = at;
  }

  // A seek is sent: the watch starts again from the status after its answer.
  async function seekThrough(send: () => Promise<unknown>): Promise<unknown> {
    seeking++;
    heardFrom = null;
    countFrom = null;
    try {
      return await send();
    } finally {
      seeking--;
      heardFrom = null;
      countFrom = null;
    }
  }

  function reset(): void {
    say(null);
    outputFailed = false;
  }

  return { unheard, outputLost, say, follow, sounded, seekThrough, reset };
}

export type Audibility = ReturnType<typeof createAudibility>;
