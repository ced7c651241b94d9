// The 10-band equaliser: an enable switch, "Reset" and one vertical slider
// per band. Every change is stored and sent to the engine at once.

import { createSignal, For } from "solid-js";

import { EQ_FREQS } from "../api/bridge";
import type { EqState } from "../api/types";
import { loadEq, saveEq } from "../store/settings";
import Toggle from "./Toggle";

export const EQ_LIMIT = 12;

// Anything but a finite number counts as 0.
export function clampGain(value: unknown): number {
  if (typeof value !== "number" || !Number.isFinite(value)) return 0;
  return Math.min(EQ_LIMIT, Math.max(-EQ_LIMIT, value));
}

// A stored state may hold anything: each gain becomes a finite number within
// the engine's range, so eq_set never gets a text or NaN.
export function sanitizeEq(state: { enabled?: unknown; gains?: unknown }): EqState {
  const gains = Array.isArray(state.gains) && state.gains.length === EQ_FREQS.length ? state.gains : [];
  return {
    enabled: Boolean(state.enabled),
    gains: EQ_FREQS.map((_, band) => clampGain(gains[band])),
  };
}

export function gainText(gain: number): string {
  const rounded = Math.round(gain) || 0;
  return rounded > 0 ? `+${rounded}` : `${rounded}`;
}

export default function EqualizerPanel() {
  const [state, setState] = createSignal<EqState>(sanitizeEq(loadEq()));

  const change = (next: EqState) => {
    setState(next);
    saveEq(next);
  };

  const setGain = (band: number, raw: string) => {
    // A range input's value is a text; the engine takes numbers only.
    const value = Number(raw);
    if (raw.trim() === "" || !Number.isFinite(value)) return;
    const gains = state().gains.slice();
    gains[band] = clampGain(value);
    change({ enabled: state().enabled, gains });
  };

  return (
    <div class="eq-panel">
      <div class="setting-row">
        <div>
          <div class="setting-label">Enable equalizer</div>
          <div class="setting-desc muted">10-band, applied in the audio engine</div>
        </div>
        <div class="eq-head-actions">
          <button
            type="button"
            class="btn-ghost btn-outline"
            onClick={() => change({ enabled: state().enabled, gains: EQ_FREQS.map(() => 0) })}
          >
            Reset
          </button>
          <Toggle
            label="Enable equalizer"
            checked={state().enabled}
            onChange={(enabled) => change({ enabled, gains: state().gains })}
          />
        </div>
      </div>
      <div class="eq-bands" classList={{ "eq-disabled": !state().enabled }}>
        <For each={[...EQ_FREQS]}>
          {(freq, band) => (
            <div class="eq-band">
              <span class="eq-db">{gainText(state().gains[band()])}</span>
              <input
                type="range"
                class="eq-slider"
                min={-EQ_LIMIT}
                max={EQ_LIMIT}
                step="1"
                aria-label={`${freq} Hz`}
                value={state().gains[band()]}
                disabled={!state().enabled}
                onInput={(e) => setGain(band(), e.currentTarget.value)}
              />
              <span class="eq-freq muted">{freq}</span>
            </div>
          )}
        </For>
      </div>
    </div>
  );
}
