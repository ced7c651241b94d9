import { cleanup, fireEvent, render } from "@solidjs/testing-library";
import { createSignal } from "solid-js";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import type { View } from "../api/types";
import { flush, held, installDomHost, type Reply } from "../test-dom-host";
import Sidebar from "./Sidebar";

afterEach(cleanup);

beforeEach(() => localStorage.clear());
afterEach(() => vi.useRealTimers());

const PLAYLISTS = [
  { id: "p1", name: "Road trip", songCount: 12, coverArt: "pl-1" },
  { id: "p2", name: "No cover" },
];

function draw(
  view: View,
  overrides: Partial<Record<"onNavigate" | "onOpenSettings" | "onPlaylistsChanged", ReturnType<typeof vi.fn>>> = {},
) {
  const props = { onNavigate: vi.fn(), onOpenSettings: vi.fn(), onPlaylistsChanged: vi.fn(), ...overrides };
  render(() => <Sidebar view={view} refreshKey={0} {...props} />);
  return props;
}

const marked = () => [...document.querySelectorAll(".nav-item-active")].map((item) => item.textContent);

describe("Sidebar", () => {
  it("lists the five views with their icons, then the playlists head and the settings entry", async () => {
    installDomHost(() => ({ ok: [] }));
    draw({ kind: "home" });
    const entries = [...document.querySelectorAll("aside.sidebar > nav.nav > button")];
    expect(entries.map((entry) => [entry.className.replace(" nav-item-active", ""), entry.textContent])).toEqual([
      ["nav-item nav-item-iconed", "Home"],
      ["nav-item nav-item-iconed", "Tracks"],
      ["nav-item nav-item-iconed", "Albums"],
      ["nav-item nav-item-iconed", "Artists"],
      ["nav-item nav-item-iconed", "Favorites"],
    ]);
    for (const entry of entries) expect(entry.querySelector("svg.icon")).not.toBeNull();
    const head = document.querySelector(".nav-section")!;
    expect(head.textContent).toBe("Playlists+");
    const add = head.querySelector("button")!;
    expect([add.className, add.getAttribute("title")]).toEqual(["btn-ghost nav-add", "New playlist"]);
    const settings = document.querySelector("aside.sidebar > button:last-child")!;
    expect([settings.className, settings.textContent]).toEqual(["nav-item sidebar-settings", "⚙ Settings"]);
  });

  it.each<[View, string[]]>([
    [{ kind: "home" }, ["Home"]],
    [{ kind: "genre", name: "rock" }, ["Home"]],
    [{ kind: "tracks" }, ["Tracks"]],
    [{ kind: "albums" }, ["Albums"]],
    [{ kind: "album", id: "a", from: { kind: "albums" } }, ["Albums"]],
    [{ kind: "artists" }, ["Artists"]],
    [{ kind: "artist", id: "r" }, ["Artists"]],
    [{ kind: "favorites" }, ["Favorites"]],
    [{ kind: "settings" }, ["⚙ Settings"]],
    [{ kind: "playlist", id: "p2" }, ["♪No cover0"]],
  ])("marks the entry of %j", async (view, expected) => {
    installDomHost(() => ({ ok: PLAYLISTS }));
    draw(view);
    await flush();
    expect(marked()).toEqual(expected);
  });

  it("reports navigation and the settings entry", async () => {
    installDomHost(() => ({ ok: PLAYLISTS }));
    const props = draw({ kind: "home" });
    await flush();
    fireEvent.click(document.querySelectorAll(".nav-item-iconed")[3]);
    fireEvent.click(document.querySelector(".nav-playlist")!);
    fireEvent.click(document.querySelector(".sidebar-settings")!);
    expect(props.onNavigate.mock.calls).toEqual([[{ kind: "artists" }], [{ kind: "playlist", id: "p1" }]]);
    expect(props.onOpenSettings).toHaveBeenCalledTimes(1);
  });

  it("shows the playlists with cover or note, name and count", async () => {
    const calls = installDomHost(() => ({ ok: PLAYLISTS }));
    draw({ kind: "home" });
    await flush();
    expect(calls.map((call) => call.cmd)).toEqual(["nd_get_playlists"]);
    const rows = [...document.querySelectorAll(".nav.nav-playlists > button")];
    expect(rows.map((row) => [row.className, row.getAttribute("title"), row.textContent])).toEqual([
      ["nav-item nav-playlist", "Road trip", "Road trip12"],
      ["nav-item nav-playlist", "No cover", "♪No cover0"],
    ]);
    const image = rows[0].querySelector("img.pl-thumb") as HTMLImageElement;
    expect([image.alt, image.getAttribute("loading")]).toEqual(["", "lazy"]);
    expect(image.getAttribute("src")).toContain("pl-1");
    expect(image.getAttribute("src")).toContain("size=64");
    expect(rows[1].querySelector(".pl-thumb.pl-thumb-fallback")!.textContent).toBe("♪");
    expect(rows[0].querySelector(".pl-name")!.textContent).toBe("Road trip");
    expect(rows[0].querySelector(".muted.pl-count")!.textContent).toBe("12");
  });

  it("shows Loading… until the first answer, and No playlists yet for none", async () => {
    const answer = held<Reply>();
    installDomHost(() => answer.promise);
    draw({ kind: "home" });
    const note = () => document.querySelector(".nav-playlists .muted.nav-note")?.textContent;
    expect(note()).toBe("Loading…");
    answer.resolve({ ok: [] });
    await flush();
    expect(note()).toBe("No playlists yet");
  });

  it("fetches again when the refresh key changes", async () => {
    let answer: unknown[] = [PLAYLISTS[0]];
    const calls = installDomHost(() => ({ ok: answer }));
    const [key, setKey] = createSignal(0);
    render(() => (
      <Sidebar
        view={{ kind: "home" }}
        refreshKey={key()}
        onNavigate={() => {}}
        onOpenSettings={() => {}}
        onPlaylistsChanged={() => {}}
      />
    ));
    await flush();
    answer = PLAYLISTS;
    setKey(1);
    await flush();
    expect(calls.filter((call) => call.cmd === "nd_get_playlists")).toHaveLength(2);
    expect(document.querySelectorAll(".nav-playlist")).toHaveLength(2);
  });

  describe("create form", () => {
    const open = async () => {
      vi.useFakeTimers();
      fireEvent.click(document.querySelector(".nav-add")!);
      vi.runAllTimers();
      vi.useRealTimers();
      return document.querySelector("form.nav-create input") as HTMLInputElement;
    };

    it("opens with the focus in its field and closes on a blur while blank", async () => {
      installDomHost(() => ({ ok: [] }));
      draw({ kind: "home" });
      const field = await open();
      expect(field.placeholder).toBe("Playlist name…");
      expect(document.activeElement).toBe(field);
      fireEvent.input(field, { target: { value: "   " } });
      fireEvent.blur(field);
      expect(document.querySelector(".nav-create")).toBeNull();
    });

    it("stays open on a blur with text, and the + button closes it", async () => {
      installDomHost(() => ({ ok: [] }));
      draw({ kind: "home" });
      const field = await open();
      fireEvent.input(field, { target: { value: "Mix" } });
      fireEvent.blur(field);
      expect(document.querySelector(".nav-create")).not.toBeNull();
      fireEvent.click(document.querySelector(".nav-add")!);
      expect(document.querySelector(".nav-create")).toBeNull();
    });

    it("creates the trimmed name, refreshes, then opens the new playlist", async () => {
      const calls = installDomHost((call) => ({
        ok: call.cmd === "nd_create_playlist" ? { id: "new-1", name: "Mix" } : [],
      }));
      const order: string[] = [];
      const props = draw(
        { kind: "home" },
        {
          onPlaylistsChanged: vi.fn(() => order.push("changed")),
          onNavigate: vi.fn(() => order.push("navigate")),
        },
      );
      const field = await open();
      fireEvent.input(field, { target: { value: "  " } });
      fireEvent.submit(field.form!);
      await flush();
      expect(calls.filter((call) => call.cmd === "nd_create_playlist")).toEqual([]);
      fireEvent.input(field, { target: { value: "  Mix " } });
      fireEvent.submit(field.form!);
      await flush();
      expect(calls.filter((call) => call.cmd === "nd_create_playlist")).toEqual([
        { cmd: "nd_create_playlist", args: { name: "Mix" } },
      ]);
      expect(order).toEqual(["changed", "navigate"]);
      expect(props.onNavigate).toHaveBeenCalledWith({ kind: "playlist", id: "new-1" });
      expect(document.querySelector(".nav-create")).toBeNull();
    });

    it("keeps the form and its text when the creation fails", async () => {
      installDomHost((call) => (call.cmd === "nd_create_playlist" ? { error: "server error: nope" } : { ok: [] }));
      const props = draw({ kind: "home" });
      const field = await open();
      fireEvent.input(field, { target: { value: "Mix" } });
      fireEvent.submit(field.form!);
      await flush();
      expect((document.querySelector(".nav-create input") as HTMLInputElement).value).toBe("Mix");
      expect(props.onPlaylistsChanged).not.toHaveBeenCalled();
      expect(props.onNavigate).not.toHaveBeenCalled();
    });
  });
});
