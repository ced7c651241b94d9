// One strip of album cards on the home view; hidden while it has no album.

import { For, Show } from "solid-js";
import type { JSX } from "solid-js";

import { musicFolders, ndGetAlbums } from "../api/bridge";
import type { Album } from "../api/types";
import AlbumCard from "../components/AlbumCard";
import { useCachedQuery } from "../lib/cachedQuery";

export default function AlbumRow(props: {
  title: string;
  type: string;
  onOpenAlbum: (id: string) => void;
}): JSX.Element {
  const folders = musicFolders().join(",");
  const query = useCachedQuery<Album[]>(
    () => `homerow:${props.type}:${folders}`,
    () => ndGetAlbums(props.type, 0, 20),
  );
  const albums = () => (query.data() ?? []).filter((album) => album.id !== "");
  let strip: HTMLDivElement | undefined;
  const scroll = (direction: -1 | 1) => {
    if (!strip) return;
    strip.scrollBy({ left: direction * (strip.clientWidth - 100), behavior: "smooth" });
  };
  return (
    <Show when={albums().length > 0}>
      <div class="row-head">
        <h3 class="home-sub muted">{props.title}</h3>
        <div class="row-arrows">
          <button type="button" class="btn-ghost btn-arrow" title="Scroll left" onClick={() => scroll(-1)}>
            ‹
          </button>
          <button type="button" class="btn-ghost btn-arrow" title="Scroll right" onClick={() => scroll(1)}>
            ›
          </button>
        </div>
      </div>
      <div class="album-row" ref={strip}>
        <For each={albums()}>
          {(album) => (
            <AlbumCard
              album={album}
              sub={album.artist ?? ""}
              class="album-card album-card-row"
              onOpen={(id) => props.onOpenAlbum(id)}
            />
          )}
        </For>
      </div>
    </Show>
  );
}
