// The plain list of songs: a click plays the list from that row, a
// right-click opens the song's menu. Long lists draw only the rows on screen.

import { Show } from "solid-js";
import type { JSX } from "solid-js";

import type { Song } from "../api/types";
import SongRow from "./SongRow";
import VirtualRows from "./VirtualRows";

export const SONG_ROW_HEIGHT = 56;

export default function SongList(props: {
  songs: Song[];
  playingId?: string | null;
  emptyText: string;
  onPlay: (songs: Song[], index: number) => void;
  onContext: (event: MouseEvent, songs: Song[], index: number) => void;
}): JSX.Element {
  return (
    <Show when={props.songs.length > 0} fallback={<p class="muted">{props.emptyText}</p>}>
      <div class="tracks">
        <VirtualRows
          items={props.songs}
          rowHeight={SONG_ROW_HEIGHT}
          row={(song, index) => (
            <SongRow
              song={song}
              active={props.playingId != null && song.id === props.playingId}
              onClick={() => props.onPlay(props.songs, index())}
              onContext={(event) => props.onContext(event, props.songs, index())}
            />
          )}
        />
      </div>
    </Show>
  );
}
