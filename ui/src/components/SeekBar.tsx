import { createSignal, onCleanup, onMount } from "solid-js";

import { fillTransform, pointerFraction } from "../lib/seek";
import { observeSize } from "../lib/viz/canvas";

// The plain progress bar: a press seeks, there is no dragging. The fill moves
// by a transform, in whole device pixels: a status poll changes nothing on
// screen until the fill has moved by one.
export default function SeekBar(props: { progress: number; enabled: boolean; onSeek: (fraction: number) => void }) {
  let track: HTMLDivElement | undefined;
  const [width, setWidth] = createSignal(0);
  onMount(() => {
    const measure = () => setWidth(track?.clientWidth ?? 0);
    measure();
    onCleanup(observeSize(track!, measure));
  });
  return (
    <div
      ref={track}
      class={"plain-seek" + (props.enabled ? " wave-seek-enabled" : "")}
      onMouseDown={(event) => {
        if (!props.enabled || event.button !== 0) return;
        const rect = event.currentTarget.getBoundingClientRect();
        props.onSeek(pointerFraction(event.clientX, rect.left, rect.width));
      }}
    >
      <div
        class="plain-seek-fill"
        style={{ transform: fillTransform(props.progress, width(), window.devicePixelRatio || 1) }}
      />
    </div>
  );
}
