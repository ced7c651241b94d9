import { describe, expect, it } from "vitest";

import { playedAt, reachedPlayed } from "./scrobbles";

describe("the played threshold", () => {
  const cases: { duration: number | null; at: number | null; before: number; after: number }[] = [
    { duration: 300, at: 150, before: 149.9, after: 150 },
    { duration: 600, at: 240, before: 239, after: 240 },
    { duration: 480, at: 240, before: 239.5, after: 240 },
    { duration: 1, at: 0.5, before: 0.4, after: 0.5 },
    { duration: 0, at: null, before: 0, after: 9999 },
    { duration: null, at: null, before: 0, after: 9999 },
  ];
  it.each(cases)("a song of $duration s counts as played at $at s", (c) => {
    expect(playedAt(c.duration)).toBe(c.at);
    expect([reachedPlayed(c.duration, c.before), reachedPlayed(c.duration, c.after)]).toEqual([false, c.at !== null]);
  });
});
