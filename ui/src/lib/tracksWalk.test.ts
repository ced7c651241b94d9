import { describe, expect, it } from "vitest";

import type { Song } from "../api/types";
import { walkTracks } from "./tracksWalk";

const song = (id: string) => ({ id, title: id }) as Song;
const library = (n: number) => Array.from({ length: n }, (_, i) => song(`s${i}`));

function server(songs: Song[]) {
  const offsets: number[] = [];
  const fetchPage = async (offset: number, size: number) => {
    offsets.push(offset);
    return songs.slice(offset, offset + size);
  };
  return { offsets, fetchPage };
}

describe("walkTracks", () => {
  it.each([
    { size: 0, offsets: [0] },
    { size: 499, offsets: [0, 500] },
    { size: 500, offsets: [0, 500] },
    { size: 501, offsets: [0, 500, 1000] },
  ])("a library of $size songs asks for offsets $offsets", async (c) => {
    const s = server(library(c.size));
    const result = await walkTracks({ fetchPage: s.fetchPage });
    expect(s.offsets).toEqual(c.offsets);
    expect(result).toEqual({ kind: "complete", songs: library(c.size) });
  });

  it("lists a song that comes twice once and reports each page", async () => {
    const pages = [[song("a"), song("b")], [song("b"), song("c")], []];
    const seen: string[] = [];
    const result = await walkTracks({
      fetchPage: async (offset) => pages[offset / 500],
      onPage: (songs) => seen.push(songs.map((s) => s.id).join("")),
    });
    expect(result.songs.map((s) => s.id)).toEqual(["a", "b", "c"]);
    expect(seen).toEqual(["ab", "abc"]);
  });

  it("ends when a server ignores the offset", async () => {
    const offsets: number[] = [];
    const result = await walkTracks({
      fetchPage: async (offset) => (offsets.push(offset), library(500)),
    });
    expect(offsets).toEqual([0, 500]);
    expect(result.kind).toBe("complete");
    expect(result.songs).toHaveLength(500);
  });

  it("sends no further request once the view has gone", async () => {
    let alive = true;
    const offsets: number[] = [];
    const result = await walkTracks({
      fetchPage: async (offset) => {
        offsets.push(offset);
        if (offset === 500) alive = false;
        return library(2000).slice(offset, offset + 500);
      },
      alive: () => alive,
    });
    expect(offsets).toEqual([0, 500]);
    expect(result.kind).toBe("abandoned");
  });

  it("a failed page ends the walk with what was collected", async () => {
    const result = await walkTracks({
      fetchPage: async (offset) => {
        if (offset === 500) throw "network error: down";
        return library(700).slice(offset, offset + 500);
      },
    });
    expect(result.kind).toBe("failed");
    expect(result.songs).toHaveLength(500);
  });
});
