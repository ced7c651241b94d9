// An artist's page: picture and name, the top songs, the albums.

import { For, Show } from "solid-js";
import type { JSX } from "solid-js";

import { ndGetArtist, ndGetTopSongs } from "../api/bridge";
import type { Song } from "../api/types";
import AlbumCard from "../components/AlbumCard";
import ArtistImage from "../components/ArtistImage";
import SongList from "../components/SongList";
import { useLatestFetch } from "../lib/latestFetch";

export default function ArtistPage(props: {
  id: string;
  playingId?: string | null;
  onBack: () => void;
  onOpenAlbum: (id: string) => void;
  onPlay: (songs: Song[], index: number) => void;
  onContext: (event: MouseEvent, songs: Song[], index: number) => void;
}): JSX.Element {
  const artist = useLatestFetch(
    () => props.id,
    (id) => ndGetArtist(id),
  );
  // Keyed by the artist's id and name, so a late answer for another artist is dropped.
  const top = useLatestFetch(
    () => {
      const loaded = artist();
      return loaded && loaded.id === props.id ? loaded.name : undefined;
    },
    (name) => ndGetTopSongs(name, 10).catch((): Song[] => []),
  );
  return (
    <>
      <button type="button" class="btn-ghost" onClick={() => props.onBack()}>
        ← Artists
      </button>
      <Show when={artist()} fallback={<p class="muted">Loading artist…</p>}>
        {(detail) => (
          <>
            <div class="album-header">
              <ArtistImage artist={detail()} class="artist-header-img" />
              <div>
                <h2>{detail().name}</h2>
                <p class="muted">{`${detail().album.length} albums`}</p>
              </div>
            </div>
            <Show when={(top() ?? []).length > 0}>
              <h3 class="home-sub muted">Top songs</h3>
              <SongList
                songs={top() ?? []}
                playingId={props.playingId}
                emptyText=""
                onPlay={(songs, index) => props.onPlay(songs, index)}
                onContext={(event, songs, index) => props.onContext(event, songs, index)}
              />
            </Show>
            <h3 class="home-sub muted">Albums</h3>
            <div class="album-grid">
              <For each={detail().album}>
                {(album) => (
                  <AlbumCard
                    album={album}
                    sub={album.year != null ? String(album.year) : ""}
                    onOpen={(id) => props.onOpenAlbum(id)}
                  />
                )}
              </For>
            </div>
          </>
        )}
      </Show>
    </>
  );
}
