// The artists grid. A large library draws only the rows of cards on screen.

import { createSignal, onCleanup, onMount, Show } from "solid-js";
import type { JSX } from "solid-js";

import { musicFolders, ndGetArtists } from "../api/bridge";
import type { Artist } from "../api/types";
import ArtistImage from "../components/ArtistImage";
import VirtualRows from "../components/VirtualRows";
import { useCachedQuery } from "../lib/cachedQuery";
import { observeSize } from "../lib/viz/canvas";

// A card row's pitch before the first drawn rows are measured.
const CARD_ROW_HEIGHT = 210;

// The cards per row that the stylesheet's grid lays out at its width.
function gridColumns(): [() => number, (element: HTMLElement) => void] {
  const [columns, setColumns] = createSignal(1);
  const track = (element: HTMLElement) => {
    const measure = () => {
      const tracks = getComputedStyle(element)
        .gridTemplateColumns.split(" ")
        .filter((t) => /\d/.test(t));
      setColumns(Math.max(1, tracks.length));
    };
    // The ref comes before the grid is in the document.
    onMount(measure);
    onCleanup(observeSize(element, measure));
  };
  return [columns, track];
}

export default function ArtistsView(props: { onOpenArtist: (id: string) => void }): JSX.Element {
  const folders = musicFolders().join(",");
  const artists = useCachedQuery<Artist[]>(
    () => `artists:${folders}`,
    () => ndGetArtists(),
  );
  const [columns, trackColumns] = gridColumns();
  return (
    <>
      <h1 class="section-title">Artists</h1>
      <Show when={artists.data()} fallback={<p class="muted">Loading artists…</p>}>
        {(list) => (
          <div class="artist-grid" ref={trackColumns}>
            <Show when={list().length > 0} fallback={<p class="muted">No artists in this library.</p>}>
              <VirtualRows
                items={list()}
                rowHeight={CARD_ROW_HEIGHT}
                columns={columns()}
                row={(artist) => (
                  <button type="button" class="artist-card" onClick={() => props.onOpenArtist(artist.id)}>
                    <ArtistImage artist={artist} />
                    <div class="album-name">{artist.name}</div>
                    <div class="muted album-artist">{`${artist.albumCount ?? 0} albums`}</div>
                  </button>
                )}
              />
            </Show>
          </div>
        )}
      </Show>
    </>
  );
}
