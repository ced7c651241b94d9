// The albums grid: the first 500 albums by name.

import { For, Show } from "solid-js";
import type { JSX } from "solid-js";

import { musicFolders, ndGetAlbums } from "../api/bridge";
import type { Album } from "../api/types";
import AlbumCard from "../components/AlbumCard";
import { useCachedQuery } from "../lib/cachedQuery";

export default function AlbumsView(props: { onOpenAlbum: (id: string) => void }): JSX.Element {
  const folders = musicFolders().join(",");
  const albums = useCachedQuery<Album[]>(
    () => `albums:${folders}`,
    () => ndGetAlbums("alphabeticalByName", 0, 500),
  );
  return (
    <div class="library">
      <h1 class="section-title">Albums</h1>
      <Show when={albums.data()} fallback={<p class="muted">Loading library…</p>}>
        {(list) => (
          <div class="album-grid">
            <For each={list()}>
              {(album) => <AlbumCard album={album} sub={album.artist ?? ""} onOpen={(id) => props.onOpenAlbum(id)} />}
            </For>
          </div>
        )}
      </Show>
    </div>
  );
}
