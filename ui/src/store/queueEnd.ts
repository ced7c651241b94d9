// The end of the queue: radio mode asks for similar songs ahead of it, and
// past the last song radio mode continues the queue with similar songs, or
// the queue ends and the bar offers Play, which starts the last song again.
// A queue that ends because the similar-songs look-up failed says so, and
// Play then asks again before it plays anything.

import type { Song } from "../api/types";
import { lookAheadDue, type Radio } from "./radio";
import type { Starts } from "./starts";

// What the listener reads when radio could not continue the queue.
export const RADIO_FAILED_MESSAGE = "Radio couldn't get similar songs from the server. Press Play to try again.";

export function createQueueEnd(deps: {
  radioOn: () => boolean;
  radio: Pick<Radio, "extendWithSimilar" | "askAgain">;
  // A start made meanwhile decides over the continuation.
  starts: Pick<Starts, "mark" | "newerThan">;
  // The index an end plays, or -1.
  nextAutoIndex: () => number;
  playIndex: (i: number) => void;
  index: () => number;
  // The queue holds no song after the current one.
  atLast: () => boolean;
  // The engine gets the songs after the current one.
  sendUpcoming: () => void;
  // The bar shows the last song paused: nothing plays.
  showEnded: () => void;
  notify?: (text: string) => void;
}) {
  // Why the queue ended, null while it has not.
  let ended: "done" | "radioFailed" | null = null;

  function finish(why: "done" | "radioFailed" = "done"): void {
    ended = why;
    if (why === "radioFailed") deps.notify?.(RADIO_FAILED_MESSAGE);
    deps.showEnded();
  }

  async function pastEnd(): Promise<void> {
    if (deps.radioOn()) await continueWithRadio();
    else finish();
  }

  // Similar songs continue the queue, unless the listener started something
  // while they were asked for.
  async function continueWithRadio(): Promise<void> {
    const mark = deps.starts.mark();
    const outcome = await deps.radio.extendWithSimilar();
    if (deps.starts.newerThan(mark)) {
      if (outcome === "added") deps.sendUpcoming();
      return;
    }
    const k = outcome === "added" ? deps.nextAutoIndex() : -1;
    if (k >= 0) deps.playIndex(k);
    else finish(outcome === "failed" ? "radioFailed" : "done");
  }

  // Play at the end of the queue.
  async function playAgain(): Promise<void> {
    const why = ended;
    ended = null;
    if (why === "radioFailed" && deps.radioOn()) {
      deps.radio.askAgain();
      return continueWithRadio();
    }
    deps.playIndex(deps.index());
  }

  // A status of the engine playing the song at this position: ten seconds
  // before the end of the last song, similar songs are asked for ahead.
  function lookAhead(song: Song, positionSecs: number): void {
    if (!deps.radioOn() || !lookAheadDue(deps.atLast(), song.duration ?? 0, positionSecs)) return;
    void deps.radio.extendWithSimilar().then((outcome) => {
      if (outcome === "added") deps.sendUpcoming();
    });
  }

  return {
    finish,
    lookAhead,
    pastEnd,
    playAgain,
    ended: () => ended !== null,
    // A play began: the queue goes on, and a look-up that failed may be asked again.
    began: () => {
      ended = null;
      deps.radio.askAgain();
    },
    reset: () => void (ended = null),
  };
}

export type QueueEnd = ReturnType<typeof createQueueEnd>;
