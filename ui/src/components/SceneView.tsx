import { Match, Switch } from "solid-js";

import { BarsScene, RadialScene } from "./SpectrumScene";
import WaveScene from "./WaveScene";

export const SCENES = [
  { id: "bars", label: "Bars" },
  { id: "radial", label: "Radial" },
  { id: "wave", label: "Wave" },
] as const;

// The scene a stored name names; any other name shows nothing.
export default function SceneView(props: {
  scene: string;
  class: string;
  artUrl?: string | null;
  playing?: boolean;
  covered?: boolean;
}) {
  return (
    <Switch>
      <Match when={props.scene === "bars"}>
        <BarsScene class={props.class} playing={props.playing} covered={props.covered} />
      </Match>
      <Match when={props.scene === "radial"}>
        <RadialScene class={props.class} artUrl={props.artUrl} playing={props.playing} covered={props.covered} />
      </Match>
      <Match when={props.scene === "wave"}>
        <WaveScene class={props.class} playing={props.playing} covered={props.covered} />
      </Match>
    </Switch>
  );
}
