// The home view: three album rows and the genre grid.

import { For, Show } from "solid-js";
import type { JSX } from "solid-js";

import { ndGetGenres } from "../api/bridge";
import type { Genre } from "../api/types";
import { useCachedQuery } from "../lib/cachedQuery";
import { titleCase } from "../lib/format";
import AlbumRow from "./AlbumRow";

export function genreCount(genre: Genre): string {
  const songs = `${genre.songCount ?? 0} songs`;
  return genre.albumCount ? `${songs} · ${genre.albumCount} albums` : songs;
}

export default function HomeView(props: {
  onOpenGenre: (name: string) => void;
  onOpenAlbum: (id: string) => void;
}): JSX.Element {
  const genres = useCachedQuery<Genre[]>(
    () => "genres",
    () => ndGetGenres(),
  );
  return (
    <>
      <h1 class="section-title">Home</h1>
      <AlbumRow title="Recently played" type="recent" onOpenAlbum={(id) => props.onOpenAlbum(id)} />
      <AlbumRow title="Recently added" type="newest" onOpenAlbum={(id) => props.onOpenAlbum(id)} />
      <AlbumRow title="Most played" type="frequent" onOpenAlbum={(id) => props.onOpenAlbum(id)} />
      <h3 class="home-sub muted">Genres</h3>
      <Show when={genres.data()} fallback={<p class="muted">Loading genres…</p>}>
        {(list) => (
          <div class="genre-grid">
            <For each={list()} fallback={<p class="muted">No genres in this library.</p>}>
              {(genre) => (
                <button type="button" class="genre-card" onClick={() => props.onOpenGenre(genre.value)}>
                  <span class="genre-name">{titleCase(genre.value)}</span>
                  <span class="muted genre-count">{genreCount(genre)}</span>
                </button>
              )}
            </For>
          </div>
        )}
      </Show>
    </>
  );
}
