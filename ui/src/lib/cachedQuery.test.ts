import { createRoot, createSignal } from "solid-js";
import { afterEach, describe, expect, it, vi } from "vitest";

import { installStorage } from "../test-host";
import { useCachedQuery } from "./cachedQuery";

afterEach(() => vi.unstubAllGlobals());

type Pending = { resolve: (value: unknown) => void; reject: (reason: unknown) => void };

function deferredFetches() {
  const pending: Pending[] = [];
  const fetch = () =>
    new Promise<unknown>((resolve, reject) => {
      pending.push({ resolve, reject });
    });
  return { pending, fetch };
}

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

describe("useCachedQuery", () => {
  const cases: {
    name: string;
    stored?: string;
    outcome: "ok" | "fail";
    first: unknown;
    last: unknown;
    written: string | undefined;
  }[] = [
    { name: "nothing stored, fetch answers", outcome: "ok", first: undefined, last: ["new"], written: '["new"]' },
    {
      name: "stored, fetch answers",
      stored: '["old"]',
      outcome: "ok",
      first: ["old"],
      last: ["new"],
      written: '["new"]',
    },
    {
      name: "stored, fetch fails",
      stored: '["old"]',
      outcome: "fail",
      first: ["old"],
      last: ["old"],
      written: '["old"]',
    },
    {
      name: "unreadable stored, fetch fails",
      stored: "[",
      outcome: "fail",
      first: undefined,
      last: undefined,
      written: "[",
    },
  ];
  it.each(cases)("$name", async (c) => {
    const store = installStorage(c.stored === undefined ? {} : { "swr:genres": c.stored });
    const { pending, fetch } = deferredFetches();
    await createRoot(async (dispose) => {
      const query = useCachedQuery(() => "genres", fetch);
      expect(query()).toEqual(c.first);
      expect(query.fresh()).toBe(false);
      if (c.outcome === "ok") pending[0].resolve(["new"]);
      else pending[0].reject("network error: x");
      await settle();
      expect(query.data()).toEqual(c.last);
      expect(query.fresh()).toBe(c.outcome === "ok");
      expect(store.get("swr:genres")).toBe(c.written);
      expect(pending).toHaveLength(1);
      dispose();
    });
  });

  it("a late answer of an older key neither shows nor stores", async () => {
    const store = installStorage({ "swr:playlist:B": '"stored B"' });
    const { pending, fetch } = deferredFetches();
    await createRoot(async (dispose) => {
      const [key, setKey] = createSignal("playlist:A");
      const query = useCachedQuery(key, fetch);
      setKey("playlist:B");
      // A stored value of the earlier key does not stay under the new one.
      expect(query()).toBe("stored B");
      pending[1].resolve("B");
      await settle();
      pending[0].resolve("A");
      await settle();
      expect(query()).toBe("B");
      expect(store.get("swr:playlist:A")).toBeUndefined();
      expect(store.get("swr:playlist:B")).toBe('"B"');
      dispose();
    });
  });

  it("a result that does not fit is shown and the earlier stored one stays for the next visit", async () => {
    const store = installStorage({ "swr:albums:": '"old"' }, 30);
    const { pending, fetch } = deferredFetches();
    await createRoot(async (dispose) => {
      const query = useCachedQuery(() => "albums:", fetch);
      pending[0].resolve("x".repeat(100));
      await settle();
      expect(query()).toBe("x".repeat(100));
      expect(store.get("swr:albums:")).toBe('"old"');
      dispose();
    });
  });
});
