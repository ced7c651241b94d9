// The toast: one message at a time, each shown 2.5 s from its own start.

import { createSignal } from "solid-js";

import { browserTimers, type Timers } from "./search";

export const TOAST_MS = 2500;

export function createToast(timers: Timers = browserTimers) {
  const [toast, setToast] = createSignal<string | null>(null);
  let pending: unknown = null;

  function showToast(text: string): void {
    setToast(text);
    if (pending !== null) timers.clearTimeout(pending);
    pending = timers.setTimeout(() => {
      pending = null;
      setToast(null);
    }, TOAST_MS);
  }

  return { toast, showToast };
}
