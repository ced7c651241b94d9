// The saved session: the queue window, the current index and where its song
// stands, kept in local storage for the next page. It is written only when
// what it holds changed: the whole record when the window, the index or a
// song record changed, else a small place record beside it. Here too the
// queue's owner: the account whose queue it is. Only that account's sign-in
// sees it, plays on in it or saves it; another account's sign-in drops it,
// stops the engine and resets every slice of the player.

import type * as bridgeModule from "../api/bridge";
import type { Song } from "../api/types";
import type * as storageModule from "../lib/storage";

export const SESSION_KEY = "lumisong.session";
// Where the saved queue's song stands, written alone while only that moves,
// so a long queue is not rewritten every few seconds while a song plays.
export const PLACE_KEY = "lumisong.sessionplace";
const SESSION_LIMIT = 1000;
const SESSION_BEFORE = 200;

// Who is signed in; a saved queue belongs to the server and user that wrote it.
export type Owner = { server: string; username: string };

export const sameAccount = (a: Owner | null | undefined, b: Owner | null | undefined) =>
  Boolean(a && b && a.server === b.server && a.username === b.username);

export type SessionStorage = Pick<typeof storageModule, "get" | "getJSON" | "setJSON" | "remove">;

export type SessionBridge = Pick<typeof bridgeModule, "playerStop">;

// `seq` is the engine's journal event that the saved index is current to,
// so a new page can follow what the engine did since;
// `submitted` is the last song reported as played; `stamp` ties a place
// record to the session record it was written for.
type SavedSession = {
  songs?: unknown;
  index?: unknown;
  position?: unknown;
  server?: unknown;
  username?: unknown;
  seq?: unknown;
  submitted?: unknown;
  stamp?: unknown;
};
type SavedPlace = Pick<SavedSession, "position" | "seq" | "submitted" | "stamp">;

// What the page saves.
export type SessionState = {
  queue: Song[];
  index: number;
  position: number;
  owner: Owner | null;
  // Null while a start is in flight: the engine may not yet play the index.
  seq: number | null;
  submitted: string;
};

// What a restore finds.
export type SavedState = {
  songs: Song[];
  index: number;
  song: Song;
  owner: Owner | null;
  position: number;
  seq: number | null;
  submitted: string | null;
};

// The first entry saved: a window of at most 1000 that begins 200 before the
// current entry, earlier where fewer than 800 follow it, never before the first.
export function sessionStart(length: number, i: number): number {
  return Math.max(0, Math.min(i - SESSION_BEFORE, length - SESSION_LIMIT));
}

// The restore starts a tenth of a second at most off the saved position.
const savedPosition = (seconds: number) => Math.round(seconds * 10) / 10;
const finitePosition = (value: unknown) =>
  typeof value === "number" && Number.isFinite(value) && value > 0 ? value : 0;

export function createSessionStore(deps: { storage: SessionStorage; now: () => number }) {
  const { storage } = deps;
  // What the last save wrote: the session record without its place, and the place.
  let written: { queue: string; place: string; stamp: string } | null = null;
  let writes = 0;

  // `always` writes the whole record whatever changed (the window closes).
  function save(state: SessionState, always = false): void {
    const { queue: list, index: i, owner } = state;
    if (list.length === 0 || i < 0) return;
    const start = sessionStart(list.length, i);
    const place = {
      position: savedPosition(state.position),
      ...(state.seq !== null ? { seq: state.seq } : {}),
      ...(state.submitted ? { submitted: state.submitted } : {}),
    };
    const placeText = JSON.stringify(place);
    const held = {
      songs: list.slice(start, start + SESSION_LIMIT),
      index: i - start,
      ...(owner ? { server: owner.server, username: owner.username } : {}),
    };
    const queueText = JSON.stringify(held);
    if (!always && written && written.queue === queueText) {
      if (written.place === placeText) return;
      if (storage.setJSON(PLACE_KEY, { ...place, stamp: written.stamp })) written.place = placeText;
      return;
    }
    const stamp = `${deps.now()}.${++writes}`;
    written = storage.setJSON(SESSION_KEY, { ...held, ...place, stamp })
      ? { queue: queueText, place: placeText, stamp }
      : null;
  }

  // The saved record was removed: the next save writes it whole.
  function forget(): void {
    written = null;
  }

  // The saved queue when it can be restored for the account; an unreadable
  // one and another account's are removed.
  function read(owner: Owner | null | undefined): SavedState | null {
    const text = storage.get(SESSION_KEY);
    if (text === null) return null;
    let saved: SavedSession;
    try {
      saved = JSON.parse(text) as SavedSession;
    } catch {
      storage.remove(SESSION_KEY);
      forget();
      return null;
    }
    if (typeof saved !== "object" || saved === null || !Array.isArray(saved.songs)) {
      storage.remove(SESSION_KEY);
      forget();
      return null;
    }
    // Another account's queue is never shown or played.
    if (
      owner &&
      typeof saved.server === "string" &&
      (saved.server !== owner.server || saved.username !== owner.username)
    ) {
      storage.remove(SESSION_KEY);
      forget();
      return null;
    }
    const songs = saved.songs as Song[];
    const index = typeof saved.index === "number" ? saved.index : -1;
    const song = songs[index];
    if (!song || typeof song !== "object" || typeof song.id !== "string") return null;
    const place = storage.getJSON<SavedPlace>(PLACE_KEY);
    if (typeof place === "object" && place !== null && typeof saved.stamp === "string" && place.stamp === saved.stamp)
      saved = { ...saved, position: place.position, seq: place.seq, submitted: place.submitted };
    return {
      songs,
      index,
      song,
      owner:
        typeof saved.server === "string" && typeof saved.username === "string"
          ? { server: saved.server, username: saved.username }
          : null,
      position: finitePosition(saved.position),
      seq: typeof saved.seq === "number" && Number.isFinite(saved.seq) ? saved.seq : null,
      submitted: typeof saved.submitted === "string" ? saved.submitted : null,
    };
  }

  return { save, read, forget };
}

// The queue's owner, what an account switch does, and the save of what plays.
export function createSession(deps: {
  bridge: SessionBridge;
  storage: SessionStorage;
  now: () => number;
  owner?: () => Owner | null;
  // What the page plays now, and while a new list starts the list the
  // engine still plays (saved instead, with its owner).
  playing: () => Omit<SessionState, "owner"> & {
    before: { queue: Song[]; index: number; position: number; owner: Owner | null } | null;
  };
  // Signed out before the restore, what the engine plays on is the saved queue's.
  away: () => SessionState | null;
  // The slices of the player, each back to its start.
  resets: () => { reset: () => void }[];
  // The song the bar shows.
  current: () => Song | undefined;
  // The previous account's queue goes: nothing shown, played on or saved.
  dropQueue: () => void;
  // The media controls and presence are told that nothing plays.
  publish: (song: null, positionSecs: number, paused: boolean) => Promise<void>;
}) {
  const store = createSessionStore(deps);
  let queueOwner: Owner | null = null;
  const signedInAs = () => deps.owner?.() ?? null;

  // `always` writes the whole record (the window closes).
  function save(always = false): void {
    const away = deps.away();
    if (away) return store.save(away, always);
    const { before, ...now } = deps.playing();
    if (deps.owner && !sameAccount(before ? before.owner : queueOwner, signedInAs())) return;
    const shown = before ? { queue: before.queue, index: before.index, position: before.position } : {};
    store.save({ ...now, ...shown, owner: signedInAs() }, always);
  }

  return {
    save,
    read: store.read,
    forget: store.forget,
    owner: () => queueOwner,
    // The queue shown now is the account's that is signed in.
    take: (owner: Owner | null = signedInAs()) => void (queueOwner = owner),
    // A sign-in through the login screen: another account's drops the queue.
    signedIn(): void {
      if (queueOwner === null || sameAccount(queueOwner, signedInAs())) return;
      queueOwner = null;
      for (const slice of deps.resets()) slice.reset();
      const shown = deps.current() !== undefined;
      deps.dropQueue();
      if (!shown) return;
      deps.bridge.playerStop().catch(() => {});
      void deps.publish(null, 0, true);
    },
  };
}
