import { createEffect, createMemo, createSignal, For, on, Show } from "solid-js";

import { ndGetLyrics } from "../api/bridge";
import type { Song, StructuredLyrics } from "../api/types";
import { activeLine, centredScrollTop, chooseLyrics, lineText } from "../lib/lyrics";

// The current song's lyrics; synced lines mark and centre the sung one.
// Lines are always text: they come from public services.
export default function LyricsOverlay(props: {
  song: Song;
  positionSecs: number;
  onClose: () => void;
  lyrics?: (song: Song) => Promise<unknown>;
}) {
  const [chosen, setChosen] = createSignal<StructuredLyrics | null>(null);
  const [loading, setLoading] = createSignal(true);
  let area: HTMLDivElement | undefined;
  const lines: HTMLElement[] = [];
  // Only the newest fetch may change what is shown.
  let latest = 0;

  createEffect(
    on(
      () => props.song,
      (song) => {
        const mine = ++latest;
        setLoading(true);
        (props.lyrics ?? ndGetLyrics)(song)
          .then(
            (list) => (Array.isArray(list) ? (list as StructuredLyrics[]) : []),
            () => [],
          )
          .then((list) => {
            if (mine !== latest) return;
            setChosen(chooseLyrics(list));
            setLoading(false);
          });
      },
    ),
  );

  const active = createMemo(() => activeLine(chosen(), props.positionSecs));

  createEffect(() => {
    void props.positionSecs;
    const index = active();
    const line = lines[index];
    if (index < 0 || !area || !line) return;
    const top = centredScrollTop(area.scrollTop, area.getBoundingClientRect(), line.getBoundingClientRect());
    if (typeof area.scrollTo === "function") area.scrollTo({ top, behavior: "smooth" });
    else area.scrollTop = top;
  });

  const lineClass = (index: number) => {
    if (!chosen()?.synced) return "lyric-line";
    const current = active();
    if (index === current) return "lyric-line lyric-active";
    return index < current ? "lyric-line lyric-passed" : "lyric-line";
  };

  return (
    <div class="viz-overlay lyrics-overlay" onClick={() => props.onClose()}>
      <div class="lyrics-head">
        <div class="player-title">{props.song.title}</div>
        <div class="muted">{props.song.artist ?? ""}</div>
      </div>
      <Show
        when={chosen()}
        fallback={
          <p class="lyrics-none muted">{loading() ? "Loading lyrics…" : "No lyrics available for this track."}</p>
        }
      >
        {(lyrics) => (
          <div class="lyrics-scroll" ref={area} onClick={(event) => event.stopPropagation()}>
            <For each={lyrics().line}>
              {(line, index) => (
                <p class={lineClass(index())} ref={(el) => (lines[index()] = el)}>
                  {lineText(line)}
                </p>
              )}
            </For>
          </div>
        )}
      </Show>
      <div class="viz-hint muted">click outside the lyrics to close</div>
    </div>
  );
}
