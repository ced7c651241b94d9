import { describe, expect, it } from "vitest";

import { createGrowingSort, SORT_OPTIONS, sortSongs } from "./trackSort";
import type { SortKey } from "./trackSort";
import { testSong } from "../test-song";

const song = testSong;

const songs = [
  song("1", { title: "Zebra", artist: "b", album: "x", playCount: 3, created: "2024-01-02", duration: 200 }),
  song("2", { title: "élan", artist: null, album: "X", playCount: null, created: null, duration: null }),
  song("3", { title: "apple", artist: "B", album: null, playCount: 3, created: "2024-03-01", duration: 100 }),
  song("4", { title: "Zoo", artist: "a", album: "y", playCount: 10, created: "2024-01-02", duration: 100 }),
  song("5", { title: "eagle", artist: "b", album: "x", playCount: 0, created: "2023-12-31", duration: 300 }),
];

describe("sortSongs", () => {
  const cases: { key: SortKey; ids: string }[] = [
    { key: "default", ids: "12345" },
    // Code units: "é" comes after "z"; lower case first, so "apple" before "Zebra".
    { key: "title", ids: "35142" },
    // Absent artist sorts as empty text; "b" and "B" tie and keep their order.
    { key: "artist", ids: "24135" },
    { key: "album", ids: "31254" },
    { key: "plays", ids: "41325" },
    { key: "recent", ids: "31452" },
    { key: "duration", ids: "23415" },
  ];
  it.each(cases)("$key", (c) => {
    expect(
      sortSongs(songs, c.key)
        .map((s) => s.id)
        .join(""),
    ).toBe(c.ids);
  });

  it("leaves the loaded list in its order", () => {
    const copy = [...songs];
    sortSongs(songs, "title");
    expect(songs).toEqual(copy);
  });

  it("offers the options in menu order", () => {
    expect(SORT_OPTIONS.map((o) => o.label)).toEqual([
      "Default",
      "Title",
      "Artist",
      "Album",
      "Most played",
      "Recently added",
      "Duration",
    ]);
  });
});

describe("createGrowingSort", () => {
  // Few distinct values per field, so every key has long runs of ties.
  const pick = <T>(values: T[], n: number) => values[(n * 7 + (n >> 3)) % values.length];
  const library = Array.from({ length: 1234 }, (_, n) =>
    song(String(n), {
      title: pick(["b", "B", "a", "é", "Zed", ""], n),
      artist: pick(["x", null, "X", "y"], n >> 1),
      album: pick([null, "m", "M", "n", "o"], n + 3),
      playCount: pick([null, 0, 3, 10], n >> 2),
      created: pick(["2024-01-02", null, "2023-12-31", "2024-01-02T10:00:00"], n),
      duration: pick([100, null, 0, 250, 100.5], n + 1),
    }),
  );
  // Pages as the walk delivers them (a short last one), then the walk's
  // final list, which holds the same songs as the last page's copy.
  const ends = [500, 1000, 1234, 1234];

  it.each(SORT_OPTIONS.map((o) => o.key))("%s: every page shows the whole list's stable sort", (key) => {
    const view = createGrowingSort();
    for (const end of ends) {
      const shown = library.slice(0, end);
      expect(view(shown, key).map((s) => s.id)).toEqual(sortSongs(shown, key).map((s) => s.id));
    }
  });

  it("sorts anew when the key or the list changes otherwise than growing", () => {
    const view = createGrowingSort();
    view(library.slice(0, 500), "title");
    view(library.slice(0, 1000), "plays");
    const other = [...library.slice(600, 900), ...library.slice(0, 600)];
    expect(view(other, "plays").map((s) => s.id)).toEqual(sortSongs(other, "plays").map((s) => s.id));
    const shorter = library.slice(0, 300);
    expect(view(shorter, "plays").map((s) => s.id)).toEqual(sortSongs(shorter, "plays").map((s) => s.id));
    expect(view(library, "default")).toBe(library);
    expect(view(library, "artist").map((s) => s.id)).toEqual(sortSongs(library, "artist").map((s) => s.id));
  });
});
