// The artists grid.

import { For, Show } from "solid-js";
import type { JSX } from "solid-js";

import { musicFolders, ndGetArtists } from "../api/bridge";
import type { Artist } from "../api/types";
import ArtistImage from "../components/ArtistImage";
import { useCachedQuery } from "../lib/cachedQuery";

export default function ArtistsView(props: { onOpenArtist: (id: string) => void }): JSX.Element {
  const folders = musicFolders().join(",");
  const artists = useCachedQuery<Artist[]>(() => `artists:${folders}`, () => ndGetArtists());
  return (
    <>
      <h1 class="section-title">Artists</h1>
      <Show when={artists.data()} fallback={<p class="muted">Loading artists…</p>}>
        {(list) => (
          <div class="artist-grid">
            <For each={list()} fallback={<p class="muted">No artists in this library.</p>}>
              {(artist) => (
                <button type="button" class="artist-card" onClick={() => props.onOpenArtist(artist.id)}>
                  <ArtistImage artist={artist} />
                  <div class="album-name">{artist.name}</div>
                  <div class="muted album-artist">{`${artist.albumCount ?? 0} albums`}</div>
                </button>
              )}
            </For>
          </div>
        )}
      </Show>
    </>
  );
}
