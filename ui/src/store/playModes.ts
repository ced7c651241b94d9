// The volume and the repeat mode, each kept in local storage and read once
// when the controller is created.

import { createSignal } from "solid-js";

import type * as bridgeModule from "../api/bridge";
import type { RepeatMode } from "../api/types";
import type * as storageModule from "../lib/storage";
import { nextRepeat } from "./queueRules";

export const VOLUME_KEY = "lumisong.volume";
export const REPEAT_KEY = "lumisong.repeat";

export type PlayModesBridge = Pick<typeof bridgeModule, "playerSetVolume">;

// An unreadable stored volume is full volume.
export function readVolume(text: string | null): number {
  const value = text === null ? NaN : parseFloat(text);
  return Number.isNaN(value) ? 1 : Math.min(1, Math.max(0, value));
}

export function readRepeat(text: string | null): RepeatMode {
  return text === "all" || text === "one" ? text : "off";
}

const clamp01 = (value: number) => (Number.isNaN(value) ? 0 : Math.min(1, Math.max(0, value)));

export function createPlayModes(deps: {
  bridge: PlayModesBridge;
  storage: Pick<typeof storageModule, "get" | "set">;
  // A new mode changes what follows the current song.
  repeatChanged: () => void;
}) {
  const { storage } = deps;
  const [volume, setVolumeSignal] = createSignal(readVolume(storage.get(VOLUME_KEY)));
  const [repeat, setRepeat] = createSignal<RepeatMode>(readRepeat(storage.get(REPEAT_KEY)));

  // Stored as the number's shortest decimal text, so 0 and 1 without a point.
  async function setVolume(value: number): Promise<void> {
    const x = clamp01(value);
    setVolumeSignal(x);
    storage.set(VOLUME_KEY, String(x));
    await deps.bridge.playerSetVolume(x).catch(() => {});
  }

  function cycleRepeat(): void {
    const mode = nextRepeat(repeat());
    setRepeat(mode);
    storage.set(REPEAT_KEY, mode);
    deps.repeatChanged();
  }

  return { volume, setVolume, repeat, cycleRepeat };
}
