import { afterEach, describe, expect, it, vi } from "vitest";

import { deliverEvent, invoke, listen, schemeUrl, setSaveHandler } from "./platform";
import { installHost } from "../test-host";

afterEach(() => vi.unstubAllGlobals());

async function outcome(promise: Promise<unknown>) {
  try {
    return { resolved: await promise };
  } catch (reason) {
    return { rejected: reason };
  }
}

describe("invoke", () => {
  const cases: { name: string; answer: Parameters<typeof installHost>[0]; expected: unknown }[] = [
    { name: "result", answer: () => ({ ok: { a: [1, "x"] } }), expected: { resolved: { a: [1, "x"] } } },
    { name: "null result", answer: () => ({ ok: null }), expected: { resolved: null } },
    { name: "error text", answer: () => ({ error: "not logged in" }), expected: { rejected: "not logged in" } },
    { name: "empty error text", answer: () => ({ error: "" }), expected: { rejected: "" } },
    {
      name: "dropped reply",
      answer: () => ({ raw: undefined }),
      expected: { rejected: "command ended without an answer" },
    },
    { name: "not a string", answer: () => ({ raw: 7 }), expected: { rejected: "command ended without an answer" } },
    { name: "unknown tag", answer: () => ({ raw: "2x" }), expected: { rejected: "command ended without an answer" } },
    { name: "broken JSON", answer: () => ({ raw: "1{" }), expected: { rejected: "unreadable answer from the host" } },
    { name: "channel throws an Error", answer: () => ({ throws: new Error("boom") }), expected: { rejected: "boom" } },
  ];
  for (const c of cases) {
    it(c.name, async () => {
      installHost(c.answer);
      const result = await outcome(invoke("x"));
      expect(result).toEqual(c.expected);
      if ("rejected" in result) expect(typeof result.rejected).toBe("string");
    });
  }

  it("sends the name and one argument object", async () => {
    const calls = installHost();
    await invoke("nd_get_album", { id: "al-1" });
    await invoke("player_pause");
    expect(calls).toEqual([
      { cmd: "nd_get_album", args: { id: "al-1" } },
      { cmd: "player_pause", args: {} },
    ]);
  });

  it("rejects with a text outside the app", async () => {
    vi.stubGlobal("window", {});
    expect(await outcome(invoke("x"))).toEqual({ rejected: "the app's host is not available" });
  });
});

describe("events", () => {
  it("reach every listener of the event until it stops", async () => {
    const seen: string[] = [];
    const stopA = await listen<string>("media-control", ({ payload }) => seen.push(`a:${payload}`));
    await listen<string>("media-control", ({ payload }) => seen.push(`b:${payload}`));
    await listen<number>("media-seek", ({ payload }) => seen.push(`seek:${payload}`));
    deliverEvent("media-control", "play");
    stopA();
    deliverEvent("media-control", "next");
    deliverEvent("media-seek", 12.5);
    deliverEvent("unknown", 1);
    expect(seen).toEqual(["a:play", "b:play", "b:next", "seek:12.5"]);
  });

  it("a throwing listener does not stop the others", async () => {
    const seen: unknown[] = [];
    const quiet = vi.spyOn(console, "error").mockImplementation(() => {});
    await listen("e1", () => {
      throw new Error("x");
    });
    await listen("e1", ({ payload }) => seen.push(payload));
    deliverEvent("e1", "ok");
    expect(seen).toEqual(["ok"]);
    quiet.mockRestore();
  });
});

describe("schemeUrl", () => {
  it("encodes the path as one segment", () => {
    expect(schemeUrl("art", "al-1")).toBe("art://localhost/al-1");
    expect(schemeUrl("art", "a/b?c d")).toBe("art://localhost/a%2Fb%3Fc%20d");
  });
});

describe("the save the host asks for before closing", () => {
  it("is the handler set last, and gone once cleared", () => {
    installHost();
    const saved: string[] = [];
    setSaveHandler(() => saved.push("saved"));
    window.__lumisongSave?.();
    setSaveHandler(null);
    expect(window.__lumisongSave).toBeUndefined();
    expect(saved).toEqual(["saved"]);
  });
});
