import { fireEvent, render, waitFor } from "@solidjs/testing-library";
import { createSignal } from "solid-js";
import { beforeEach, describe, expect, it, vi } from "vitest";

import type { PlaylistDetail, Song } from "../api/types";
import type { MenuItem } from "../lib/contextMenu";
import { installHost, installStorage } from "../test-host";
import type { Answer, Call } from "../test-host";
import PlaylistPage from "./PlaylistPage";

const song = (id: string) => ({ id, title: `T ${id}`, artist: "A", album: null, coverArt: null, duration: 65 }) as Song;

function server(initial: Record<string, string[]>) {
  const lists = { ...initial };
  const names: Record<string, string> = { p1: "Morning", p2: "Other" };
  const reply = (call: Call): Answer => {
    const id = (call.args.id ?? call.args.playlistId) as string;
    switch (call.cmd) {
      case "nd_get_playlist": {
        const detail: PlaylistDetail = {
          id,
          name: names[id],
          songCount: lists[id].length,
          duration: 130,
          coverArt: null,
          owner: "demo",
          entry: lists[id].map(song),
        };
        return { ok: detail };
      }
      case "nd_update_playlist":
        names[id] = call.args.name as string;
        return { ok: null };
      case "nd_remove_from_playlist":
        lists[id].splice(call.args.index as number, 1);
        return { ok: null };
      case "nd_delete_playlist":
        return { ok: null };
    }
    return { error: "unknown" };
  };
  return { lists, names, reply };
}

function show(id: () => string, reply: (call: Call) => Answer | Promise<Answer>) {
  const calls = installHost(reply);
  const menus: { songs: Song[]; index: number; extra?: MenuItem[] }[] = [];
  const bulk: Song[][] = [];
  const handlers = { onChanged: vi.fn(), onDeleted: vi.fn(), onNotice: vi.fn(), onPlay: vi.fn() };
  const view = render(() => (
    <PlaylistPage
      id={id()}
      onPlay={handlers.onPlay}
      onContext={(_e, songs, index, extra) => menus.push({ songs, index, extra })}
      onBulkContext={(_e, songs) => bulk.push(songs)}
      onChanged={handlers.onChanged}
      onDeleted={handlers.onDeleted}
      onNotice={handlers.onNotice}
    />
  ));
  return { ...view, calls, menus, bulk, ...handlers };
}

const text = (root: HTMLElement, label: string) =>
  [...root.querySelectorAll("button")].find((b) => b.textContent === label)!;

beforeEach(() => {
  installStorage();
});

describe("PlaylistPage", () => {
  it("shows the header, entries and the empty text", async () => {
    const { reply } = server({ p1: ["a", "b", "a"], p2: [] });
    const [id, setId] = createSignal("p1");
    const { container } = show(id, reply);
    expect(container.textContent).toBe("Loading playlist…");
    await waitFor(() => expect(container.querySelectorAll(".track-row")).toHaveLength(3));
    expect(container.querySelector(".cover-placeholder.header-cover")).not.toBeNull();
    expect(container.textContent).toContain("Playlist · 3 tracks · 2:10");
    const cells = [...container.querySelectorAll(".track-row")[1].children].map(
      (c) => `${c.className}|${c.textContent}`,
    );
    expect(cells).toEqual([
      "track-num muted|2",
      "thumb thumb-placeholder|♪",
      "track-title|T b",
      "muted track-artist|A",
      "muted|1:05",
    ]);
    setId("p2");
    await waitFor(() => expect(container.textContent).toContain("This playlist is empty."));
  });

  it("renames with the trimmed text and no publicity flag; blanks keep the form open", async () => {
    const { reply } = server({ p1: ["a"] });
    const { container, calls, onChanged } = show(() => "p1", reply);
    await waitFor(() => expect(container.querySelector(".btn-icon")).not.toBeNull());
    fireEvent.click(container.querySelector(".btn-icon")!);
    const input = container.querySelector<HTMLInputElement>(".rename-form input")!;
    expect(input.value).toBe("Morning");
    fireEvent.input(input, { target: { value: "   " } });
    fireEvent.submit(container.querySelector(".rename-form")!);
    expect(container.querySelector(".rename-form")).not.toBeNull();
    fireEvent.input(input, { target: { value: "  Evening " } });
    fireEvent.submit(container.querySelector(".rename-form")!);
    await waitFor(() => expect(container.querySelector("h2")?.textContent).toContain("Evening"));
    expect(calls.find((c) => c.cmd === "nd_update_playlist")!.args).toEqual({ playlistId: "p1", name: "Evening" });
    expect(onChanged).toHaveBeenCalledTimes(1);
  });

  it("removes the chosen entry even when the list shown is stale, and nothing when the song has gone", async () => {
    // An earlier run stored the playlist before a song was put at its top.
    installStorage({
      "swr:playlist:p1:0": JSON.stringify({
        id: "p1",
        name: "Morning",
        songCount: 3,
        duration: 0,
        coverArt: null,
        owner: "demo",
        entry: ["a", "b", "c"].map(song),
      }),
    });
    let release!: () => void;
    const gate = new Promise<void>((resolve) => (release = resolve));
    const { lists, reply } = server({ p1: ["z", "a", "b", "c"] });
    let first = true;
    const { container, menus, calls, onChanged, onNotice } = show(
      () => "p1",
      async (call) => {
        if (call.cmd === "nd_get_playlist" && first) {
          first = false;
          await gate; // the page's own fetch is slow: the stored list stays shown
        }
        return reply(call);
      },
    );
    expect(container.querySelectorAll(".track-row")).toHaveLength(3);
    fireEvent.contextMenu(container.querySelectorAll(".track-row")[1]); // "b" at position 1
    const remove = menus[0].extra![0];
    expect(remove.label).toBe("Remove from playlist");
    remove.action();
    await waitFor(() => expect(onChanged).toHaveBeenCalled());
    expect(lists.p1).toEqual(["z", "a", "c"]);
    expect(calls.find((c) => c.cmd === "nd_remove_from_playlist")!.args).toEqual({ playlistId: "p1", index: 2 });

    await waitFor(() => expect(container.querySelectorAll(".track-row")).toHaveLength(3));
    lists.p1 = ["z"];
    fireEvent.contextMenu(container.querySelectorAll(".track-row")[1]); // "a", gone meanwhile
    menus[1].extra![0].action();
    await waitFor(() => expect(onNotice).toHaveBeenCalledWith("That song is no longer in the playlist"));
    expect(lists.p1).toEqual(["z"]);
    release();
  });

  it("deletes only after confirming; a failure stays armed; another playlist disarms", async () => {
    const { reply } = server({ p1: ["a"], p2: ["b"] });
    let fail = true;
    const [id, setId] = createSignal("p1");
    const { container, onDeleted } = show(id, (call) =>
      call.cmd === "nd_delete_playlist" && fail ? { error: "server error: no" } : reply(call),
    );
    await waitFor(() => expect(text(container, "Delete")).toBeDefined());
    fireEvent.click(text(container, "Delete"));
    fireEvent.click(text(container, "Confirm delete?"));
    await new Promise((r) => setTimeout(r, 10));
    expect(onDeleted).not.toHaveBeenCalled();
    expect(text(container, "Confirm delete?").className).toBe("btn-ghost btn-danger");
    setId("p2");
    await waitFor(() => expect(container.textContent).toContain("T b"));
    expect(text(container, "Delete")).toBeDefined();
    fail = false;
    fireEvent.click(text(container, "Delete"));
    fireEvent.click(text(container, "Confirm delete?"));
    await waitFor(() => expect(onDeleted).toHaveBeenCalled());
  });

  it("selects with Ctrl and opens the menu for several songs", async () => {
    const { reply } = server({ p1: ["a", "b", "c"] });
    const { container, bulk, onPlay } = show(() => "p1", reply);
    await waitFor(() => expect(container.querySelectorAll(".track-row")).toHaveLength(3));
    const rows = () => container.querySelectorAll(".track-row");
    fireEvent.click(rows()[2], { ctrlKey: true });
    fireEvent.click(rows()[0], { ctrlKey: true });
    expect([...rows()].map((r) => r.classList.contains("song-row-selected"))).toEqual([true, false, true]);
    fireEvent.contextMenu(rows()[2]);
    expect(bulk.map((list) => list.map((s) => s.id))).toEqual([["a", "c"]]);
    fireEvent.click(rows()[1]);
    expect(onPlay).toHaveBeenCalledWith(expect.any(Array), 1);
    expect(container.querySelectorAll(".song-row-selected")).toHaveLength(0);
  });
});
