// An album's page: header with play and shuffle, then its songs in order.

import { For, Show } from "solid-js";
import type { JSX } from "solid-js";

import { ndGetAlbum } from "../api/bridge";
import type { AlbumDetail, Song } from "../api/types";
import Cover from "../components/Cover";
import PlayActions from "../components/PlayActions";
import { formatTime } from "../lib/format";
import { useLatestFetch } from "../lib/latestFetch";

export function albumLine(album: AlbumDetail): string {
  let line = album.artist ?? "";
  if (album.year) line += ` · ${album.year}`;
  return `${line} · ${album.song.length} tracks`;
}

export default function AlbumPage(props: {
  id: string;
  backLabel: string;
  playingId?: string | null;
  onBack: () => void;
  onPlay: (songs: Song[], index: number) => void;
  onContext: (event: MouseEvent, songs: Song[], index: number) => void;
}): JSX.Element {
  const album = useLatestFetch(
    () => props.id,
    (id) => ndGetAlbum(id),
  );
  return (
    <div class="album-view">
      <button type="button" class="btn-ghost" onClick={() => props.onBack()}>
        {`← ${props.backLabel}`}
      </button>
      <Show when={album()} fallback={<p class="muted">Loading album…</p>}>
        {(detail) => (
          <>
            <div class="album-header">
              <Cover id={detail().coverArt ?? ""} size={300} alt={detail().name} />
              <div>
                <h2>{detail().name}</h2>
                <p class="muted">{albumLine(detail())}</p>
                <PlayActions songs={detail().song} onPlay={(songs, index) => props.onPlay(songs, index)} />
              </div>
            </div>
            <ol class="track-list">
              <For each={detail().song}>
                {(song, index) => (
                  <li>
                    <button
                      type="button"
                      class="track-row"
                      classList={{ "song-row-active": props.playingId != null && song.id === props.playingId }}
                      onClick={() => props.onPlay(detail().song, index())}
                      onContextMenu={(event) => props.onContext(event, detail().song, index())}
                    >
                      <span class="track-num muted">{song.track ?? "·"}</span>
                      <span class="track-title">{song.title}</span>
                      <span class="muted track-artist">{song.artist ?? ""}</span>
                      <span class="muted">{formatTime(song.duration)}</span>
                    </button>
                  </li>
                )}
              </For>
            </ol>
          </>
        )}
      </Show>
    </div>
  );
}
