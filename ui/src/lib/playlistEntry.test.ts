import { describe, expect, it } from "vitest";

import type { Song } from "../api/types";
import { entryPosition } from "./playlistEntry";

const list = (ids: string) => [...ids].map((id) => ({ id }) as Song);

describe("entryPosition", () => {
  it.each([
    { name: "the position still holds the song", entries: "abcb", id: "b", at: 3, found: 3 },
    { name: "an entry was added before it", entries: "xabc", id: "b", at: 1, found: 2 },
    { name: "an entry before it was removed", entries: "bcb", id: "b", at: 3, found: 2 },
    { name: "the nearest of two copies", entries: "bxxxxb", id: "b", at: 4, found: 5 },
    { name: "the song has gone", entries: "acd", id: "b", at: 1, found: -1 },
    { name: "the list is empty", entries: "", id: "b", at: 0, found: -1 },
  ])("$name", (c) => {
    expect(entryPosition(list(c.entries), c.id, c.at)).toBe(c.found);
  });
});
