import { pointerFraction } from "../lib/seek";

// The plain progress bar: a press seeks, there is no dragging.
export default function SeekBar(props: { progress: number; enabled: boolean; onSeek: (fraction: number) => void }) {
  return (
    <div
      class={"plain-seek" + (props.enabled ? " wave-seek-enabled" : "")}
      onMouseDown={(event) => {
        if (!props.enabled || event.button !== 0) return;
        const rect = event.currentTarget.getBoundingClientRect();
        props.onSeek(pointerFraction(event.clientX, rect.left, rect.width));
      }}
    >
      <div class="plain-seek-fill" style={{ width: `${Math.min(1, Math.max(0, props.progress)) * 100}%` }} />
    </div>
  );
}
