// Radio mode: when the queue runs out, songs similar to its last entry are
// appended. Each seed is asked once for the life of the page, ahead of the
// end and at the end sharing one pending request; only an answer dropped
// because the list was replaced gives the seed back.

import type { Accessor } from "solid-js";

import type * as bridgeModule from "../api/bridge";
import type { Song } from "../api/types";

export const RADIO_LOOKAHEAD_SECS = 10;
export const RADIO_COUNT = 20;

export type RadioBridge = Pick<typeof bridgeModule, "ndGetSimilar">;

// The look-ahead asks while the last song has at most 10 s of a known length left.
export function lookAheadDue(isLast: boolean, duration: number, positionSecs: number): boolean {
  return isLast && duration > 0 && duration - positionSecs <= RADIO_LOOKAHEAD_SECS;
}

export function createRadio(deps: {
  bridge: RadioBridge;
  queue: Accessor<Song[]>;
  setQueue: (list: Song[]) => void;
  // Raised whenever the queue is replaced by another list.
  listCount: () => number;
}) {
  let radioSeed = "";
  let radioAsk: Promise<boolean> | null = null;

  // True when it appended songs. A second caller while the answer is pending
  // shares it; an answer for a list that was replaced meanwhile is dropped.
  function extendWithSimilar(): Promise<boolean> {
    const list = deps.queue();
    const seed = list[list.length - 1];
    if (!seed) return Promise.resolve(false);
    if (seed.id === radioSeed) return radioAsk ?? Promise.resolve(false);
    radioSeed = seed.id;
    const queued = new Set(list.map((song) => song.id));
    const askedFor = deps.listCount();
    const ask = deps.bridge.ndGetSimilar(seed.id, RADIO_COUNT).then(
      (similar) => {
        if (askedFor !== deps.listCount()) {
          // Dropped unused: a later list that ends on the same song asks again.
          if (radioSeed === seed.id) radioSeed = "";
          return false;
        }
        const fresh = (Array.isArray(similar) ? similar : []).filter((song) => !queued.has(song.id));
        if (fresh.length === 0) return false;
        deps.setQueue([...deps.queue(), ...fresh]);
        return true;
      },
      () => false,
    );
    radioAsk = ask;
    void ask.then(() => {
      if (radioAsk === ask) radioAsk = null;
    });
    return ask;
  }

  return { extendWithSimilar };
}
