import { describe, expect, it } from "vitest";

import { formatTime, shuffled, titleCase } from "./format";

describe("formatTime", () => {
  const cases: [number | null | undefined, string][] = [
    [null, "0:00"],
    [undefined, "0:00"],
    [NaN, "0:00"],
    [Infinity, "0:00"],
    [-3, "0:00"],
    [0, "0:00"],
    [59.9, "0:59"],
    [61, "1:01"],
    [600, "10:00"],
    [3600, "60:00"],
  ];
  it.each(cases)("%s gives %s", (input, text) => expect(formatTime(input)).toBe(text));
});

describe("titleCase", () => {
  const cases: [string, string][] = [
    ["hip hop", "Hip Hop"],
    ["r&b", "R&B"],
    ["música latina", "Música Latina"],
    ["émile", "Émile"],
    ["drum'n'bass", "Drum'N'Bass"],
    ["80s pop", "80s Pop"],
    ["ça va", "Ça Va"],
    ["русский рок", "Русский Рок"],
    ["", ""],
    ["ALREADY Up", "ALREADY Up"],
  ];
  it.each(cases)("%s gives %s", (input, text) => expect(titleCase(input)).toBe(text));
});

describe("shuffled", () => {
  it("returns a permutation and leaves the list unchanged", () => {
    const list = [1, 2, 3, 4, 5];
    const copy = shuffled(list);
    expect(list).toEqual([1, 2, 3, 4, 5]);
    expect([...copy].sort()).toEqual(list);
  });
  it("swaps each position with a random one at or below it", () => {
    // random 0 picks position 0 at every step: [a,b,c,d] -> [b,c,d,a]
    expect(shuffled(["a", "b", "c", "d"], () => 0)).toEqual(["b", "c", "d", "a"]);
    // random just below 1 picks the position itself: no change
    expect(shuffled(["a", "b", "c"], () => 0.999)).toEqual(["a", "b", "c"]);
    expect(shuffled([])).toEqual([]);
  });
});
