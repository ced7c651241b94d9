// The left column: the five library views, the user's playlists with a form
// to create one, and the settings entry.

import { createSignal, For, Match, Show, Switch } from "solid-js";
import type { JSX } from "solid-js";

import { artUrl, ndCreatePlaylist, ndGetPlaylists } from "../api/bridge";
import type { Playlist, View } from "../api/types";
import { useCachedQuery } from "../lib/cachedQuery";
import { AlbumsIcon, ArtistsIcon, FavoritesIcon, HomeIcon, TracksIcon } from "./icons";

type Entry = { label: string; icon: () => JSX.Element; view: View; marks: string[] };

const ENTRIES: Entry[] = [
  { label: "Home", icon: () => <HomeIcon />, view: { kind: "home" }, marks: ["home", "genre"] },
  { label: "Tracks", icon: () => <TracksIcon />, view: { kind: "tracks" }, marks: ["tracks"] },
  { label: "Albums", icon: () => <AlbumsIcon />, view: { kind: "albums" }, marks: ["albums", "album"] },
  { label: "Artists", icon: () => <ArtistsIcon />, view: { kind: "artists" }, marks: ["artists", "artist"] },
  { label: "Favorites", icon: () => <FavoritesIcon />, view: { kind: "favorites" }, marks: ["favorites"] },
];

function PlaylistThumb(props: { coverArt?: string | null }) {
  return (
    <Show when={props.coverArt} fallback={<span class="pl-thumb pl-thumb-fallback">♪</span>}>
      {(cover) => <img class="pl-thumb" loading="lazy" alt="" src={artUrl(cover(), 64)} />}
    </Show>
  );
}

export default function Sidebar(props: {
  view: View;
  refreshKey: number;
  onNavigate: (view: View) => void;
  onOpenSettings: () => void;
  onPlaylistsChanged: () => void;
}) {
  const [creating, setCreating] = createSignal(false);
  const [name, setName] = createSignal("");
  const playlists = useCachedQuery<Playlist[]>(
    () => `playlists:${props.refreshKey}`,
    () => ndGetPlaylists() as Promise<Playlist[]>,
  );

  let field: HTMLInputElement | undefined;
  const toggleCreate = () => {
    const open = !creating();
    setCreating(open);
    if (open) setTimeout(() => field?.focus(), 0);
  };

  const create = async (event: SubmitEvent) => {
    event.preventDefault();
    const title = name().trim();
    if (!title) return;
    try {
      const playlist = (await ndCreatePlaylist(title)) as { id: string };
      setName("");
      setCreating(false);
      props.onPlaylistsChanged();
      props.onNavigate({ kind: "playlist", id: playlist.id });
    } catch {
      // The form stays open with its text for another try.
    }
  };

  return (
    <aside class="sidebar">
      <nav class="nav">
        <For each={ENTRIES}>
          {(entry) => (
            <button
              type="button"
              class="nav-item nav-item-iconed"
              classList={{ "nav-item-active": entry.marks.includes(props.view.kind) }}
              onClick={() => props.onNavigate(entry.view)}
            >
              {entry.icon()}
              <span>{entry.label}</span>
            </button>
          )}
        </For>
      </nav>
      <div class="nav-section">
        <span>Playlists</span>
        <button type="button" class="btn-ghost nav-add" title="New playlist" onClick={toggleCreate}>
          +
        </button>
      </div>
      <Show when={creating()}>
        <form class="nav-create" onSubmit={create}>
          <input
            ref={field}
            type="text"
            placeholder="Playlist name…"
            value={name()}
            onInput={(e) => setName(e.currentTarget.value)}
            onBlur={() => {
              if (!name().trim()) setCreating(false);
            }}
          />
        </form>
      </Show>
      <div class="nav nav-playlists">
        <Switch>
          <Match when={playlists() === undefined}>
            <p class="muted nav-note">Loading…</p>
          </Match>
          <Match when={playlists()?.length === 0}>
            <p class="muted nav-note">No playlists yet</p>
          </Match>
          <Match when={playlists()}>
            <For each={playlists()}>
              {(playlist) => (
                <button
                  type="button"
                  class="nav-item nav-playlist"
                  classList={{
                    "nav-item-active": props.view.kind === "playlist" && props.view.id === playlist.id,
                  }}
                  title={playlist.name}
                  onClick={() => props.onNavigate({ kind: "playlist", id: playlist.id })}
                >
                  <PlaylistThumb coverArt={playlist.coverArt} />
                  <span class="pl-name">{playlist.name}</span>
                  <span class="muted pl-count">{playlist.songCount ?? 0}</span>
                </button>
              )}
            </For>
          </Match>
        </Switch>
      </div>
      <button
        type="button"
        class="nav-item sidebar-settings"
        classList={{ "nav-item-active": props.view.kind === "settings" }}
        onClick={() => props.onOpenSettings()}
      >
        ⚙ Settings
      </button>
    </aside>
  );
}
