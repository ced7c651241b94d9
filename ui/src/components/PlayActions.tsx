// "▶ Play" and "Shuffle" for a list of songs, both disabled while it is empty.

import type { JSX } from "solid-js";

import type { Song } from "../api/types";
import { shuffled } from "../lib/format";
import { ShuffleIcon } from "./icons";

export default function PlayActions(props: {
  songs: Song[] | undefined;
  onPlay: (songs: Song[], index: number) => void;
  class?: string;
  children?: JSX.Element;
}): JSX.Element {
  const empty = () => !props.songs || props.songs.length === 0;
  return (
    <div class={props.class ?? "header-actions"}>
      <button
        type="button"
        class="btn-accent"
        disabled={empty()}
        onClick={() => !empty() && props.onPlay(props.songs ?? [], 0)}
      >
        ▶ Play
      </button>
      <button
        type="button"
        class="btn-ghost btn-outline"
        disabled={empty()}
        onClick={() => !empty() && props.onPlay(shuffled(props.songs ?? []), 0)}
      >
        <ShuffleIcon /> Shuffle
      </button>
      {props.children}
    </div>
  );
}
