// Radio mode: when the queue runs out, songs similar to its last entry are
// appended. A seed is asked once, ahead of the end and at the end sharing one
// pending request; a look-up that failed (the server away) is asked again
// only at the next play or at Play, and an answer dropped because the list
// was replaced gives the seed back.

import type { Accessor } from "solid-js";

import type * as bridgeModule from "../api/bridge";
import type { Song } from "../api/types";

export const RADIO_LOOKAHEAD_SECS = 10;
export const RADIO_COUNT = 20;

export type RadioBridge = Pick<typeof bridgeModule, "ndGetSimilar">;

// "added": the queue grew; "none": nothing new (or asked already); "failed":
// the look-up for this seed failed.
export type Extension = "added" | "none" | "failed";

// The look-ahead asks while the last song has at most 10 s of a known length left.
export function lookAheadDue(isLast: boolean, duration: number, positionSecs: number): boolean {
  return isLast && duration > 0 && duration - positionSecs <= RADIO_LOOKAHEAD_SECS;
}

export function createRadio(deps: {
  bridge: RadioBridge;
  queue: Accessor<Song[]>;
  // Appends the similar songs to the queue.
  append: (songs: Song[]) => void;
}) {
  // Raised whenever the queue is replaced by another list.
  let lists = 0;
  let radioSeed = "";
  let failedSeed = "";
  let radioAsk: Promise<Extension> | null = null;

  // A second caller while the answer is pending shares it; an answer for a
  // list that was replaced meanwhile is dropped.
  function extendWithSimilar(): Promise<Extension> {
    const list = deps.queue();
    const seed = list[list.length - 1];
    if (!seed) return Promise.resolve("none");
    if (seed.id === radioSeed) return radioAsk ?? Promise.resolve(seed.id === failedSeed ? "failed" : "none");
    radioSeed = seed.id;
    failedSeed = "";
    const queued = new Set(list.map((song) => song.id));
    const askedFor = lists;
    const ask = deps.bridge.ndGetSimilar(seed.id, RADIO_COUNT).then(
      (similar): Extension => {
        if (askedFor !== lists) {
          // Dropped unused: a later list that ends on the same song asks again.
          if (radioSeed === seed.id) radioSeed = "";
          return "none";
        }
        const fresh = (Array.isArray(similar) ? similar : []).filter((song) => !queued.has(song.id));
        if (fresh.length === 0) return "none";
        deps.append(fresh);
        return "added";
      },
      (): Extension => {
        if (radioSeed === seed.id) failedSeed = seed.id;
        return "failed";
      },
    );
    radioAsk = ask;
    void ask.then(() => {
      if (radioAsk === ask) radioAsk = null;
    });
    return ask;
  }

  // A new play, or Play: a look-up that failed may be asked again.
  function askAgain(): void {
    if (!failedSeed) return;
    if (radioSeed === failedSeed) radioSeed = "";
    failedSeed = "";
  }

  function reset(): void {
    lists++;
    radioSeed = "";
    failedSeed = "";
    radioAsk = null;
  }

  return {
    extendWithSimilar,
    askAgain,
    // The queue became another list: an answer asked for the one before is dropped.
    replaced: () => void lists++,
    reset,
  };
}

export type Radio = ReturnType<typeof createRadio>;
