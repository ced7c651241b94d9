import { describe, expect, it } from "vitest";

import type { Song } from "../api/types";
import { SORT_OPTIONS, sortSongs } from "./trackSort";
import type { SortKey } from "./trackSort";

function song(id: string, fields: Partial<Song> = {}): Song {
  return {
    id, title: id, artist: null, album: null, albumId: null, duration: null, track: null, coverArt: null,
    bitRate: null, suffix: null, samplingRate: null, bitDepth: null, playCount: null, created: null, ...fields,
  };
}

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
    expect(sortSongs(songs, c.key).map((s) => s.id).join("")).toBe(c.ids);
  });

  it("leaves the loaded list in its order", () => {
    const copy = [...songs];
    sortSongs(songs, "title");
    expect(songs).toEqual(copy);
  });

  it("offers the options in menu order", () => {
    expect(SORT_OPTIONS.map((o) => o.label)).toEqual([
      "Default", "Title", "Artist", "Album", "Most played", "Recently added", "Duration",
    ]);
  });
});
