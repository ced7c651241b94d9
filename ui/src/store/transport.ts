// The transport as the listener presses it: Play and Pause, Next and
// Previous, and a seek. A press or a seek made while a start is sent is
// held for it, and Next and Previous count from the song on its way. Play at
// the end of the queue starts it again, and Play where the engine holds
// nothing starts the song where it stood. A Pause from the media controls
// names what it wants: at a song the page stands at it stops the tries.

import type { Accessor } from "solid-js";

import type * as bridgeModule from "../api/bridge";
import type { RepeatMode, Song } from "../api/types";
import type { Audibility } from "./audibility";
import type { EngineFollow } from "./engineFollow";
import type { PlayFailures } from "./playFailures";
import type { QueueEnd } from "./queueEnd";
import { nextManualIndex, previousStep } from "./queueRules";
import type { Starts } from "./starts";

export type TransportBridge = Pick<typeof bridgeModule, "playerPause" | "playerResume" | "playerSeek">;

export function createTransport(deps: {
  bridge: TransportBridge;
  queue: Accessor<Song[]>;
  index: Accessor<number>;
  current: () => Song | undefined;
  position: Accessor<number>;
  // What the bar shows.
  paused: Accessor<boolean>;
  repeat: Accessor<RepeatMode>;
  starts: Pick<Starts, "sending" | "pressed" | "pausePressed" | "seekHeld" | "playFrom" | "from" | "loading">;
  failures: Pick<PlayFailures, "playPressed" | "pausePressed" | "moved">;
  queueEnd: Pick<QueueEnd, "ended" | "playAgain">;
  // The song the engine holds, and whether it holds any to resume.
  follow: Pick<EngineFollow, "holds" | "holdsNothing">;
  // A status during a seek is not taken as heard.
  audibility: Pick<Audibility, "seekThrough">;
  playIndex: (i: number) => void;
  // The bar shows the current song paused (or playing) where it stands.
  showPaused: (paused: boolean) => void;
  // The bar shows the current song at this place.
  moveTo: (seconds: number) => void;
  // The media controls and presence are told of the current song at this place.
  announce: (song?: Song, positionSecs?: number) => void;
}) {
  const { bridge, starts, failures } = deps;

  async function togglePause(): Promise<void> {
    const wasPaused = deps.paused();
    if (starts.sending()) {
      starts.pressed();
      return void (wasPaused ? failures.playPressed() : failures.pausePressed());
    }
    if (deps.queueEnd.ended() && wasPaused && deps.index() >= 0) return deps.queueEnd.playAgain();
    if (wasPaused) failures.playPressed();
    else failures.pausePressed();
    // The engine holds no song: Play starts it again where it stood.
    if (wasPaused && deps.follow.holdsNothing()) return starts.playFrom(deps.index(), deps.position());
    try {
      await (wasPaused ? bridge.playerResume() : bridge.playerPause());
    } catch {
      return;
    }
    deps.showPaused(!wasPaused);
  }

  // A Pause from the media controls; while the page stands at a song it
  // stops the tries, and a try the engine holds.
  function pause(): void {
    const stood = failures.pausePressed();
    if (starts.sending()) return starts.pausePressed();
    if (stood && deps.paused()) {
      if (deps.follow.holds() === deps.current()?.id) bridge.playerPause().catch(() => {});
    } else if (!deps.paused()) void togglePause();
  }

  function next(): void {
    const k = nextManualIndex(deps.queue().length, starts.from(), deps.repeat());
    if (k >= 0) deps.playIndex(k);
  }

  function previous(): void {
    const step = previousStep(starts.loading() ? 0 : deps.position(), starts.from());
    if (step === "restart") void seek(0);
    else if (step !== null) deps.playIndex(step);
  }

  // While a start is sent the seek is its own, sent (and told) once the start's steps answered.
  async function seek(to: number): Promise<void> {
    deps.moveTo(to);
    failures.moved(to);
    if (starts.sending()) return starts.seekHeld(to);
    try {
      await deps.audibility.seekThrough(() => bridge.playerSeek(to));
    } catch {
      return;
    }
    deps.announce(deps.current(), to);
  }

  return { togglePause, pause, next, previous, seek };
}
