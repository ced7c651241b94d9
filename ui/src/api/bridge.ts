// The command bridge: one function per back-end command, named after it in
// camelCase. Each hands the command one argument object and returns the
// pending result unchanged: a failed command rejects with its error text, and
// nothing here catches, retries, converts or caches.

import { invoke, schemeUrl } from "./platform";
import type {
  Album,
  AlbumDetail,
  Artist,
  ArtistDetail,
  Genre,
  MediaRecord,
  MusicFolder,
  PlayerStatus,
  Playlist,
  PlaylistDetail,
  PresenceRecord,
  SearchResult,
  Song,
  StructuredLyrics,
  UpdateInfo,
} from "./types";

export type { EqState, PlayerStatus, UpdateInfo } from "./types";

type Args = Record<string, unknown>;

export const EQ_FREQS = ["31", "62", "125", "250", "500", "1k", "2k", "4k", "8k", "16k"] as const;

// Where the music folders selected in the settings come from; the settings
// store names it. It is asked at every call, so a changed selection applies
// to the next one.
let folderSource: () => number[] = () => [];

export function setMusicFolderSource(source: () => number[]): void {
  folderSource = source;
}

export function musicFolders(): number[] {
  return folderSource();
}

// No `folders` key at all when nothing is selected: the whole library.
export function folderScope(): Args {
  const folders = musicFolders();
  return folders.length > 0 ? { folders } : {};
}

// Leaves out the keys whose value was not given.
function given(args: Args): Args {
  return Object.fromEntries(Object.entries(args).filter(([, value]) => value !== undefined));
}

// Library reads.
export const ndLogin = (server: string, username: string, password: string) =>
  invoke<null>("nd_login", { server, username, password });
export const ndGetMusicFolders = () => invoke<MusicFolder[]>("nd_get_music_folders");
export const ndGetAlbums = (listType = "alphabeticalByName", offset = 0, size = 100) =>
  invoke<Album[]>("nd_get_albums", { listType, offset, size, ...folderScope() });
export const ndGetAlbum = (id: string) => invoke<AlbumDetail>("nd_get_album", { id });
export const ndGetSongs = (offset = 0, size = 200) =>
  invoke<Song[]>("nd_get_songs", { offset, size, ...folderScope() });
export const ndGetPlaylists = () => invoke<Playlist[]>("nd_get_playlists");
export const ndGetPlaylist = (id: string) => invoke<PlaylistDetail>("nd_get_playlist", { id });
export const ndGetGenres = () => invoke<Genre[]>("nd_get_genres");
export const ndGetSongsByGenre = (genre: string, offset = 0, size = 300) =>
  invoke<Song[]>("nd_get_songs_by_genre", { genre, offset, size, ...folderScope() });
export const ndGetStarred = () => invoke<Song[]>("nd_get_starred");
export const ndSearch = (query: string, count = 20) =>
  invoke<SearchResult>("nd_search", { query, count, ...folderScope() });
export const ndGetArtists = () => invoke<Artist[]>("nd_get_artists", { ...folderScope() });
export const ndGetArtist = (id: string) => invoke<ArtistDetail>("nd_get_artist", { id });
export const ndGetTopSongs = (artist: string, count = 20) => invoke<Song[]>("nd_get_top_songs", { artist, count });
export const ndGetSimilar = (id: string, count = 20) => invoke<Song[]>("nd_get_similar", { id, count });
export const ndCoverUrl = (id: string, size = 300) => invoke<string>("nd_cover_url", { id, size });

export type SongLike = Pick<Song, "id" | "title"> & Partial<Pick<Song, "artist" | "album" | "duration">>;
export const ndGetLyrics = (song: SongLike) =>
  invoke<StructuredLyrics[]>("nd_get_lyrics", {
    songId: song.id,
    artist: song.artist ?? "",
    title: song.title,
    album: song.album ?? "",
    duration: song.duration ?? null,
  });

// Library changes.
export const ndCreatePlaylist = (name: string) => invoke<PlaylistDetail>("nd_create_playlist", { name });
export const ndAddToPlaylist = (playlistId: string, songId: string) =>
  invoke<null>("nd_add_to_playlist", { playlistId, songId });
export const ndUpdatePlaylist = (playlistId: string, name?: string, isPublic?: boolean) =>
  invoke<null>("nd_update_playlist", given({ playlistId, name, public: isPublic }));
export const ndRemoveFromPlaylist = (playlistId: string, index: number) =>
  invoke<null>("nd_remove_from_playlist", { playlistId, index });
export const ndDeletePlaylist = (id: string) => invoke<null>("nd_delete_playlist", { id });
export const ndSetStarred = (id: string, starred: boolean) => invoke<null>("nd_set_starred", { id, starred });
export const ndSetRating = (id: string, rating: number) => invoke<null>("nd_set_rating", { id, rating });
export const ndScrobble = (id: string, submission: boolean) => invoke<null>("nd_scrobble", { id, submission });
export const ndCreateShare = (id: string) => invoke<string>("nd_create_share", { id });

// Engine.
export const playerPlay = (songId: string, fade = false, startPausedAt?: number) =>
  invoke<null>("player_play", given({ songId, fade, startPausedAt }));
export const playerSetUpcoming = (songIds: string[], fade: boolean) =>
  invoke<null>("player_set_upcoming", { songIds, fade });
export const playerPause = () => invoke<null>("player_pause");
export const playerResume = () => invoke<null>("player_resume");
export const playerStop = () => invoke<null>("player_stop");
export const playerSeek = (positionSecs: number) => invoke<null>("player_seek", { positionSecs });
export const playerSetVolume = (volume: number) => invoke<null>("player_set_volume", { volume });
export const playerStatus = () => invoke<PlayerStatus>("player_status");
export const eqSet = (gains: number[], enabled: boolean) => invoke<null>("eq_set", { gains, enabled });
// The visualiser's data travels in its compact form (see vizTransport).
export { vizSamples, vizSpectrum } from "./vizTransport";

// Now playing and updates.
export const mediaUpdate = (record: MediaRecord) => invoke<null>("media_update", { ...record });
export const mediaClear = () => invoke<null>("media_clear");
export const presenceUpdate = (record: PresenceRecord) => invoke<null>("presence_update", { ...record });
export const presenceClear = () => invoke<null>("presence_clear");
export const updateCheck = (channel: string) => invoke<UpdateInfo | null>("update_check", { channel });
export const updateDownload = () => invoke<null>("update_download");
export const updateApply = () => invoke<null>("update_apply");

// Saved password, kept by the operating system's credential store with the
// user information of the server's address, if it had any.
export type KeptLogin = { password: string; userInfo: string };
export const credentialSave = (server: string, username: string, password: string, userInfo?: string) =>
  invoke<null>("credential_save", userInfo ? { server, username, password, userInfo } : { server, username, password });
// The password alone when the address had no user information.
export const credentialLoad = (server: string, username: string) =>
  invoke<string | KeptLogin | null>("credential_load", { server, username });
export const credentialClear = (server: string, username: string) =>
  invoke<null>("credential_clear", { server, username });

// The in-page URL of a cover served by the back-end's `art` scheme. The same
// id and size always give the same URL, so both caches apply.
export function artUrl(id: string, size = 300): string {
  return `${schemeUrl("art", id)}?size=${size}`;
}
