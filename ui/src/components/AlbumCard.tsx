// One album card: cover, name and a line below it (the artist, or on the
// artist page the year).

import type { JSX } from "solid-js";

import type { Album } from "../api/types";
import Cover from "./Cover";

export default function AlbumCard(props: {
  album: Album;
  sub: string;
  class?: string;
  onOpen: (id: string) => void;
}): JSX.Element {
  return (
    <button type="button" class={props.class ?? "album-card"} onClick={() => props.onOpen(props.album.id)}>
      <Cover id={props.album.coverArt ?? ""} size={300} alt={props.album.name} />
      <div class="album-name">{props.album.name}</div>
      <div class="album-artist muted">{props.sub}</div>
    </button>
  );
}
