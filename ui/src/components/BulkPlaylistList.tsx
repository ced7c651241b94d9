// The playlists of the multi-song menu: a click adds every song, in order,
// one request after the other.

import { createSignal, For, Show } from "solid-js";
import type { JSX } from "solid-js";

import type { Playlist, Song } from "../api/types";
import { addAllToPlaylist, playlists as fetchPlaylists } from "../lib/playlistMembership";

export default function BulkPlaylistList(props: { songs: Song[]; onDone: () => void }): JSX.Element {
  const [playlists, setPlaylists] = createSignal<Playlist[] | undefined>();
  const [busy, setBusy] = createSignal(false);
  fetchPlaylists().then(setPlaylists, () => {});

  const addAll = async (playlist: Playlist) => {
    setBusy(true);
    try {
      await addAllToPlaylist(playlist.id, props.songs);
    } catch {
      console.error("bulk add failed");
    }
    props.onDone();
  };

  return (
    <div class="context-playlists">
      <Show when={playlists()} fallback={<div class="muted context-note">Loading…</div>}>
        {(list) => (
          <For each={list()} fallback={<div class="muted context-note">No playlists</div>}>
            {(playlist) => (
              <button type="button" class="context-item" disabled={busy()} onClick={() => void addAll(playlist)}>
                {playlist.name}
              </button>
            )}
          </For>
        )}
      </Show>
    </div>
  );
}
