// The playlists of the multi-song menu: a click adds every song, in order,
// one request after the other.

import { createSignal, For, Show } from "solid-js";
import type { JSX } from "solid-js";

import { ndAddToPlaylist, ndGetPlaylists } from "../api/bridge";
import type { Playlist, Song } from "../api/types";

export default function BulkPlaylistList(props: {
  songs: Song[];
  onDone: () => void;
}): JSX.Element {
  const [playlists, setPlaylists] = createSignal<Playlist[] | undefined>();
  const [busy, setBusy] = createSignal(false);
  ndGetPlaylists().then(setPlaylists, () => {});

  const addAll = async (playlist: Playlist) => {
    setBusy(true);
    try {
      for (const song of props.songs) await ndAddToPlaylist(playlist.id, song.id);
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
