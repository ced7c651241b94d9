// The starred songs, fetched again whenever a star changes anywhere.

import { Show } from "solid-js";
import type { JSX } from "solid-js";

import { ndGetStarred } from "../api/bridge";
import type { Song } from "../api/types";
import PlayActions from "../components/PlayActions";
import SongList from "../components/SongList";
import { useLatestFetch } from "../lib/latestFetch";

export default function FavoritesPage(props: {
  playingId?: string | null;
  refreshKey: number;
  onPlay: (songs: Song[], index: number) => void;
  onContext: (event: MouseEvent, songs: Song[], index: number) => void;
}): JSX.Element {
  const songs = useLatestFetch(
    () => props.refreshKey,
    () => ndGetStarred(),
  );
  return (
    <>
      <div class="genre-head">
        <h1 class="section-title">Favorites</h1>
        <PlayActions songs={songs()} onPlay={(list, index) => props.onPlay(list, index)} />
      </div>
      <Show when={songs()} fallback={<p class="muted">Loading…</p>}>
        {(list) => (
          <SongList
            songs={list()}
            playingId={props.playingId}
            emptyText="No favorites yet — right-click a song to favorite it."
            onPlay={(all, index) => props.onPlay(all, index)}
            onContext={(event, all, index) => props.onContext(event, all, index)}
          />
        )}
      </Show>
    </>
  );
}
