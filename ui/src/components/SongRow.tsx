// One row of a song list: cover, title over artist, album, the plays cell
// and the duration. Shared by SongList and the tracks view.

import type { JSX } from "solid-js";

import type { Song } from "../api/types";
import { formatTime } from "../lib/format";
import Thumb from "./Thumb";

export default function SongRow(props: {
  song: Song;
  active: boolean;
  selected?: boolean;
  plays?: boolean;
  onClick: (event: MouseEvent) => void;
  onContext: (event: MouseEvent) => void;
}): JSX.Element {
  return (
    <button
      type="button"
      class="song-row"
      classList={{ "song-row-active": props.active, "song-row-selected": props.selected === true }}
      onClick={(event) => props.onClick(event)}
      onContextMenu={(event) => props.onContext(event)}
    >
      <Thumb id={props.song.coverArt ?? ""} size={64} />
      <div class="song-main">
        <span class="song-title">{props.song.title}</span>
        <span class="muted song-sub">{props.song.artist ?? ""}</span>
      </div>
      <span class="muted song-album">{props.song.album ?? ""}</span>
      {props.plays ? <span class="muted plays">{`${props.song.playCount ?? 0} plays`}</span> : <span />}
      <span class="muted">{formatTime(props.song.duration)}</span>
    </button>
  );
}
