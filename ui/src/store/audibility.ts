// Whether the listener hears the engine: when its output could not be opened
// or was lost, the listener is told, the player bar says so until a play is
// heard again, and the next Play tries the device again.

import { type Accessor, createSignal } from "solid-js";

import type { PlayerStatus, Song } from "../api/types";

const unheardReason = (reason: string) => reason.trim().replace(/\.+$/, "") || "no output device opened";

// What the listener reads when the engine's output could not be opened or was lost.
export function unheardMessage(reason: string): string {
  return `The sound can't be heard: ${unheardReason(reason)}. Press Play to try again.`;
}

// What the player bar says until a play is heard again.
export function unheardLine(reason: string): string {
  return `Can't be heard: ${unheardReason(reason)}`;
}

// A play is heard once the engine, holding the song and playing it, has moved
// on from one status to the next. `from` is the position of the latest such
// status, null when there is none; the answer is the `from` for the next
// status, or "heard".
export function heardAfter(from: number | null, positionSecs: number, playing: boolean): number | null | "heard" {
  if (!playing) return null;
  if (from === null || positionSecs <= from) return positionSecs;
  return "heard";
}

export function createAudibility(deps: {
  current: Accessor<Song | undefined>;
  position: Accessor<number>;
  paused: Accessor<boolean>;
  setPaused: (paused: boolean) => void;
  publishNowPlaying: (song: Song | null | undefined, positionSecs: number, paused: boolean) => Promise<void>;
  notify?: (text: string) => void;
}) {
  // The player bar's line while the sound is not heard, else null.
  const [unheard, setUnheard] = createSignal<string | null>(null);
  let heardFrom: number | null = null;
  // Seeks sent and not yet answered: a seek moves the position without a sound.
  let seeking = 0;

  // Nothing reaches a device: the song is shown paused where it stands when
  // the engine stopped playing it, so the next Play tries the device again.
  function outputFailed(reason: string, status: PlayerStatus): void {
    deps.notify?.(unheardMessage(reason));
    setUnheard(unheardLine(reason));
    heardFrom = null;
    const song = deps.current();
    if (!song || (status.active && !status.paused)) return;
    deps.setPaused(true);
    void deps.publishNowPlaying(song, deps.position(), true);
  }

  // The line for another reason the song is not heard; null once it is.
  function sayUnheard(line: string | null): void {
    setUnheard(line);
    heardFrom = null;
  }

  // Each status outside a pending start, while the sound is not heard.
  function followHeard(positionSecs: number, active: boolean): void {
    if (unheard() === null) return;
    const next = heardAfter(heardFrom, positionSecs, active && !deps.paused() && seeking === 0);
    heardFrom = next === "heard" ? null : next;
    if (next === "heard") setUnheard(null);
  }

  // A seek is sent: the watch starts again from the status after its answer.
  async function seekThrough(send: () => Promise<unknown>): Promise<unknown> {
    seeking++;
    heardFrom = null;
    try {
      return await send();
    } finally {
      seeking--;
      heardFrom = null;
    }
  }

  return { unheard, outputFailed, sayUnheard, followHeard, seekThrough };
}
