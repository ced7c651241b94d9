// An artist's round picture: the server's picture URL, else the cover, else
// the name's first letter. After a failed load it shows the letter for as
// long as it lives (it does not fall back to the cover).

import { createSignal, Show } from "solid-js";
import type { JSX } from "solid-js";

import { artUrl } from "../api/bridge";
import type { Artist } from "../api/types";

export default function ArtistImage(props: { artist: Artist; class?: string }): JSX.Element {
  const [failed, setFailed] = createSignal(false);
  const source = () => {
    if (failed()) return "";
    const picture = props.artist.artistImageUrl;
    if (picture) return picture;
    return props.artist.coverArt ? artUrl(props.artist.coverArt, 300) : "";
  };
  const extra = () => (props.class ? ` ${props.class}` : "");
  const letter = () => (props.artist.name ? [...props.artist.name][0].toUpperCase() : "?");
  return (
    <Show when={source()} fallback={<div class={`artist-img artist-img-fallback${extra()}`}>{letter()}</div>}>
      {(src) => (
        <img
          loading="lazy"
          class={`artist-img${extra()}`}
          src={src()}
          alt={props.artist.name}
          onError={() => setFailed(true)}
        />
      )}
    </Show>
  );
}
