// The settings record: defaults, the stored record, and applying its accent
// and theme to the document's tokens; the stored music-folder scope and the
// stored equaliser state.

import { createSignal } from "solid-js";

import type * as bridgeModule from "../api/bridge";
import { EQ_FREQS, eqSet, setMusicFolderSource } from "../api/bridge";
import type { EqState, MusicFolder, Settings } from "../api/types";
import * as storage from "../lib/storage";

type StorageModule = typeof storage;

export const SETTINGS_KEY = "lumisong.settings";
export const EQ_KEY = "lumisong.eq";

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
export function readStoredSettings(storage: Pick<StorageModule, "getJSON">): Partial<Settings> {
  const stored = storage.getJSON<unknown>(SETTINGS_KEY);
  if (typeof stored !== "object" || stored === null || Array.isArray(stored)) return {};
  const record = { ...(stored as Record<string, unknown>) };
  if (
    record.accent === RETIRED_ACCENT ||
    (record.accent !== undefined && (typeof record.accent !== "string" || !ACCENT.test(record.accent)))
  )
    delete record.accent;
  return record as Partial<Settings>;
}

export function createSettings(deps: {
  storage: Pick<StorageModule, "setJSON">;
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

// The folders selected in the stored settings: the numbers of the list, or
// an older record's single folder; none when unreadable.
export function storedMusicFolders(from: Pick<StorageModule, "getJSON"> = storage): number[] {
  const settings = from.getJSON<Record<string, unknown>>(SETTINGS_KEY);
  if (typeof settings !== "object" || settings === null) return [];
  if (Array.isArray(settings.musicFolders))
    return settings.musicFolders.filter((id: unknown): id is number => typeof id === "number");
  if (typeof settings.musicFolder === "number") return [settings.musicFolder];
  return [];
}

// The server's music folders, for the settings page to choose from; a
// failure shows none.
export function createFolderList(bridge: Pick<typeof bridgeModule, "ndGetMusicFolders">) {
  const [folders, setFolders] = createSignal<MusicFolder[]>([]);
  function load(): void {
    bridge.ndGetMusicFolders().then(
      (list) => setFolders(Array.isArray(list) ? list : []),
      () => setFolders([]),
    );
  }
  return { folders, load };
}

// Library queries read the scope from storage at every call, never from memory.
setMusicFolderSource(() => storedMusicFolders());

export function loadEq(): EqState {
  const zeros = () => new Array<number>(EQ_FREQS.length).fill(0);
  const stored = storage.getJSON<Record<string, unknown>>(EQ_KEY) ?? {};
  if (typeof stored !== "object" || stored === null) return { enabled: false, gains: zeros() };
  const gains =
    Array.isArray(stored.gains) && stored.gains.length === EQ_FREQS.length ? (stored.gains as number[]) : zeros();
  return { enabled: Boolean(stored.enabled), gains };
}

// Stores first, so the stored state is the user's choice even when the
// engine refuses it; the engine's failure is ignored.
export function saveEq(state: EqState): void {
  storage.setJSON(EQ_KEY, state);
  void eqSet(state.gains, state.enabled).catch(() => {});
}
