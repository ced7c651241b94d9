// Every song of the library with a choice of sort order and multi-selection.
// The list is walked page by page on every visit; the list stored by the
// last complete walk is shown meanwhile.

import { createMemo, createSignal, For, onCleanup, Show } from "solid-js";
import type { JSX } from "solid-js";

import { musicFolders, ndGetSongs } from "../api/bridge";
import type { Song } from "../api/types";
import PlayActions from "../components/PlayActions";
import { SONG_ROW_HEIGHT } from "../components/SongList";
import SongRow from "../components/SongRow";
import VirtualRows from "../components/VirtualRows";
import { useRowSelection } from "../lib/rowSelection";
import { getJSON, setJSON } from "../lib/storage";
import { createGrowingSort, SORT_OPTIONS } from "../lib/trackSort";
import type { SortKey } from "../lib/trackSort";
import { walkTracks } from "../lib/tracksWalk";

export default function TracksView(props: {
  playingId?: string | null;
  onPlay: (songs: Song[], index: number) => void;
  onContext: (event: MouseEvent, songs: Song[], index: number) => void;
  onBulkContext: (event: MouseEvent, songs: Song[]) => void;
}): JSX.Element {
  const key = `swr:tracks:${musicFolders().join(",")}`;
  const [songs, setSongs] = createSignal<Song[]>([]);
  const [loaded, setLoaded] = createSignal(false);
  const [sortKey, setSortKey] = createSignal<SortKey>("default");
  const sortGrowing = createGrowingSort();
  const sorted = createMemo(() => sortGrowing(songs(), sortKey()) as Song[]);
  const selection = useRowSelection();

  const stored = getJSON(key);
  const hasStored = Array.isArray(stored) && stored.length > 0;
  if (Array.isArray(stored)) {
    setSongs(stored as Song[]);
    setLoaded(true);
  }

  let alive = true;
  onCleanup(() => (alive = false));
  void walkTracks({
    fetchPage: (offset, size) => ndGetSongs(offset, size),
    alive: () => alive,
    onPage: (collected) => {
      if (!hasStored) setSongs([...collected]);
    },
  }).then((result) => {
    if (result.kind !== "complete") return;
    setSongs(result.songs);
    setLoaded(true);
    setJSON(key, result.songs);
  });

  return (
    <div class="tracks-scroll">
      <div class="tracks">
        <div class="tracks-toolbar">
          <h1 class="section-title">Tracks</h1>
          <PlayActions
            class="header-actions toolbar-actions"
            songs={sorted()}
            onPlay={(list, index) => props.onPlay(list, index)}
          />
          <label class="sort-label muted">
            Sort
            <select
              class="sort-select"
              value={sortKey()}
              onChange={(event) => setSortKey(event.currentTarget.value as SortKey)}
            >
              <For each={SORT_OPTIONS}>{(option) => <option value={option.key}>{option.label}</option>}</For>
            </select>
          </label>
        </div>
        <VirtualRows
          items={sorted()}
          rowHeight={SONG_ROW_HEIGHT}
          row={(song, index) => (
            <SongRow
              song={song}
              active={props.playingId != null && song.id === props.playingId}
              selected={selection.selected().has(index())}
              plays={sortKey() === "plays"}
              onClick={(event) => selection.handleClick(event, index(), () => props.onPlay(sorted(), index()))}
              onContext={(event) =>
                selection.handleContext(
                  event,
                  index(),
                  () => props.onContext(event, sorted(), index()),
                  (positions) =>
                    props.onBulkContext(
                      event,
                      positions.map((p) => sorted()[p]),
                    ),
                )
              }
            />
          )}
        />
        <Show when={!loaded()}>
          <p class="muted center">Loading library…</p>
        </Show>
        <Show when={loaded() && songs().length === 0}>
          <p class="muted center">No songs in this library.</p>
        </Show>
      </div>
    </div>
  );
}
