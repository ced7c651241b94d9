// The search box: the text at once, the query 250 ms after the last change.

import { createSignal } from "solid-js";

export const SEARCH_DELAY_MS = 250;

export type Timers = {
  setTimeout: (run: () => void, ms: number) => unknown;
  clearTimeout: (timer: unknown) => void;
};

export const browserTimers: Timers = {
  setTimeout: (run, ms) => setTimeout(run, ms),
  clearTimeout: (timer) => clearTimeout(timer as ReturnType<typeof setTimeout>),
};

export function createSearch(timers: Timers = browserTimers) {
  const [searchText, setSearchText] = createSignal("");
  const [searchQuery, setSearchQuery] = createSignal("");
  let pending: unknown = null;

  function setSearch(text: string): void {
    setSearchText(text);
    if (pending !== null) timers.clearTimeout(pending);
    pending = timers.setTimeout(() => {
      pending = null;
      setSearchQuery(text.trim());
    }, SEARCH_DELAY_MS);
  }

  return { searchText, searchQuery, setSearch };
}
