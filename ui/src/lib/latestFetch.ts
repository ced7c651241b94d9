// A plain fetch that runs when its input changes: the last answer stays
// shown until the newer one arrives, an answer that comes after a newer
// request has started is dropped, and a failure keeps what is shown.

import { createEffect, createSignal, on, onCleanup } from "solid-js";
import type { Accessor } from "solid-js";

export function useLatestFetch<S, T>(
  input: Accessor<S | undefined>,
  fetch: (input: S) => Promise<T>,
  onError?: (error: unknown) => void,
): Accessor<T | undefined> {
  const [data, setData] = createSignal<T | undefined>(undefined, { equals: false });
  let run = 0;
  let alive = true;
  onCleanup(() => (alive = false));
  createEffect(
    on(input, (value) => {
      const mine = ++run;
      if (value === undefined) return;
      fetch(value).then(
        (answer) => {
          if (alive && mine === run) setData(() => answer);
        },
        (error: unknown) => {
          if (alive && mine === run) onError?.(error);
        },
      );
    }),
  );
  return data;
}
