import { afterEach, describe, expect, it, vi } from "vitest";

import { installStorage } from "../test-host";
import * as storage from "./storage";

afterEach(() => vi.unstubAllGlobals());

describe("reading", () => {
  const cases: { name: string; stored?: string; json: unknown }[] = [
    { name: "absent", json: undefined },
    { name: "a number", stored: "0.5", json: 0.5 },
    { name: "an object", stored: '{"a":1}', json: { a: 1 } },
    { name: "unreadable JSON", stored: "{", json: undefined },
  ];
  it.each(cases)("$name", (c) => {
    installStorage(c.stored === undefined ? {} : { k: c.stored });
    expect(storage.get("k")).toBe(c.stored ?? null);
    expect(storage.getJSON("k")).toEqual(c.json);
  });

  it("a storage that throws on every access reads as empty and never throws", () => {
    const fail = () => {
      throw new DOMException("denied", "SecurityError");
    };
    vi.stubGlobal("localStorage", {
      getItem: fail,
      setItem: fail,
      removeItem: fail,
      key: fail,
      get length() {
        return fail();
      },
    });
    expect(storage.get("k")).toBeNull();
    expect(storage.set("k", "v")).toBe(false);
    expect(() => storage.remove("k")).not.toThrow();
    expect(() => storage.removeByPrefix("swr:")).not.toThrow();
  });

  it("no storage at all", () => {
    vi.stubGlobal("localStorage", undefined);
    expect(storage.get("k")).toBeNull();
    expect(storage.set("k", "v")).toBe(false);
  });
});

describe("a full storage", () => {
  it("drops the cached query results and stores the page's own state", () => {
    const store = installStorage(
      { "swr:albums:": "x".repeat(50), "swr:genres": "y".repeat(30), "lumisong.volume": "1" },
      120,
    );
    expect(storage.set("lumisong.session", "z".repeat(60))).toBe(true);
    expect([...store.keys()].sort()).toEqual(["lumisong.session", "lumisong.volume"]);
  });

  it("tries once more only: a value that never fits is not stored and the old one stays", () => {
    const store = installStorage({ "lumisong.session": "old", "swr:a": "1" }, 40);
    expect(storage.setJSON("lumisong.session", "n".repeat(100))).toBe(false);
    expect(store.get("lumisong.session")).toBe("old");
    expect(store.has("swr:a")).toBe(false);
  });

  it("a cache entry that does not fit leaves the earlier one under its key and the other entries", () => {
    const store = installStorage({ "swr:a": "1", "swr:b": "old" }, 30);
    expect(storage.set("swr:b", "n".repeat(100))).toBe(false);
    expect(Object.fromEntries(store)).toEqual({ "swr:a": "1", "swr:b": "old" });
  });

  it("a value that cannot be turned into JSON is not stored", () => {
    const store = installStorage();
    const loop: Record<string, unknown> = {};
    loop.self = loop;
    expect(storage.setJSON("k", loop)).toBe(false);
    expect(store.size).toBe(0);
  });
});
