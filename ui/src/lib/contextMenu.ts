// The song menus: what a right-click on one song or on a selection offers.
// The builders make the menu request the shell holds and ContextMenu draws.

import { ndCreateShare, ndSetRating } from "../api/bridge";
import type { Song } from "../api/types";

export type MenuItem = { label: string; action: () => void };
export type RatingRecord = { current: number; onRate: (rating: number) => void };
export type MenuRequest = {
  x: number;
  y: number;
  items: MenuItem[];
  song?: Song;
  songs?: Song[];
  rating?: RatingRecord;
};

export type MenuDeps = {
  playList: (songs: Song[], index: number) => unknown;
  queueNext: (songs: Song[]) => unknown;
  queueLast: (songs: Song[]) => unknown;
  toggleStar: (song: Song, starred: boolean) => unknown;
  showToast: (text: string) => void;
  setMenu: (menu: MenuRequest | null) => void;
  // The page's clipboard; a host fallback may be given for when it refuses.
  clipboard?: Clipboardish;
  hostCopy?: (text: string) => Promise<unknown>;
};

export type Clipboardish = {
  writeText?: (text: string) => Promise<void>;
  write?: (items: ClipboardItem[]) => Promise<void>;
};

export function errorText(error: unknown): string {
  if (typeof error === "string") return error;
  if (error instanceof Error) return error.message || error.name;
  return String(error);
}

export function shareFailureText(error: unknown): string {
  const text = errorText(error);
  return text.toLowerCase().includes("shar") ? "Sharing is disabled on this Navidrome server" : `Share failed: ${text}`;
}

function pageClipboard(): Clipboardish | undefined {
  return typeof navigator !== "undefined" ? navigator.clipboard : undefined;
}

// WebKit lets a page write the clipboard only inside the user's click, and
// the link arrives after an await. So the write starts in the click with a
// pending item; where that form is missing or refused, the link is written
// as text once it is known, and last through the host.
export async function copySharedLink(
  link: Promise<string>,
  clipboard: Clipboardish | undefined,
  hostCopy?: (text: string) => Promise<unknown>,
): Promise<void> {
  let early: Promise<void> | undefined;
  if (clipboard?.write && typeof ClipboardItem !== "undefined") {
    try {
      const blob = link.then((url) => new Blob([url], { type: "text/plain" }));
      blob.catch(() => {});
      early = clipboard.write([new ClipboardItem({ "text/plain": blob })]);
      early.catch(() => {});
    } catch {
      early = undefined;
    }
  }
  const url = await link; // a failed share rejects with the command's own text
  if (early) {
    try {
      await early;
      return;
    } catch {
      // Try the other ways below.
    }
  }
  let refusal: unknown = new Error("clipboard unavailable");
  if (clipboard?.writeText) {
    try {
      await clipboard.writeText(url);
      return;
    } catch (error) {
      refusal = error;
    }
  }
  if (hostCopy) {
    try {
      await hostCopy(url);
      return;
    } catch {
      // The page's own refusal says more.
    }
  }
  throw refusal;
}

function stop(event: MouseEvent) {
  event.preventDefault();
  event.stopPropagation();
}

export function createSongMenus(deps: MenuDeps) {
  const share = (song: Song) => {
    copySharedLink(ndCreateShare(song.id), deps.clipboard ?? pageClipboard(), deps.hostCopy).then(
      () => deps.showToast("Share link copied"),
      (error: unknown) => deps.showToast(shareFailureText(error)),
    );
  };

  const rate = (song: Song, rating: number) => {
    const before = song.userRating ?? null;
    const after = rating === 0 ? null : rating;
    song.userRating = after;
    ndSetRating(song.id, rating).catch(() => {
      console.error("rating failed");
      // Put back what the server still holds, unless a newer rating came since.
      if ((song.userRating ?? null) === after) song.userRating = before;
    });
  };

  const songContextMenu = (event: MouseEvent, list: Song[], index: number, extraItems: MenuItem[] = []) => {
    stop(event);
    const song = list[index];
    if (!song) return;
    const starred = song.starred != null && song.starred !== "";
    deps.setMenu({
      x: event.clientX,
      y: event.clientY,
      items: [
        { label: "Play", action: () => void deps.playList(list, index) },
        { label: "Play next", action: () => void deps.queueNext([song]) },
        { label: "Add to queue", action: () => void deps.queueLast([song]) },
        { label: starred ? "Unfavorite" : "Favorite", action: () => void deps.toggleStar(song, !starred) },
        { label: "Copy share link", action: () => share(song) },
        ...extraItems,
      ],
      song,
      rating: { current: song.userRating ?? 0, onRate: (rating) => rate(song, rating) },
    });
  };

  const bulkContextMenu = (event: MouseEvent, songs: Song[]) => {
    stop(event);
    deps.setMenu({
      x: event.clientX,
      y: event.clientY,
      items: [
        { label: `Play ${songs.length} tracks`, action: () => void deps.playList(songs, 0) },
        { label: "Play next", action: () => void deps.queueNext(songs) },
        { label: "Add to queue", action: () => void deps.queueLast(songs) },
      ],
      songs,
    });
  };

  return { songContextMenu, bulkContextMenu };
}
