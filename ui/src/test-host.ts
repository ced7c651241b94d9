// A stand-in for the host's script-message channel in page tests: records
// each call and answers it with the envelope the real host sends.

import { vi } from "vitest";

export type Call = { cmd: string; args: Record<string, unknown> };
export type Answer = { ok: unknown } | { error: string } | { raw: unknown } | { throws: unknown };

export function installHost(answer: (call: Call) => Answer = () => ({ ok: null })) {
  const calls: Call[] = [];
  const postMessage = async (message: string) => {
    const call = JSON.parse(message) as Call;
    calls.push(call);
    const reply = answer(call);
    if ("throws" in reply) throw reply.throws;
    if ("raw" in reply) return reply.raw;
    if ("error" in reply) return "0" + reply.error;
    return "1" + JSON.stringify(reply.ok);
  };
  vi.stubGlobal("window", { webkit: { messageHandlers: { lumisong: { postMessage } } } });
  return calls;
}

export function installStorage(entries: Record<string, string> = {}) {
  const store = new Map(Object.entries(entries));
  vi.stubGlobal("localStorage", {
    getItem: (key: string) => (store.has(key) ? store.get(key)! : null),
    setItem: (key: string, value: string) => void store.set(key, String(value)),
    removeItem: (key: string) => void store.delete(key),
  });
  return store;
}
