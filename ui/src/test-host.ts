// A stand-in for the host's script-message channel in page tests: records
// each call and answers it with the envelope the real host sends.

import { vi } from "vitest";

export type Call = { cmd: string; args: Record<string, unknown> };
export type Answer = { ok: unknown } | { error: string } | { raw: unknown } | { throws: unknown };

export function installHost(answer: (call: Call) => Answer | Promise<Answer> = () => ({ ok: null })) {
  const calls: Call[] = [];
  const postMessage = async (message: string) => {
    const call = JSON.parse(message) as Call;
    calls.push(call);
    const reply = await answer(call);
    if ("throws" in reply) throw reply.throws;
    if ("raw" in reply) return reply.raw;
    if ("error" in reply) return "0" + reply.error;
    return "1" + JSON.stringify(reply.ok);
  };
  const webkit = { messageHandlers: { lumisong: { postMessage } } };
  // In a DOM test the real window stays; elsewhere a bare one stands in.
  if (typeof window !== "undefined" && typeof document !== "undefined") {
    (window as unknown as { webkit: unknown }).webkit = webkit;
  } else {
    vi.stubGlobal("window", { webkit });
  }
  return calls;
}

// A local storage of its own; `room` limits the total length of keys and
// values, past which a write throws as a full storage does.
export function installStorage(entries: Record<string, string> = {}, room = Infinity) {
  const store = new Map(Object.entries(entries));
  const used = () => [...store].reduce((sum, [key, value]) => sum + key.length + value.length, 0);
  vi.stubGlobal("localStorage", {
    get length() {
      return store.size;
    },
    key: (i: number) => [...store.keys()][i] ?? null,
    getItem: (key: string) => (store.has(key) ? store.get(key)! : null),
    setItem: (key: string, value: string) => {
      const text = String(value);
      const previous = store.get(key);
      const grown = used() - (previous === undefined ? 0 : key.length + previous.length) + key.length + text.length;
      if (grown > room) throw new DOMException("quota", "QuotaExceededError");
      store.set(key, text);
    },
    removeItem: (key: string) => void store.delete(key),
    clear: () => store.clear(),
  });
  return store;
}
