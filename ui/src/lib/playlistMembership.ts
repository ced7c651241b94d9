// The context menu's playlist work: which playlists hold a song, adding and
// removing it, a new playlist with it, and adding a selection. Failures
// reach the caller as rejections.

import { ndAddToPlaylist, ndCreatePlaylist, ndGetPlaylist, ndGetPlaylists, ndRemoveFromPlaylist } from "../api/bridge";
import type { Playlist, Song } from "../api/types";
import { entryPosition } from "./playlistEntry";

export type Membership = { id: string; name: string; memberIndex: number | null };

// Every playlist with the song's position in it; a playlist that cannot be
// read counts as not holding it.
export async function memberships(song: Song): Promise<Membership[]> {
  const playlists = await ndGetPlaylists();
  return Promise.all(
    playlists.map(async (playlist) => {
      try {
        const detail = await ndGetPlaylist(playlist.id);
        const index = detail.entry.findIndex((entry) => entry.id === song.id);
        return { id: playlist.id, name: playlist.name, memberIndex: index < 0 ? null : index };
      } catch {
        return { id: playlist.id, name: playlist.name, memberIndex: null };
      }
    }),
  );
}

export const playlists = (): Promise<Playlist[]> => ndGetPlaylists();

export const addToPlaylist = (playlistId: string, song: Song) => ndAddToPlaylist(playlistId, song.id);

// Removes the song nearest the position last known, always against the
// playlist as it is now: a position read when the menu opened may name
// another song by now. "gone" when the playlist no longer holds it.
export async function removeFromPlaylist(playlistId: string, song: Song, known: number): Promise<"removed" | "gone"> {
  const fresh = await ndGetPlaylist(playlistId);
  const index = entryPosition(fresh.entry, song.id, known);
  if (index < 0) return "gone";
  await ndRemoveFromPlaylist(playlistId, index);
  return "removed";
}

export async function createPlaylistWith(name: string, song: Song): Promise<void> {
  const created = await ndCreatePlaylist(name);
  await ndAddToPlaylist(created.id, song.id);
}

// One request after the other, in the selection's order.
export async function addAllToPlaylist(playlistId: string, songs: readonly Song[]): Promise<void> {
  for (const song of songs) await ndAddToPlaylist(playlistId, song.id);
}
