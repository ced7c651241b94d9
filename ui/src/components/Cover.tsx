import { createComputed, createSignal, on, Show } from "solid-js";

import { artUrl } from "../api/bridge";

// A large cover; the note sign stands in while there is no cover or it fails.
export default function Cover(props: { id?: string | null; size?: number; alt?: string }) {
  const [failed, setFailed] = createSignal(false);
  createComputed(
    on(
      () => props.id,
      () => setFailed(false),
    ),
  );
  return (
    <Show when={props.id && !failed()} fallback={<div class="cover-placeholder cover-fallback">♪</div>}>
      <img
        class="cover"
        loading="lazy"
        alt={props.alt ?? ""}
        src={artUrl(props.id ?? "", props.size)}
        onError={(event) => {
          // Only a failure of the image now asked for counts.
          if (event.currentTarget.getAttribute("src") === artUrl(props.id ?? "", props.size)) setFailed(true);
        }}
      />
    </Show>
  );
}
