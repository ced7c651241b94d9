import { For } from "solid-js";

import SceneView, { SCENES } from "./SceneView";

// The full-screen visualiser: tabs choose the scene; a click anywhere but
// on the tab strip closes it.
export default function VisualizerOverlay(props: {
  scene: string;
  artUrl?: string | null;
  playing?: boolean;
  onScene: (scene: string) => void;
  onClose: () => void;
}) {
  return (
    <div class="viz-overlay" onClick={() => props.onClose()}>
      <div class="viz-scenes" onClick={(event) => event.stopPropagation()}>
        <For each={SCENES}>
          {(scene) => (
            <button
              class={"tabbtn" + (props.scene === scene.id ? " tabbtn-on" : "")}
              onClick={() => props.onScene(scene.id)}
            >
              {scene.label}
            </button>
          )}
        </For>
      </div>
      <SceneView scene={props.scene} class="viz-full" artUrl={props.artUrl} playing={props.playing} />
      <div class="viz-hint muted">click anywhere to close</div>
    </div>
  );
}
