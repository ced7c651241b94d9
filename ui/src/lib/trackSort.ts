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
// library loads: only the new songs are sorted, then merged into the order
// kept from the last call, so a page costs a merge rather than a whole sort.
// Any other change of the list, or of the key, sorts it whole again.
export function createGrowingSort(): (songs: readonly Song[], sortKey: SortKey) => readonly Song[] {
  let source: readonly Song[] = [];
  let lastKey: SortKey = "default";
  let sorted: Song[] = [];
  let keys: Key[] = [];

  const grewFrom = (songs: readonly Song[]) => {
    if (songs.length < source.length) return false;
    for (let i = 0; i < source.length; i++) if (songs[i] !== source[i]) return false;
    return true;
  };

  return (songs, sortKey) => {
    if (sortKey === "default") {
      source = [];
      lastKey = sortKey;
      return songs;
    }
    const order = ORDERS[sortKey];
    const sign = order.descending ? -1 : 1;
    const from = sortKey === lastKey && grewFrom(songs) ? source.length : 0;
    if (from === 0) {
      sorted = [];
      keys = [];
    }
    source = songs;
    lastKey = sortKey;
    if (from === songs.length && from > 0) return sorted;
    const { songs: added, keys: addedKeys } = sortKeyed(songs.slice(from), order);
    // Songs kept from before come first on equal keys: they were loaded first.
    const mergedSongs: Song[] = new Array(sorted.length + added.length);
    const mergedKeys: Key[] = new Array(mergedSongs.length);
    let i = 0;
    let j = 0;
    for (let k = 0; k < mergedSongs.length; k++) {
      if (j >= added.length || (i < sorted.length && sign * compareKeys(keys[i], addedKeys[j]) <= 0)) {
        mergedSongs[k] = sorted[i];
        mergedKeys[k] = keys[i++];
      } else {
        mergedSongs[k] = added[j];
        mergedKeys[k] = addedKeys[j++];
      }
    }
    sorted = mergedSongs;
    keys = mergedKeys;
    return sorted;
  };
}
