// Update checks: the background check every few minutes, the settings
// page's own check and the title bar's install prompt. One check runs at a
// time, whoever asked: a check asked for while one runs follows that one.

import { createSignal } from "solid-js";

import type * as bridgeModule from "../api/bridge";
import type { UpdateTrack } from "../api/types";

export const UPDATE_CHECK_MS = 180_000;

export type UpdateBridge = Pick<typeof bridgeModule, "updateCheck" | "updateDownload" | "updateApply">;

// Where the settings page's check stands.
export type UpdateCheck =
  | { state: "checking" }
  | { state: "upToDate" }
  | { state: "downloading"; version: string }
  | { state: "ready"; version: string }
  | { state: "failed"; reason: unknown };

type Run = { done: Promise<void>; watchers: ((step: UpdateCheck) => void)[] };

export function createUpdates(deps: {
  bridge: UpdateBridge;
  track: () => UpdateTrack | string;
  log?: (...parts: unknown[]) => void;
}) {
  const log = deps.log ?? ((...parts: unknown[]) => console.error(...parts));
  const [updateReady, setUpdateReady] = createSignal<string | null>(null);
  const [checkStatus, setCheckStatus] = createSignal<UpdateCheck | null>(null);
  // The check under way; it is the busy flag.
  let running: Run | null = null;

  // Found updates are downloaded before the prompt shows.
  function start(): Run {
    const run: Run = { done: Promise.resolve(), watchers: [] };
    const tell = (step: UpdateCheck) => run.watchers.forEach((watch) => watch(step));
    running = run;
    run.done = (async () => {
      try {
        const info = await deps.bridge.updateCheck(String(deps.track()));
        if (info && typeof info.version === "string") {
          tell({ state: "downloading", version: info.version });
          await deps.bridge.updateDownload();
          setUpdateReady(info.version);
          tell({ state: "ready", version: info.version });
        } else tell({ state: "upToDate" });
      } catch (reason) {
        tell({ state: "failed", reason });
      } finally {
        if (running === run) running = null;
      }
    })();
    return run;
  }

  // The background check fails silently; once an update waits, none runs.
  async function checkForUpdate(): Promise<void> {
    if (running || updateReady() !== null) return;
    await start().done;
  }

  // The settings page's check: its steps are shown, its failure too.
  async function checkNow(): Promise<void> {
    setCheckStatus({ state: "checking" });
    const run = running ?? start();
    run.watchers.push(setCheckStatus);
    await run.done;
  }

  async function applyUpdate(): Promise<void> {
    try {
      await deps.bridge.updateApply();
    } catch (reason) {
      log("update install failed", reason);
      setUpdateReady(null);
    }
  }

  return { updateReady, setUpdateReady, checkStatus, checkForUpdate, checkNow, applyUpdate };
}
