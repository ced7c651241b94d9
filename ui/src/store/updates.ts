// The background update check and the title bar's install prompt.

import { createSignal } from "solid-js";

import type * as bridgeModule from "../api/bridge";
import type { UpdateTrack } from "../api/types";

export const UPDATE_CHECK_MS = 180_000;

export type UpdateBridge = Pick<typeof bridgeModule, "updateCheck" | "updateDownload" | "updateApply">;

export function createUpdates(deps: { bridge: UpdateBridge; track: () => UpdateTrack | string; log?: (...parts: unknown[]) => void }) {
  const log = deps.log ?? ((...parts: unknown[]) => console.error(...parts));
  const [updateReady, setUpdateReady] = createSignal<string | null>(null);
  let updateBusy = false;

  // Found updates are downloaded before the prompt shows; once one waits, no
  // further background check runs.
  async function checkForUpdate(): Promise<void> {
    if (updateBusy || updateReady() !== null) return;
    updateBusy = true;
    try {
      const info = await deps.bridge.updateCheck(String(deps.track()));
      if (info && typeof info.version === "string") {
        await deps.bridge.updateDownload();
        setUpdateReady(info.version);
      }
    } catch {
      // Background checks fail silently.
    } finally {
      updateBusy = false;
    }
  }

  async function applyUpdate(): Promise<void> {
    try {
      await deps.bridge.updateApply();
    } catch (reason) {
      log("update install failed", reason);
      setUpdateReady(null);
    }
  }

  return { updateReady, setUpdateReady, checkForUpdate, applyUpdate };
}
