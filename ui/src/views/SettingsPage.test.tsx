import { cleanup, fireEvent, render } from "@solidjs/testing-library";
import { createSignal } from "solid-js";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import * as bridge from "../api/bridge";
import type { Settings } from "../api/types";
import { LINKS } from "../lib/links";
import { createFolderList } from "../store/settings";
import { createUpdates } from "../store/updates";
import { flush, held, installDomHost, type Call, type Reply } from "../test-dom-host";
import SettingsPage from "./SettingsPage";

afterEach(cleanup);

const DEFAULTS: Settings = {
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

type Answers = Partial<Record<string, (call: Call) => Reply | Promise<Reply>>>;

function host(answers: Answers = {}) {
  const base: Answers = {
    "plugin:app|version": () => ({ ok: "0.3.5" }),
    nd_get_music_folders: () => ({ ok: [] }),
    ...answers,
  };
  return installDomHost((call) => base[call.cmd]?.(call) ?? { ok: null });
}

// The page with the stores the shell gives it, over the test host.
function draw(settings: Partial<Settings> = {}, overrides: Record<string, unknown> = {}) {
  const [current, setCurrent] = createSignal<Settings>({ ...DEFAULTS, ...settings });
  const props = {
    onChange: vi.fn((change: Partial<Settings>) => setCurrent((now) => ({ ...now, ...change }))),
    onLogout: vi.fn(),
    onApplyUpdate: vi.fn(),
    onBeforeReload: vi.fn(),
    ...overrides,
  };
  const updates = createUpdates({ bridge, track: () => current().updateTrack });
  updates.setUpdateReady((overrides.updateReady as string | null) ?? null);
  const folders = createFolderList(bridge);
  folders.load();
  render(() => (
    <SettingsPage
      settings={current()}
      updateReady={updates.updateReady()}
      updateCheck={updates.checkStatus()}
      folders={folders.folders()}
      onChange={props.onChange}
      onLogout={props.onLogout}
      onCheckForUpdates={() => void updates.checkNow()}
      onApplyUpdate={props.onApplyUpdate}
      onBeforeReload={props.onBeforeReload}
    />
  ));
  return { props, setCurrent, setReady: updates.setUpdateReady, updates };
}

const rows = () => [...document.querySelectorAll(".settings-page .setting-row")];
const row = (label: string) => rows().find((entry) => entry.querySelector(".setting-label")?.textContent === label)!;
const desc = (label: string) => row(label).querySelector(".setting-desc")!.textContent;

function controlState(entry: Element): string {
  const control = entry.children[1];
  if (!control) return "";
  const switches = [...entry.querySelectorAll('[role="switch"]')].map(
    (s) => `switch ${s.getAttribute("aria-checked")}`,
  );
  if (control.matches("select")) {
    const select = control as HTMLSelectElement;
    return `select ${select.value}: ${[...select.options].map((o) => o.textContent).join("|")}`;
  }
  if (control.matches("input[type=color]")) return `color ${(control as HTMLInputElement).value}`;
  if (switches.length)
    return [...entry.querySelectorAll("button:not([role])")]
      .map((b) => b.textContent)
      .concat(switches)
      .join(", ");
  if (control.matches("button")) return control.textContent!;
  return [...control.querySelectorAll("button, label")].map((b) => b.textContent).join(", ");
}

beforeEach(() => {
  localStorage.clear();
  document.documentElement.removeAttribute("style");
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe("SettingsPage", () => {
  it("shows every section and row with its label, description and control", async () => {
    host({ nd_get_music_folders: () => ({ ok: [{ id: 1, name: "Music" }] }) });
    draw({ musicFolders: [1] });
    await flush();
    expect(document.querySelector(".settings-page > h1.section-title")!.textContent).toBe("Settings");
    expect([...document.querySelectorAll(".settings-sections > h2.home-sub")].map((h) => h.textContent)).toEqual([
      "Appearance",
      "Library",
      "Playback",
      "Equalizer",
      "Integrations",
      "Updates",
      "Account",
      "About",
    ]);
    const table = rows().map((entry) => [
      entry.querySelector(".setting-label")!.textContent,
      entry.querySelector(".setting-desc")!.textContent,
      controlState(entry),
    ]);
    expect(table).toEqual([
      ["Accent color", "Applies live across the whole app", "color #dc143c"],
      ["Theme", "Ultra Dark goes full black", "select dark: Dark|Ultra Dark|✦ Premium Gold"],
      ["Seek playhead", "The marker riding the progress waveform", "select slim: Slim line|Full line|Dot|Pac-Man|None"],
      ["Music folders", "Pick any combination; none checked = everything", "Music"],
      ["Seamless transitions", "Crossfade between songs instead of a hard cut", "switch true"],
      ["Autoplay similar songs", "Keep playing Navidrome's similar tracks when the queue ends", "switch true"],
      ["Player bar visualizer", "Waveform seek bar; off shows a plain progress bar", "switch true"],
      ["Enable equalizer", "10-band, applied in the audio engine", "Reset, switch false"],
      ["Discord presence", "Show what you're listening to on Discord", "switch true"],
      ["Update track", "Live is stable; Beta previews; Dev is bleeding edge", "select dev: Live|Beta|Dev"],
      ["Updates", "Checked automatically every few minutes", "Check for updates"],
      ["Account", "Disconnect from this Navidrome server", "Log out"],
      ["Lumisong", "By Ferncroft", "Website, Support"],
    ]);
    expect(row("Music folders").classList.contains("setting-row-col")).toBe(true);
    expect(document.querySelector(".modal-foot")!.textContent).toBe("Lumisong v0.3.5");
  });

  it("shows … for the version until the host answers, and keeps it when it fails", async () => {
    host({ "plugin:app|version": () => ({ error: "no" }) });
    draw();
    expect(document.querySelector(".muted.modal-foot")!.textContent).toBe("Lumisong v…");
    await flush();
    expect(document.querySelector(".modal-foot")!.textContent).toBe("Lumisong v…");
  });

  it.each<[string, Partial<Settings>, string]>([
    ["Seamless transitions", { crossfade: false }, "crossfade"],
    ["Autoplay similar songs", { radio: false }, "radio"],
    ["Player bar visualizer", { barViz: false }, "barViz"],
    ["Discord presence", { discordPresence: false }, "discordPresence"],
  ])("%s's switch follows the setting and sends its negation", async (label, off, key) => {
    host();
    const { props } = draw(off);
    const toggle = row(label).querySelector('[role="switch"]')!;
    expect([toggle.getAttribute("aria-checked"), toggle.classList.contains("toggle-on")]).toEqual(["false", false]);
    fireEvent.click(toggle);
    expect(props.onChange).toHaveBeenLastCalledWith({ [key]: true });
    expect([toggle.getAttribute("aria-checked"), toggle.classList.contains("toggle-on")]).toEqual(["true", true]);
    fireEvent.click(toggle);
    expect(props.onChange).toHaveBeenLastCalledWith({ [key]: false });
  });

  it.each<[string, string, Partial<Settings>]>([
    ["Theme", "premium", { theme: "premium" }],
    ["Seek playhead", "pacman", { playhead: "pacman" }],
    ["Update track", "stable", { updateTrack: "stable" }],
  ])("%s sends the chosen option's value", async (label, value, change) => {
    host();
    const { props } = draw();
    const select = row(label).querySelector("select")!;
    fireEvent.change(select, { target: { value } });
    expect(props.onChange.mock.calls).toEqual([[change]]);
  });

  it("sends the accent on every input of the picker and when it closes, only in the #rrggbb form", async () => {
    host();
    const { props } = draw();
    const picker = row("Accent color").querySelector("input")!;
    fireEvent.input(picker, { target: { value: "#00FF00" } });
    fireEvent.input(picker, { target: { value: "#0000ff" } });
    fireEvent.change(picker, { target: { value: "#0000ff" } });
    expect(props.onChange.mock.calls).toEqual([[{ accent: "#00ff00" }], [{ accent: "#0000ff" }]]);
  });

  describe("music folders", () => {
    it.each<[string, number[], number[], number[][]]>([
      ["unticking the only ticked one stores none", [3], [3], [[]]],
      ["ticking 3 then 1 keeps the order of clicking", [], [3, 1], [[3], [3, 1]]],
    ])("%s, and reloads 200 ms after each change with the session saved first", async (_, initial, clicks, stored) => {
      host({
        nd_get_music_folders: () => ({
          ok: [
            { id: 1, name: "A" },
            { id: 2, name: null },
            { id: 3, name: "C" },
          ],
        }),
      });
      const reload = vi.fn();
      vi.stubGlobal("location", { ...location, reload });
      const { props } = draw({ musicFolders: initial });
      await flush();
      vi.useFakeTimers();
      const box = (id: number) => row("Music folders").querySelectorAll("input")[id - 1] as HTMLInputElement;
      for (const id of clicks) fireEvent.click(box(id));
      expect(props.onChange.mock.calls).toEqual(stored.map((musicFolders) => [{ musicFolders }]));
      expect(props.onBeforeReload).toHaveBeenCalledTimes(clicks.length);
      vi.advanceTimersByTime(199);
      expect(reload).not.toHaveBeenCalled();
      vi.advanceTimersByTime(1);
      expect(reload).toHaveBeenCalled();
      for (const id of [1, 2, 3]) expect(box(id).checked).toBe(stored.at(-1)!.includes(id));
      vi.unstubAllGlobals();
    });

    it("labels a folder without a name by its id", async () => {
      host({
        nd_get_music_folders: () => ({
          ok: [
            { id: 2, name: null },
            { id: 5, name: "Live" },
          ],
        }),
      });
      draw({ musicFolders: [5] });
      await flush();
      const labels = [...row("Music folders").querySelectorAll("label.folder-check")];
      expect(
        labels.map((label) => [label.textContent, (label.querySelector("input") as HTMLInputElement).checked]),
      ).toEqual([
        ["Folder 2", false],
        ["Live", true],
      ]);
    });

    it.each<[string, Reply]>([
      ["an empty list", { ok: [] }],
      ["a failed request", { error: "network error: down" }],
    ])("shows no boxes and no text for %s", async (_, answer) => {
      host({ nd_get_music_folders: () => answer });
      draw();
      await flush();
      const list = row("Music folders").querySelector(".folder-list")!;
      expect([list.children.length, list.textContent]).toEqual([0, ""]);
    });
  });

  describe("update check", () => {
    it.each<[string, Answers, string[], string | null]>([
      ["nothing new", { update_check: () => ({ ok: null }) }, ["Checking…", "You're up to date."], null],
      [
        "an update",
        { update_check: () => ({ ok: { version: "1.2.3", notes: null } }) },
        ["Checking…", "Downloading v1.2.3…", "v1.2.3 ready to install."],
        "1.2.3",
      ],
      ["a failed check", { update_check: () => ({ error: "x" }) }, ["Checking…", "Check failed: x"], null],
      [
        "a failed download",
        { update_check: () => ({ ok: { version: "1.2.3", notes: null } }), update_download: () => ({ error: "y" }) },
        ["Checking…", "Downloading v1.2.3…", "Check failed: y"],
        null,
      ],
    ])("writes its status for %s", async (_, answers, texts, staged) => {
      const gates = { update_check: held<void>(), update_download: held<void>() };
      const calls = host({
        update_check: async (call) => (await gates.update_check.promise, answers.update_check!(call)),
        update_download: async (call) => (
          await gates.update_download.promise,
          answers.update_download?.(call) ?? { ok: null }
        ),
      });
      const { updates } = draw({ updateTrack: "beta" });
      fireEvent.click(row("Updates").querySelector("button")!);
      const seen = [desc("Updates")];
      gates.update_check.resolve();
      await flush();
      seen.push(desc("Updates"));
      gates.update_download.resolve();
      await flush();
      seen.push(desc("Updates"));
      expect([...new Set(seen)]).toEqual(texts);
      expect(calls.find((call) => call.cmd === "update_check")!.args).toEqual({ channel: "beta" });
      expect(updates.updateReady()).toBe(staged);
      expect(controlState(row("Updates"))).toBe(staged ? "Update now" : "Check for updates");
    });

    it("offers Update now for an update staged before the page opened, and back to the check when it is withdrawn", async () => {
      host();
      const { props, setReady } = draw({}, { updateReady: "2.0.0" });
      const button = row("Updates").querySelector("button")!;
      expect([button.textContent, button.className]).toEqual(["Update now", "btn-accent"]);
      expect(desc("Updates")).toBe("Checked automatically every few minutes");
      fireEvent.click(button);
      expect(props.onApplyUpdate).toHaveBeenCalledTimes(1);
      setReady(null);
      expect(controlState(row("Updates"))).toBe("Check for updates");
    });
  });

  it("logs out", () => {
    host();
    const { props } = draw();
    fireEvent.click(row("Account").querySelector("button")!);
    expect(props.onLogout).toHaveBeenCalledTimes(1);
  });

  it("opens the build's three addresses through the host only; a middle click opens nothing", async () => {
    const calls = host();
    draw();
    const link = row("Lumisong").querySelector("a.credit-link") as HTMLAnchorElement;
    expect(link.textContent).toBe("Ferncroft");
    const plain = new MouseEvent("click", { bubbles: true, cancelable: true, button: 0 });
    link.dispatchEvent(plain);
    const ctrl = new MouseEvent("click", { bubbles: true, cancelable: true, button: 0, ctrlKey: true });
    link.dispatchEvent(ctrl);
    const middle = new MouseEvent("auxclick", { bubbles: true, cancelable: true, button: 1 });
    link.dispatchEvent(middle);
    expect([plain.defaultPrevented, ctrl.defaultPrevented, middle.defaultPrevented]).toEqual([true, true, true]);
    fireEvent.click(row("Lumisong").querySelectorAll("button")[0]);
    fireEvent.click(row("Lumisong").querySelectorAll("button")[1]);
    await flush();
    expect(calls.filter((call) => call.cmd === "plugin:opener|open_url").map((call) => call.args.url)).toEqual([
      LINKS.maker,
      LINKS.maker,
      LINKS.website,
      LINKS.support,
    ]);
  });
});
