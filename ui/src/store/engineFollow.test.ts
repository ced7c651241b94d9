import { describe, expect, it } from "vitest";

import type { PlayerStatus, RepeatMode } from "../api/types";
import { testSong } from "../test-song";
import { songReached } from "./engineFollow";

describe("the saved song the engine reached", () => {
  const saved = { songs: [..."abc"].map((id) => testSong(id)), index: 1, counts: { plays: 4, advanced: 2 } };
  const status = (change: Partial<PlayerStatus>): PlayerStatus => ({
    positionSecs: 0,
    paused: false,
    ended: 0,
    active: true,
    advanced: 2,
    plays: 4,
    ...change,
  });
  const cases: { name: string; engine: Partial<PlayerStatus>; repeat?: RepeatMode; song: string | undefined }[] = [
    { name: "the saved start, not moved on", engine: {}, song: "b" },
    { name: "moved on once", engine: { advanced: 3 }, song: "c" },
    { name: "moved on past the end under repeat all", engine: { advanced: 4 }, repeat: "all", song: "a" },
    { name: "moved on under repeat one", engine: { advanced: 5 }, repeat: "one", song: "b" },
    { name: "moved on past the end", engine: { advanced: 4 }, song: undefined },
    { name: "another start", engine: { plays: 5 }, song: undefined },
    { name: "holding nothing", engine: { active: false }, song: undefined },
  ];
  it.each(cases)("$name", (c) => expect(songReached(status(c.engine), saved, c.repeat ?? "off")?.id).toBe(c.song));

  it("nothing saved, or saved without counts, tells no song", () => {
    expect([songReached(status({}), null, "off"), songReached(status({}), { ...saved, counts: null }, "off")]).toEqual([
      undefined,
      undefined,
    ]);
  });
});
