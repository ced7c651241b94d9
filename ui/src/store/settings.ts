// The settings record: defaults, the stored record, and applying its accent
// and theme to the document's tokens.

import { createSignal } from "solid-js";

import { SETTINGS_KEY } from "../api/bridge";
import type { Settings } from "../api/types";
import type * as storageModule from "../lib/storage";

export const DEFAULT_SETTINGS: Settings = {
  accent: "#dc143c",
  theme: "dark",
  crossfade: true,
  barViz: true,
  radio: true,
  discordPresence: true,
  updateTrack: "dev",
  playhead: "slim",
  musicFolders: [],
};

// An accent of an older version, replaced by the default at start.
export const RETIRED_ACCENT = "#7c5cff";
const ACCENT = /^#[0-9a-fA-F]{6}$/;

type Surfaces = { "--bg": string; "--bg-raised": string; "--bg-hover": string; "--border": string };
export const THEME_SURFACES: Record<"dark" | "ultradark" | "premium", Surfaces> = {
  dark: { "--bg": "#0d0d10", "--bg-raised": "#17171c", "--bg-hover": "#1f1f26", "--border": "#26262e" },
  ultradark: { "--bg": "#000000", "--bg-raised": "#09090b", "--bg-hover": "#121215", "--border": "#1a1a1e" },
  premium: { "--bg": "#000000", "--bg-raised": "#09090b", "--bg-hover": "#121215", "--border": "#2a2416" },
};

export function surfacesOf(theme: unknown): Surfaces {
  return theme === "ultradark" || theme === "premium" ? THEME_SURFACES[theme] : THEME_SURFACES.dark;
}

// The stored record as the boot applies it: unreadable gives the defaults;
// the retired accent and an accent that is no colour are dropped.
export function readStoredSettings(storage: Pick<typeof storageModule, "getJSON">): Partial<Settings> {
  const stored = storage.getJSON<unknown>(SETTINGS_KEY);
  if (typeof stored !== "object" || stored === null || Array.isArray(stored)) return {};
  const record = { ...(stored as Record<string, unknown>) };
  if (record.accent === RETIRED_ACCENT || (record.accent !== undefined && (typeof record.accent !== "string" || !ACCENT.test(record.accent))))
    delete record.accent;
  return record as Partial<Settings>;
}

export function createSettings(deps: {
  storage: Pick<typeof storageModule, "setJSON">;
  root: () => HTMLElement | undefined;
  onCrossfadeChange?: () => void;
}) {
  const [settings, setSettings] = createSignal<Settings>({ ...DEFAULT_SETTINGS });

  function applySettings(change: Partial<Settings>): void {
    const record: Settings = { ...settings(), ...change };
    setSettings(record);
    const root = deps.root();
    if (root) {
      root.style.setProperty("--accent", String(record.accent));
      for (const [token, colour] of Object.entries(surfacesOf(record.theme))) root.style.setProperty(token, colour);
      root.setAttribute("data-theme", String(record.theme));
    }
    deps.storage.setJSON(SETTINGS_KEY, record);
    if ("crossfade" in change) deps.onCrossfadeChange?.();
  }

  return { settings, applySettings };
}
