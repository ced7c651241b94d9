import { For } from "solid-js";

import { appWindow, type ResizeEdge } from "../api/platform";

const EDGES: ResizeEdge[] = ["n", "s", "e", "w", "ne", "nw", "se", "sw"];

// The window has no system frame, so thin zones along its edges resize it.
export default function ResizeEdges() {
  return (
    <For each={EDGES}>
      {(edge) => (
        <div
          class={`resize-edge resize-${edge}`}
          onMouseDown={(event) => {
            if (event.button === 0) appWindow.startResizeDragging(edge).catch(() => {});
          }}
        />
      )}
    </For>
  );
}
