import { describe, expect, test } from "vitest";

import type { StructuredLyrics } from "../api/types";
import { activeLine, centredScrollTop, chooseLyrics, lineText } from "./lyrics";

const synced = (starts: (number | null)[]): StructuredLyrics => ({
  synced: true,
  line: starts.map((start, i) => ({ start, value: `line ${i}` })),
});
const plain: StructuredLyrics = { synced: false, line: [{ start: null, value: "words" }] };

describe("choosing lyrics", () => {
  const empty: StructuredLyrics = { synced: true, line: [] };
  test.each([
    ["unsynced then synced: the synced", [plain, synced([0])], 1],
    ["synced without lines then unsynced: the unsynced", [empty, plain], 1],
    ["nothing with lines: none", [empty], -1],
    ["an empty list: none", [], -1],
  ])("%s", (_, list, index) => {
    expect(chooseLyrics(list as StructuredLyrics[])).toBe(index < 0 ? null : (list as StructuredLyrics[])[index]);
  });
});

describe("the sung line", () => {
  const lyrics = synced([1000, 3000, 2000]);
  test.each([
    [0.5, -1],
    [1, 0],
    [2.5, 0],
    [3.5, 2],
  ])("at %d s it is line %d; a line after a later-starting one is never reached", (secs, line) => {
    expect(activeLine(lyrics, secs)).toBe(line);
  });

  test("a null start counts as 0; unsynced lyrics mark nothing", () => {
    expect(activeLine(synced([null, 5000]), 0)).toBe(0);
    expect(activeLine(plain, 100)).toBe(-1);
    expect(activeLine(null, 100)).toBe(-1);
  });

  test("an empty line shows a note", () => {
    expect(lineText({ start: 0, value: "" })).toBe("♪");
    expect(lineText({ start: 0, value: "<b>x</b>" })).toBe("<b>x</b>");
  });
});

describe("centring", () => {
  test("puts the line's middle at the area's middle", () => {
    expect(centredScrollTop(100, { top: 50, height: 400 }, { top: 450, height: 30 })).toBe(100 + 400 + 15 - 200);
  });
  test("never above the top", () => {
    expect(centredScrollTop(0, { top: 0, height: 400 }, { top: 20, height: 30 })).toBe(0);
  });
});
