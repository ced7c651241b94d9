import { createSignal, on, createComputed, Show } from "solid-js";

import { artUrl } from "../api/bridge";

// A small cover; the note sign stands in while there is no cover or it fails.
export default function Thumb(props: { id?: string | null; size?: number; class?: string }) {
  const [failed, setFailed] = createSignal(false);
  createComputed(
    on(
      () => props.id,
      () => setFailed(false),
    ),
  );
  const extra = () => (props.class ? " " + props.class : "");
  return (
    <Show when={props.id && !failed()} fallback={<div class={"thumb thumb-placeholder" + extra()}>♪</div>}>
      <img
        class={"thumb" + extra()}
        loading="lazy"
        alt=""
        src={artUrl(props.id ?? "", props.size ?? 64)}
        onError={(event) => {
          // Only a failure of the image now asked for counts.
          if (event.currentTarget.getAttribute("src") === artUrl(props.id ?? "", props.size ?? 64)) setFailed(true);
        }}
      />
    </Show>
  );
}
