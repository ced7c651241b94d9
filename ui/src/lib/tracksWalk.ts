// Walks the whole library page by page, one request at a time. It ends at
// the first empty page, and also at a page that adds no song not seen
// before (a server that ignores the offset would otherwise be asked for
// ever) and as soon as the view that runs it has gone.

import type { Song } from "../api/types";

export const TRACKS_PAGE = 500;

export type WalkOptions = {
  fetchPage: (offset: number, size: number) => Promise<Song[]>;
  // After every page that added songs, with everything collected so far.
  onPage?: (songs: Song[]) => void;
  // False once the view has gone: no further request is sent.
  alive?: () => boolean;
};

export type WalkResult =
  | { kind: "complete"; songs: Song[] }
  | { kind: "failed"; songs: Song[] }
  | { kind: "abandoned"; songs: Song[] };

export async function walkTracks(options: WalkOptions): Promise<WalkResult> {
  const alive = options.alive ?? (() => true);
  const seen = new Set<string>();
  const songs: Song[] = [];
  for (let offset = 0; ; offset += TRACKS_PAGE) {
    if (!alive()) return { kind: "abandoned", songs };
    let page: Song[];
    try {
      page = await options.fetchPage(offset, TRACKS_PAGE);
    } catch {
      return { kind: "failed", songs };
    }
    if (!alive()) return { kind: "abandoned", songs };
    if (page.length === 0) return { kind: "complete", songs };
    const before = songs.length;
    for (const song of page) {
      if (seen.has(song.id)) continue;
      seen.add(song.id);
      songs.push(song);
    }
    if (songs.length === before) return { kind: "complete", songs };
    options.onPage?.(songs);
  }
}
