// Shows a query's last stored result at once, then refreshes it. Only the
// newest run counts: an answer that arrives after a newer run started is
// neither shown nor stored.

import { type Accessor, createComputed, createSignal, on } from "solid-js";

import * as storage from "./storage";

export type CachedQuery<T> = Accessor<T | undefined> & {
  // The same accessor, for `const { data } = useCachedQuery(...)`.
  data: Accessor<T | undefined>;
  // True once the value shown is the answer of the newest run's own fetch,
  // not a stored one that may be out of date.
  fresh: Accessor<boolean>;
};

export function useCachedQuery<T>(key: () => string, fetch: () => Promise<T>): CachedQuery<T> {
  const [data, setData] = createSignal<T | undefined>(undefined);
  const [fresh, setFresh] = createSignal(false);
  let runs = 0;
  createComputed(
    on(key, (text) => {
      const run = ++runs;
      const storeKey = storage.CACHE_PREFIX + text;
      const stored = storage.getJSON<T>(storeKey);
      setData(() => stored);
      setFresh(false);
      let pending: Promise<T>;
      try {
        pending = fetch();
      } catch {
        return;
      }
      pending.then(
        (result) => {
          if (run !== runs) return;
          setData(() => result);
          setFresh(true);
          storage.setJSON(storeKey, result);
        },
        () => {},
      );
    }),
  );
  const query = (() => data()) as CachedQuery<T>;
  query.data = data;
  query.fresh = fresh;
  return query;
}
