// A genre's songs: the first 500 of the genre.

import { Show } from "solid-js";
import type { JSX } from "solid-js";

import { ndGetSongsByGenre } from "../api/bridge";
import type { Song } from "../api/types";
import PlayActions from "../components/PlayActions";
import SongList from "../components/SongList";
import { titleCase } from "../lib/format";
import { useLatestFetch } from "../lib/latestFetch";

export default function GenrePage(props: {
  name: string;
  playingId?: string | null;
  onBack: () => void;
  onPlay: (songs: Song[], index: number) => void;
  onContext: (event: MouseEvent, songs: Song[], index: number) => void;
}): JSX.Element {
  const songs = useLatestFetch(
    () => props.name,
    (name) => ndGetSongsByGenre(name, 0, 500),
  );
  return (
    <>
      <button type="button" class="btn-ghost" onClick={() => props.onBack()}>
        ← Home
      </button>
      <div class="genre-head">
        <h1 class="section-title genre-title">{titleCase(props.name)}</h1>
        <p class="muted">{`${songs()?.length ?? "…"} songs`}</p>
        <PlayActions songs={songs()} onPlay={(list, index) => props.onPlay(list, index)} />
      </div>
      <Show when={songs()} fallback={<p class="muted">Loading…</p>}>
        {(list) => (
          <SongList
            songs={list()}
            playingId={props.playingId}
            emptyText="No songs in this genre."
            onPlay={(all, index) => props.onPlay(all, index)}
            onContext={(event, all, index) => props.onContext(event, all, index)}
          />
        )}
      </Show>
    </>
  );
}
