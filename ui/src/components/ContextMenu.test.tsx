import { fireEvent, render, waitFor } from "@solidjs/testing-library";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import type { PlaylistDetail, Song } from "../api/types";
import { createSongMenus, type MenuRequest } from "../lib/contextMenu";
import { installHost } from "../test-host";
import type { Answer, Call } from "../test-host";
import ContextMenu, { placeMenu } from "./ContextMenu";

const song = (id: string, fields: Partial<Song> = {}) =>
  ({ id, title: id, userRating: null, starred: null, ...fields }) as Song;
const playlist = (id: string, ids: string[]): PlaylistDetail => ({
  id,
  name: `P ${id}`,
  songCount: ids.length,
  duration: 0,
  coverArt: null,
  owner: "demo",
  entry: ids.map((i) => song(i)),
});

function menuFor(target: Song, extra: { label: string; action: () => void }[] = []) {
  let request: MenuRequest | null = null;
  const deps = {
    playList: vi.fn(),
    queueNext: vi.fn(),
    queueLast: vi.fn(),
    toggleStar: vi.fn(),
    showToast: vi.fn(),
    setMenu: (m: MenuRequest | null) => (request = m),
  };
  const menus = createSongMenus(deps);
  const event = new MouseEvent("contextmenu", { clientX: 10, clientY: 20, cancelable: true });
  menus.songContextMenu(event, [song("x"), target], 1, extra);
  return { request: request!, deps, event, menus };
}

let errors: ReturnType<typeof vi.spyOn>;
beforeEach(() => {
  errors = vi.spyOn(console, "error").mockImplementation(() => {});
});
afterEach(() => errors.mockRestore());

describe("placeMenu", () => {
  it.each([
    { x: 100, y: 100, left: 100, top: 100 },
    { x: 1200, y: 100, left: 1000, top: 100 },
    { x: 100, y: 700, left: 100, top: 400 },
    { x: 1200, y: 700, left: 1000, top: 400 },
  ])("a 200 x 300 menu at ($x, $y) in 1280 x 800", (c) => {
    expect(placeMenu(c.x, c.y, 200, 300, 1280, 800)).toEqual({ left: c.left, top: c.top });
  });
});

describe("song menus", () => {
  it.each([
    { name: "not starred", fields: {}, labels: ["Play", "Play next", "Add to queue", "Favorite", "Copy share link"] },
    {
      name: "starred",
      fields: { starred: "2024-01-01" },
      labels: ["Play", "Play next", "Add to queue", "Unfavorite", "Copy share link", "Remove from playlist"],
      extra: true,
    },
  ])("single song, $name", (c) => {
    const { request, event, deps } = menuFor(
      song("s", c.fields),
      c.extra ? [{ label: "Remove from playlist", action: () => {} }] : [],
    );
    expect(event.defaultPrevented).toBe(true);
    expect(request.items.map((i) => i.label)).toEqual(c.labels);
    expect([request.x, request.y]).toEqual([10, 20]);
    request.items[0].action();
    expect(deps.playList).toHaveBeenCalledWith([song("x"), song("s", c.fields)], 1);
    request.items[3].action();
    expect(deps.toggleStar).toHaveBeenCalledWith(request.song, !c.fields.starred);
  });

  it("several songs: play, queue, no star, share or rating", () => {
    let request: MenuRequest | null = null;
    const deps = {
      playList: vi.fn(),
      queueNext: vi.fn(),
      queueLast: vi.fn(),
      toggleStar: vi.fn(),
      showToast: vi.fn(),
      setMenu: (m: MenuRequest | null) => (request = m),
    };
    const songs = [song("a"), song("b"), song("c")];
    createSongMenus(deps).bulkContextMenu(new MouseEvent("contextmenu"), songs);
    expect(request!.items.map((i) => i.label)).toEqual(["Play 3 tracks", "Play next", "Add to queue"]);
    expect(request!.rating).toBeUndefined();
    request!.items[1].action();
    expect(deps.queueNext).toHaveBeenCalledWith(songs);
  });

  it.each([
    {
      name: "no share returned",
      reply: { error: "no share returned" } as Answer,
      toast: "Sharing is disabled on this Navidrome server",
    },
    {
      name: "sharing off",
      reply: { error: "server error: Sharing is not enabled" } as Answer,
      toast: "Sharing is disabled on this Navidrome server",
    },
    {
      name: "other failure",
      reply: { error: "network error: down" } as Answer,
      toast: "Share failed: network error: down",
    },
    {
      name: "clipboard refuses",
      reply: { ok: "http://s/share/1" } as Answer,
      toast: "Share failed: NotAllowedError",
      refuse: true,
    },
    { name: "copied", reply: { ok: "http://s/share/1" } as Answer, toast: "Share link copied" },
  ])("share: $name", async (c) => {
    installHost(() => c.reply);
    const written: string[] = [];
    const clipboard = {
      writeText: async (text: string) => {
        if (c.refuse) throw new Error("NotAllowedError");
        written.push(text);
      },
    };
    let request: MenuRequest | null = null;
    const showToast = vi.fn();
    const menus = createSongMenus({
      playList: vi.fn(),
      queueNext: vi.fn(),
      queueLast: vi.fn(),
      toggleStar: vi.fn(),
      showToast,
      setMenu: (m) => (request = m),
      clipboard,
    });
    menus.songContextMenu(new MouseEvent("contextmenu"), [song("s")], 0);
    request!.items[4].action();
    await waitFor(() => expect(showToast).toHaveBeenCalledWith(c.toast));
    expect(written).toEqual(c.toast === "Share link copied" ? ["http://s/share/1"] : []);
  });

  it("a failed rating is put back; a later rating is not overwritten", async () => {
    const answers: ((a: Answer) => void)[] = [];
    installHost(() => new Promise<Answer>((resolve) => answers.push(resolve)));
    const target = song("s", { userRating: 2 });
    const { request } = menuFor(target);
    request.rating!.onRate(4);
    expect(target.userRating).toBe(4);
    answers[0]({ error: "server error: no" });
    await waitFor(() => expect(target.userRating).toBe(2));
    expect(errors).toHaveBeenCalledWith("rating failed");
    request.rating!.onRate(0);
    expect(target.userRating).toBeNull();
  });
});

describe("ContextMenu", () => {
  function show(request: MenuRequest, replies: (call: Call) => Answer | Promise<Answer> = () => ({ ok: null })) {
    const calls = installHost(replies);
    const onClose = vi.fn();
    const onPlaylistsChanged = vi.fn();
    const onNotice = vi.fn();
    const view = render(() => (
      <ContextMenu menu={request} onClose={onClose} onPlaylistsChanged={onPlaylistsChanged} onNotice={onNotice} />
    ));
    return { ...view, calls, onClose, onPlaylistsChanged, onNotice };
  }
  const button = (root: HTMLElement, text: string) =>
    [...root.querySelectorAll("button")].find((b) => b.textContent === text)!;

  it("runs a plain entry and closes; closes on a press outside only after the opening click", async () => {
    const action = vi.fn();
    const { container, onClose } = show({ x: 5, y: 6, items: [{ label: "Play", action }] });
    const menu = container.querySelector<HTMLElement>(".context-menu")!;
    expect([menu.style.left, menu.style.top]).toEqual(["5px", "6px"]);
    fireEvent.mouseDown(document.body);
    expect(onClose).not.toHaveBeenCalled();
    await new Promise((r) => setTimeout(r, 5));
    fireEvent.mouseDown(menu);
    expect(onClose).not.toHaveBeenCalled();
    fireEvent.mouseDown(document.body);
    expect(onClose).toHaveBeenCalledTimes(1);
    fireEvent.click(button(container, "Play"));
    expect(action).toHaveBeenCalled();
  });

  it("stars: tooltips, lit by hover over the current rating, a click on the current rating clears it", () => {
    const { request } = menuFor(song("s", { userRating: 4 }));
    const onRate = vi.fn();
    const { container, onClose } = show({ ...request, rating: { current: 4, onRate } });
    const stars = [...container.querySelectorAll<HTMLElement>(".context-rating .star")];
    expect(stars.map((s) => s.title)).toEqual([
      "Rate 1 star",
      "Rate 2 stars",
      "Rate 3 stars",
      "Rate 4 stars",
      "Rate 5 stars",
    ]);
    const lit = () => stars.filter((s) => s.classList.contains("star-on")).length;
    expect(lit()).toBe(4);
    fireEvent.mouseEnter(stars[1]);
    expect(lit()).toBe(2);
    fireEvent.mouseLeave(container.querySelector(".context-rating")!);
    expect(lit()).toBe(4);
    fireEvent.click(stars[3]);
    expect(onRate).toHaveBeenCalledWith(0);
    expect(onClose).toHaveBeenCalled();
  });

  // P1 holds the song at 2, P2 twice, P3 not, P4's fetch fails.
  const server = () => {
    const lists: Record<string, string[]> = { "1": ["a", "b", "s"], "2": ["s", "s"], "3": ["a"], "4": [] };
    const reply = (call: Call): Answer => {
      const id = (call.args.id ?? call.args.playlistId) as string;
      switch (call.cmd) {
        case "nd_get_playlists":
          return { ok: ["1", "2", "3", "4"].map((i) => ({ ...playlist(i, []), entry: undefined })) };
        case "nd_get_playlist":
          return id === "4" ? { error: "server error: gone" } : { ok: playlist(id, lists[id]) };
        case "nd_add_to_playlist":
          lists[id].push(call.args.songId as string);
          return { ok: null };
        case "nd_remove_from_playlist":
          lists[id].splice(call.args.index as number, 1);
          return { ok: null };
      }
      return { ok: null };
    };
    return { lists, reply };
  };

  it("membership: ticks, removal at a fresh position, adding then removing", async () => {
    const { lists, reply } = server();
    const { request } = menuFor(song("s"));
    const { container, calls, onPlaylistsChanged } = show(request, reply);
    fireEvent.click(button(container, "Add to playlist ▸"));
    expect(container.querySelector(".context-playlists")!.textContent).toContain("Loading…");
    await waitFor(() => expect(container.querySelectorAll(".context-check")).toHaveLength(4));
    const ticks = () =>
      [...container.querySelectorAll(".context-check .check")].map((c) => c.classList.contains("check-on"));
    expect(ticks()).toEqual([true, true, false, false]);
    expect(button(container, "Add to playlist ▾")).toBeDefined();

    // Someone else put a song before it in P1 since the section opened.
    lists["1"].unshift("z");
    fireEvent.click(container.querySelectorAll(".context-check")[0]);
    await waitFor(() => expect(ticks()[0]).toBe(false));
    expect(lists["1"]).toEqual(["z", "a", "b"]);

    fireEvent.click(container.querySelectorAll(".context-check")[2]);
    await waitFor(() => expect(ticks()[2]).toBe(true));
    expect(lists["3"]).toEqual(["a", "s"]);
    fireEvent.click(container.querySelectorAll(".context-check")[2]);
    await waitFor(() => expect(ticks()[2]).toBe(false));
    expect(lists["3"]).toEqual(["a"]);

    // Only one of the two copies goes.
    fireEvent.click(container.querySelectorAll(".context-check")[1]);
    await waitFor(() => expect(ticks()[1]).toBe(false));
    expect(lists["2"]).toEqual(["s"]);
    expect(onPlaylistsChanged).toHaveBeenCalledTimes(4);
    expect(calls.filter((c) => c.cmd === "nd_remove_from_playlist").map((c) => c.args)).toEqual([
      { playlistId: "1", index: 3 },
      { playlistId: "3", index: 1 },
      { playlistId: "2", index: 0 },
    ]);
  });

  it("membership: a song gone from the playlist meanwhile is not removed, and the user is told", async () => {
    const { lists, reply } = server();
    const { request } = menuFor(song("s"));
    const { container, calls, onNotice } = show(request, reply);
    fireEvent.click(button(container, "Add to playlist ▸"));
    await waitFor(() => expect(container.querySelectorAll(".context-check")).toHaveLength(4));
    lists["1"] = ["a", "b", "c"];
    fireEvent.click(container.querySelectorAll(".context-check")[0]);
    await waitFor(() => expect(onNotice).toHaveBeenCalledWith("That song is no longer in the playlist"));
    expect(calls.some((c) => c.cmd === "nd_remove_from_playlist")).toBe(false);
    expect(lists["1"]).toEqual(["a", "b", "c"]);
  });

  it("membership: an answer of an earlier opening never overwrites a newer one", async () => {
    const pending: ((a: Answer) => void)[] = [];
    let round = 0;
    const { request } = menuFor(song("s"));
    const { container } = show(request, (call) => {
      if (call.cmd === "nd_get_playlists") {
        round++;
        const mine = round;
        return new Promise<Answer>((resolve) => pending.push(() => resolve({ ok: [{ ...playlist(`r${mine}`, []) }] })));
      }
      return { ok: playlist(call.args.id as string, []) };
    });
    const toggleButton = () =>
      [...container.querySelectorAll("button")].find((b) => b.textContent!.startsWith("Add to playlist"))!;
    fireEvent.click(toggleButton());
    fireEvent.click(toggleButton());
    fireEvent.click(toggleButton());
    await waitFor(() => expect(pending).toHaveLength(2));
    pending[1]({ ok: null });
    await waitFor(() => expect(container.textContent).toContain("P r2"));
    pending[0]({ ok: null });
    await new Promise((r) => setTimeout(r, 10));
    expect(container.textContent).toContain("P r2");
    expect(container.textContent).not.toContain("P r1");
  });

  it("new playlist: blanks close the menu and create nothing; a name creates and adds", async () => {
    const { request } = menuFor(song("s"));
    const first = show(request, (call) => (call.cmd === "nd_get_playlists" ? { ok: [] } : { ok: playlist("9", []) }));
    fireEvent.click(button(first.container, "Add to playlist ▸"));
    await waitFor(() => expect(first.container.textContent).toContain("No playlists"));
    fireEvent.click(button(first.container, "+ New playlist…"));
    const input = first.container.querySelector<HTMLInputElement>(".context-new input")!;
    expect(input.placeholder).toBe("Playlist name…");
    fireEvent.input(input, { target: { value: "   " } });
    fireEvent.submit(first.container.querySelector(".context-new")!);
    expect(first.onClose).toHaveBeenCalled();
    expect(first.calls.some((c) => c.cmd === "nd_create_playlist")).toBe(false);
    first.unmount();

    const second = show(request, (call) => (call.cmd === "nd_get_playlists" ? { ok: [] } : { ok: playlist("9", []) }));
    fireEvent.click(button(second.container, "Add to playlist ▸"));
    fireEvent.click(button(second.container, "+ New playlist…"));
    const field = second.container.querySelector<HTMLInputElement>(".context-new input")!;
    fireEvent.input(field, { target: { value: " Late " } });
    fireEvent.submit(second.container.querySelector(".context-new")!);
    await waitFor(() => expect(second.onPlaylistsChanged).toHaveBeenCalled());
    expect(
      second.calls
        .filter((c) => c.cmd !== "nd_get_playlists" && c.cmd !== "nd_get_playlist")
        .map((c) => [c.cmd, c.args]),
    ).toEqual([
      ["nd_create_playlist", { name: "Late" }],
      ["nd_add_to_playlist", { playlistId: "9", songId: "s" }],
    ]);
  });

  it("bulk add stops at the first failure, keeps what was added, and closes", async () => {
    const added: string[] = [];
    const songs = [song("a"), song("b"), song("c"), song("d")];
    const { container, onClose, onPlaylistsChanged } = show({ x: 0, y: 0, items: [], songs }, (call) => {
      if (call.cmd === "nd_get_playlists") return { ok: [playlist("1", [])] };
      if (call.args.songId === "c") return { error: "server error: full" };
      added.push(call.args.songId as string);
      return { ok: null };
    });
    fireEvent.click(button(container, "Add all to playlist ▸"));
    await waitFor(() => expect(button(container, "P 1")).toBeDefined());
    fireEvent.click(button(container, "P 1"));
    expect(button(container, "P 1").disabled).toBe(true);
    await waitFor(() => expect(onClose).toHaveBeenCalled());
    expect(added).toEqual(["a", "b"]);
    expect(onPlaylistsChanged).toHaveBeenCalled();
    expect(errors).toHaveBeenCalledWith("bulk add failed");
  });
});
