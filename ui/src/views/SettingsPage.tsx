// Every user setting as a row, grouped under section headings; each change
// goes to AppRoot's applySettings through onChange.

import { createSignal, For, onMount, Show } from "solid-js";
import type { JSX } from "solid-js";

import { getVersion, openUrl } from "../api/platform";
import type { MusicFolder, Playhead, Settings, UpdateTrack } from "../api/types";
import EqualizerPanel from "../components/EqualizerPanel";
import Toggle from "../components/Toggle";
import { LINKS } from "../lib/links";
import type { UpdateCheck } from "../store/updates";

type Option = { value: string; label: string };

export const THEMES: Option[] = [
  { value: "dark", label: "Dark" },
  { value: "ultradark", label: "Ultra Dark" },
  { value: "premium", label: "✦ Premium Gold" },
];
export const PLAYHEADS: Option[] = [
  { value: "slim", label: "Slim line" },
  { value: "line", label: "Full line" },
  { value: "dot", label: "Dot" },
  { value: "pacman", label: "Pac-Man" },
  { value: "none", label: "None" },
];
export const UPDATE_TRACKS: Option[] = [
  { value: "stable", label: "Live" },
  { value: "beta", label: "Beta" },
  { value: "dev", label: "Dev" },
];

export const RELOAD_DELAY_MS = 200;

const ACCENT = /^#[0-9a-f]{6}$/i;

// The picker's value as the accent form the canvases rely on, or null.
export function checkedAccent(value: string): string | null {
  return ACCENT.test(value) ? value.toLowerCase() : null;
}

function errorText(reason: unknown): string {
  if (typeof reason === "string") return reason;
  if (reason instanceof Error) return reason.message;
  return String(reason);
}

function checkText(check: UpdateCheck): string {
  switch (check.state) {
    case "checking":
      return "Checking…";
    case "upToDate":
      return "You're up to date.";
    case "downloading":
      return `Downloading v${check.version}…`;
    case "ready":
      return `v${check.version} ready to install.`;
    case "failed":
      return `Check failed: ${errorText(check.reason)}`;
  }
}

function folderLabel(folder: MusicFolder): string {
  return folder.name ?? `Folder ${folder.id}`;
}

export function toggledFolders(current: readonly number[], id: number): number[] {
  return current.includes(id) ? current.filter((entry) => entry !== id) : [...current, id];
}

// Opens one of the build's own addresses in the system browser; a link's own
// navigation (including Ctrl- and middle-clicks) never happens.
function openLink(event: MouseEvent, url: string) {
  event.preventDefault();
  if (event.button === 0) openUrl(url).catch(() => {});
}

function Row(props: { label: string; desc: JSX.Element; column?: boolean; children: JSX.Element }) {
  return (
    <div class="setting-row" classList={{ "setting-row-col": !!props.column }}>
      <div>
        <div class="setting-label">{props.label}</div>
        <div class="setting-desc muted">{props.desc}</div>
      </div>
      {props.children}
    </div>
  );
}

function Select(props: { label: string; value: string; options: Option[]; onPick: (value: string) => void }) {
  return (
    <select
      class="sort-select"
      aria-label={props.label}
      value={props.value}
      onChange={(e) => {
        const value = e.currentTarget.value;
        if (props.options.some((option) => option.value === value)) props.onPick(value);
      }}
    >
      <For each={props.options}>
        {(option) => (
          <option value={option.value} selected={option.value === props.value}>
            {option.label}
          </option>
        )}
      </For>
    </select>
  );
}

export default function SettingsPage(props: {
  settings: Settings;
  onChange: (change: Partial<Settings>) => void;
  onLogout: () => void;
  updateReady?: string | null;
  // Where the check asked for stands, and the server's music folders.
  updateCheck?: UpdateCheck | null;
  folders?: MusicFolder[];
  onCheckForUpdates: () => void;
  onApplyUpdate: () => void;
  // Runs just before the page reloads for a new folder choice (the saved
  // session must be current when the new page restores it).
  onBeforeReload?: () => void;
}) {
  // Only a check asked for on this visit of the page is shown.
  const [asked, setAsked] = createSignal(false);
  const [version, setVersion] = createSignal<string | null>(null);
  const folders = () => props.folders ?? [];
  const status = () => (asked() && props.updateCheck ? checkText(props.updateCheck) : null);

  onMount(() => {
    getVersion().then(
      (text) => setVersion(String(text)),
      () => {},
    );
  });

  const pickAccent = (value: string) => {
    const accent = checkedAccent(value);
    if (accent && accent !== props.settings.accent) props.onChange({ accent });
  };

  const toggleFolder = (id: number) => {
    const current = Array.isArray(props.settings.musicFolders) ? props.settings.musicFolders : [];
    props.onChange({ musicFolders: toggledFolders(current, id) });
    props.onBeforeReload?.();
    setTimeout(() => location.reload(), RELOAD_DELAY_MS);
  };

  const checkForUpdates = () => {
    setAsked(true);
    props.onCheckForUpdates();
  };

  const toggle = (key: "crossfade" | "radio" | "barViz" | "discordPresence") => (
    <Toggle checked={!!props.settings[key]} onChange={() => props.onChange({ [key]: !props.settings[key] })} />
  );

  return (
    <div class="settings-page">
      <h1 class="section-title">Settings</h1>
      <div class="settings-sections">
        <h2 class="home-sub muted">Appearance</h2>
        <Row label="Accent color" desc="Applies live across the whole app">
          <input
            type="color"
            class="accent-input"
            aria-label="Accent color"
            value={props.settings.accent}
            onInput={(e) => pickAccent(e.currentTarget.value)}
            onChange={(e) => pickAccent(e.currentTarget.value)}
          />
        </Row>
        <Row label="Theme" desc="Ultra Dark goes full black">
          <Select
            label="Theme"
            value={props.settings.theme}
            options={THEMES}
            onPick={(theme) => props.onChange({ theme })}
          />
        </Row>
        <Row label="Seek playhead" desc="The marker riding the progress waveform">
          <Select
            label="Seek playhead"
            value={props.settings.playhead}
            options={PLAYHEADS}
            onPick={(playhead) => props.onChange({ playhead: playhead as Playhead })}
          />
        </Row>

        <h2 class="home-sub muted">Library</h2>
        <Row label="Music folders" desc="Pick any combination; none checked = everything" column>
          <div class="folder-list">
            <For each={folders()}>
              {(folder) => {
                const id = Number(folder.id);
                return (
                  <label class="folder-check">
                    <input
                      type="checkbox"
                      checked={(props.settings.musicFolders ?? []).includes(id)}
                      onChange={() => toggleFolder(id)}
                    />
                    <span>{folderLabel(folder)}</span>
                  </label>
                );
              }}
            </For>
          </div>
        </Row>

        <h2 class="home-sub muted">Playback</h2>
        <Row label="Seamless transitions" desc="Crossfade between songs instead of a hard cut">
          {toggle("crossfade")}
        </Row>
        <Row label="Autoplay similar songs" desc="Keep playing Navidrome's similar tracks when the queue ends">
          {toggle("radio")}
        </Row>
        <Row label="Player bar visualizer" desc="Waveform seek bar; off shows a plain progress bar">
          {toggle("barViz")}
        </Row>

        <h2 class="home-sub muted">Equalizer</h2>
        <EqualizerPanel />

        <h2 class="home-sub muted">Integrations</h2>
        <Row label="Discord presence" desc="Show what you're listening to on Discord">
          {toggle("discordPresence")}
        </Row>

        <h2 class="home-sub muted">Updates</h2>
        <Row label="Update track" desc="Live is stable; Beta previews; Dev is bleeding edge">
          <Select
            label="Update track"
            value={props.settings.updateTrack}
            options={UPDATE_TRACKS}
            onPick={(updateTrack) => props.onChange({ updateTrack: updateTrack as UpdateTrack })}
          />
        </Row>
        <Row label="Updates" desc={status() ?? "Checked automatically every few minutes"}>
          <Show
            when={props.updateReady}
            fallback={
              <button type="button" class="btn-ghost btn-outline" onClick={checkForUpdates}>
                Check for updates
              </button>
            }
          >
            <button type="button" class="btn-accent" onClick={() => props.onApplyUpdate()}>
              Update now
            </button>
          </Show>
        </Row>

        <h2 class="home-sub muted">Account</h2>
        <Row label="Account" desc="Disconnect from this Navidrome server">
          <button type="button" class="btn-ghost btn-outline" onClick={() => props.onLogout()}>
            Log out
          </button>
        </Row>

        <h2 class="home-sub muted">About</h2>
        <Row
          label="Lumisong"
          desc={
            <>
              By{" "}
              <a
                class="credit-link"
                href={LINKS.maker}
                onClick={(e) => openLink(e, LINKS.maker)}
                onAuxClick={(e) => e.preventDefault()}
              >
                Ferncroft
              </a>
            </>
          }
        >
          <div class="about-links">
            <button type="button" class="btn-ghost btn-outline" onClick={() => openUrl(LINKS.website).catch(() => {})}>
              Website
            </button>
            <button type="button" class="btn-ghost btn-outline" onClick={() => openUrl(LINKS.support).catch(() => {})}>
              Support
            </button>
          </div>
        </Row>
      </div>
      <p class="muted modal-foot">Lumisong v{version() ?? "…"}</p>
    </div>
  );
}
