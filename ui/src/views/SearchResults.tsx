// Results of the search box: songs, albums and artists, 20 of each.

import { For, Show } from "solid-js";
import type { JSX } from "solid-js";

import { ndSearch } from "../api/bridge";
import type { Song } from "../api/types";
import AlbumCard from "../components/AlbumCard";
import ArtistImage from "../components/ArtistImage";
import SongList from "../components/SongList";
import { useLatestFetch } from "../lib/latestFetch";

export default function SearchResults(props: {
  query: string;
  playingId?: string | null;
  onOpenAlbum: (id: string) => void;
  onOpenArtist: (id: string) => void;
  onPlay: (songs: Song[], index: number) => void;
  onContext: (event: MouseEvent, songs: Song[], index: number) => void;
}): JSX.Element {
  // The query of the answer shown, for the "No results" line.
  const result = useLatestFetch(
    () => props.query,
    (query) => ndSearch(query, 20).then((found) => ({ query, found })),
  );
  return (
    <Show when={result()}>
      {(answer) => (
        <>
          <Show when={answer().found.song.length > 0}>
            <h3 class="home-sub muted">Songs</h3>
            <SongList
              songs={answer().found.song}
              playingId={props.playingId}
              emptyText=""
              onPlay={(songs, index) => props.onPlay(songs, index)}
              onContext={(event, songs, index) => props.onContext(event, songs, index)}
            />
          </Show>
          <Show when={answer().found.album.length > 0}>
            <h3 class="home-sub muted">Albums</h3>
            <div class="album-grid">
              <For each={answer().found.album}>
                {(album) => <AlbumCard album={album} sub={album.artist ?? ""} onOpen={(id) => props.onOpenAlbum(id)} />}
              </For>
            </div>
          </Show>
          <Show when={answer().found.artist.length > 0}>
            <h3 class="home-sub muted">Artists</h3>
            <div class="artist-grid">
              <For each={answer().found.artist}>
                {(artist) => (
                  <button type="button" class="artist-card" onClick={() => props.onOpenArtist(artist.id)}>
                    <ArtistImage artist={artist} />
                    <div class="album-name">{artist.name}</div>
                  </button>
                )}
              </For>
            </div>
          </Show>
          <Show
            when={
              answer().found.song.length === 0 &&
              answer().found.album.length === 0 &&
              answer().found.artist.length === 0
            }
          >
            <p class="muted">{`No results for "${answer().query}".`}</p>
          </Show>
        </>
      )}
    </Show>
  );
}
