import { afterEach, describe, expect, it, vi } from "vitest";

import * as bridge from "../api/bridge";
import type { EqState } from "../api/types";
import { installHost, installStorage } from "../test-host";
import { EQ_KEY, loadEq, saveEq, SETTINGS_KEY } from "./settings";

afterEach(() => vi.unstubAllGlobals());

describe("music-folder scope", () => {
  const cases: { name: string; settings?: string; expected: number[] }[] = [
    { name: "no settings", expected: [] },
    { name: "list with junk", settings: JSON.stringify({ musicFolders: [3, "x", 7] }), expected: [3, 7] },
    { name: "older single folder", settings: JSON.stringify({ musicFolder: 4 }), expected: [4] },
    { name: "unreadable", settings: "{", expected: [] },
    { name: "empty list", settings: JSON.stringify({ musicFolders: [] }), expected: [] },
  ];
  for (const c of cases) {
    it(c.name, async () => {
      installStorage(c.settings === undefined ? {} : { [SETTINGS_KEY]: c.settings });
      const calls = installHost(() => ({ ok: [] }));
      expect(bridge.musicFolders()).toEqual(c.expected);
      await bridge.ndGetSongs(0, 10);
      expect("folders" in calls[0].args).toBe(c.expected.length > 0);
      if (c.expected.length > 0) expect(calls[0].args.folders).toEqual(c.expected);
    });
  }
});

describe("equaliser state", () => {
  const zeros = new Array(10).fill(0);
  const cases: { name: string; stored?: string; expected: EqState }[] = [
    { name: "nothing stored", expected: { enabled: false, gains: zeros } },
    {
      name: "nine gains",
      stored: JSON.stringify({ enabled: true, gains: new Array(9).fill(1) }),
      expected: { enabled: true, gains: zeros },
    },
    {
      name: "ten gains",
      stored: JSON.stringify({ enabled: true, gains: new Array(10).fill(2) }),
      expected: { enabled: true, gains: new Array(10).fill(2) },
    },
    { name: "unreadable", stored: "nope", expected: { enabled: false, gains: zeros } },
  ];
  for (const c of cases) {
    it(c.name, () => {
      installStorage(c.stored === undefined ? {} : { [EQ_KEY]: c.stored });
      expect(loadEq()).toEqual(c.expected);
    });
  }

  it("saving stores first and ignores the engine's refusal", async () => {
    const store = installStorage();
    const calls = installHost(() => ({ error: "invalid args `gains` for command `eq_set`: x" }));
    const state = { enabled: true, gains: new Array(10).fill(3) };
    saveEq(state);
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(JSON.parse(store.get(EQ_KEY)!)).toEqual(state);
    expect(calls).toEqual([{ cmd: "eq_set", args: { gains: state.gains, enabled: true } }]);
  });
});
