// The tracks view's sort orders. Text is compared by UTF-16 code units (not
// by locale) and the sort is stable, so equal keys keep the loaded order.

import type { Song } from "../api/types";

export type SortKey = "default" | "title" | "artist" | "album" | "plays" | "recent" | "duration";

export const SORT_OPTIONS: ReadonlyArray<{ key: SortKey; label: string }> = [
  { key: "default", label: "Default" },
  { key: "title", label: "Title" },
  { key: "artist", label: "Artist" },
  { key: "album", label: "Album" },
  { key: "plays", label: "Most played" },
  { key: "recent", label: "Recently added" },
  { key: "duration", label: "Duration" },
];

const codeUnits = (a: string, b: string) => (a < b ? -1 : a > b ? 1 : 0);

type Order = { key: (song: Song) => string | number; descending: boolean };

const ORDERS: Record<Exclude<SortKey, "default">, Order> = {
  title: { key: (s) => s.title.toLowerCase(), descending: false },
  artist: { key: (s) => (s.artist ?? "").toLowerCase(), descending: false },
  album: { key: (s) => (s.album ?? "").toLowerCase(), descending: false },
  plays: { key: (s) => s.playCount ?? 0, descending: true },
  recent: { key: (s) => s.created ?? "", descending: true },
  duration: { key: (s) => s.duration ?? 0, descending: false },
};

export function sortSongs(songs: readonly Song[], sortKey: SortKey): readonly Song[] {
  if (sortKey === "default") return songs;
  const order = ORDERS[sortKey];
  // Keys computed once per song; Array.prototype.sort is stable.
  const keyed = songs.map((song, index) => ({ song, index, key: order.key(song) }));
  const sign = order.descending ? -1 : 1;
  keyed.sort((a, b) => {
    const c =
      typeof a.key === "number" && typeof b.key === "number"
        ? a.key - b.key
        : codeUnits(String(a.key), String(b.key));
    return c !== 0 ? sign * c : a.index - b.index;
  });
  return keyed.map((k) => k.song);
}
