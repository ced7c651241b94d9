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

type Key = string | number;

const compareKeys = (a: Key, b: Key) =>
  typeof a === "number" && typeof b === "number" ? a - b : codeUnits(String(a), String(b));

// Keys computed once per song; Array.prototype.sort is stable.
function sortKeyed(songs: readonly Song[], order: Order): { songs: Song[]; keys: Key[] } {
  const keyed = songs.map((song, index) => ({ song, index, key: order.key(song) }));
  const sign = order.descending ? -1 : 1;
  keyed.sort((a, b) => {
    const c = compareKeys(a.key, b.key);
    return c !== 0 ? sign * c : a.index - b.index;
  });
  return { songs: keyed.map((k) => k.song), keys: keyed.map((k) => k.key) };
}

export function sortSongs(songs: readonly Song[], sortKey: SortKey): readonly Song[] {
  return sortKey === "default" ? songs : sortKeyed(songs, ORDERS[sortKey]).songs;
}

// The same order as sortSongs for a list that grows at its end while the
// library loads: only the new songs are sorted, and each finds its place in
// the order kept from the last call by a binary search, after the songs of
// equal key loaded before it. A page then costs its own sort, a few
// comparisons per new song and one copy of the list, not a whole sort.
// Any other change of the list, or of the key, sorts it whole again.
export function createGrowingSort(): (songs: readonly Song[], sortKey: SortKey) => readonly Song[] {
  let source: readonly Song[] = [];
  let lastKey: SortKey = "default";
  let sorted: Song[] = [];
  // The sort key of each kept song, computed once.
  let keys = new Map<Song, Key>();
  const keyOf = (song: Song, order: Order) => {
    let key = keys.get(song);
    if (key === undefined) keys.set(song, (key = order.key(song)));
    return key;
  };

  const grewFrom = (songs: readonly Song[]) => {
    if (songs.length < source.length) return false;
    for (let i = 0; i < source.length; i++) if (songs[i] !== source[i]) return false;
    return true;
  };

  return (songs, sortKey) => {
    if (sortKey === "default") {
      source = [];
      keys = new Map();
      lastKey = sortKey;
      return songs;
    }
    const order = ORDERS[sortKey];
    const sign = order.descending ? -1 : 1;
    const from = sortKey === lastKey && grewFrom(songs) ? source.length : 0;
    source = songs;
    lastKey = sortKey;
    if (from === 0) {
      keys = new Map();
      sorted = sortKeyed(songs, order).songs;
      return sorted;
    }
    if (from === songs.length) return sorted;
    const added = sortKeyed(songs.slice(from), order);
    const merged: Song[] = new Array(sorted.length + added.songs.length);
    let kept = 0;
    let at = 0;
    for (let j = 0; j < added.songs.length; j++) {
      // The first kept song that sorts after this one.
      let low = kept;
      let high = sorted.length;
      while (low < high) {
        const middle = (low + high) >> 1;
        if (sign * compareKeys(keyOf(sorted[middle], order), added.keys[j]) <= 0) low = middle + 1;
        else high = middle;
      }
      while (kept < low) merged[at++] = sorted[kept++];
      merged[at++] = added.songs[j];
    }
    while (kept < sorted.length) merged[at++] = sorted[kept++];
    sorted = merged;
    return sorted;
  };
}
