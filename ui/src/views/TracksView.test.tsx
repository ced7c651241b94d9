import { fireEvent, render, waitFor } from "@solidjs/testing-library";
import { beforeEach, describe, expect, it, vi } from "vitest";

import type { Song } from "../api/types";
import { installHost, installStorage } from "../test-host";
import type { Answer } from "../test-host";
import TracksView from "./TracksView";
import { testSong } from "../test-song";

const song = (i: number, fields: Partial<Song> = {}) => testSong(`s${i}`, { title: `T ${i}`, duration: 1, ...fields });

function show(pages: (offset: number) => Answer | Promise<Answer>) {
  const calls = installHost((call) => pages(call.args.offset as number));
  const handlers = { onPlay: vi.fn(), onContext: vi.fn(), onBulkContext: vi.fn() };
  const view = render(() => <TracksView {...handlers} />);
  return { ...view, calls, ...handlers };
}

let store: Map<string, string>;
beforeEach(() => {
  store = installStorage();
});

describe("TracksView", () => {
  it("grows page by page without a stored list, then stores the whole list", async () => {
    let release!: () => void;
    const gate = new Promise<void>((r) => (release = r));
    const library = [song(1), song(2, { playCount: 7 }), song(3)];
    const { container } = show(async (offset) => {
      if (offset === 0) return { ok: library.slice(0, 2) };
      if (offset === 500) {
        await gate;
        return { ok: library.slice(2) };
      }
      return { ok: [] };
    });
    expect(container.querySelector(".tracks-toolbar")!.textContent).toContain("Tracks");
    expect(container.textContent).toContain("Loading library…");
    await waitFor(() => expect(container.querySelectorAll(".song-row")).toHaveLength(2));
    expect(container.textContent).toContain("Loading library…");
    release();
    await waitFor(() => expect(container.textContent).not.toContain("Loading library…"));
    expect(container.querySelectorAll(".song-row")).toHaveLength(3);
    expect(JSON.parse(store.get("swr:tracks:")!).map((s: Song) => s.id)).toEqual(["s1", "s2", "s3"]);

    // "Most played" fills the plays cell.
    const select = container.querySelector<HTMLSelectElement>(".sort-select")!;
    expect([...select.options].map((o) => o.textContent)).toEqual([
      "Default",
      "Title",
      "Artist",
      "Album",
      "Most played",
      "Recently added",
      "Duration",
    ]);
    fireEvent.change(select, { target: { value: "plays" } });
    const plays = [...container.querySelectorAll(".plays")].map((p) => p.textContent);
    expect(plays).toEqual(["7 plays", "0 plays", "0 plays"]);
    fireEvent.change(select, { target: { value: "title" } });
    expect(container.querySelectorAll(".plays")).toHaveLength(0);
  });

  it("shows the stored list at once and keeps it until the walk ends; a failed walk stores nothing", async () => {
    store.set("swr:tracks:", JSON.stringify([song(9)]));
    const { container } = show(async (offset) =>
      offset === 0 ? { ok: [song(1), song(2)] } : { error: "network error: down" },
    );
    expect(container.querySelectorAll(".song-row")).toHaveLength(1);
    expect(container.textContent).not.toContain("Loading library…");
    await new Promise((r) => setTimeout(r, 20));
    expect(container.querySelectorAll(".song-row")).toHaveLength(1);
    expect(JSON.parse(store.get("swr:tracks:")!)).toHaveLength(1);
  });

  it("an empty library says so; leaving the view stops the walk", async () => {
    const empty = show(() => ({ ok: [] }));
    await waitFor(() => expect(empty.container.textContent).toContain("No songs in this library."));
    expect(empty.container.querySelector<HTMLButtonElement>(".btn-accent")!.disabled).toBe(true);
    empty.unmount();

    let resolveFirst!: (a: Answer) => void;
    const walk = show((offset) => (offset === 0 ? new Promise<Answer>((r) => (resolveFirst = r)) : { ok: [] }));
    await waitFor(() => expect(walk.calls).toHaveLength(1));
    walk.unmount();
    resolveFirst({ ok: [song(1)] });
    await new Promise((r) => setTimeout(r, 20));
    expect(walk.calls.map((c) => c.args.offset)).toEqual([0]);
  });

  it("draws only the rows near the screen of a long list and selects a range across undrawn rows", async () => {
    // jsdom has no layout: every element measures as a 600 pixel high box.
    vi.spyOn(HTMLElement.prototype, "clientHeight", "get").mockReturnValue(600);
    vi.spyOn(HTMLElement.prototype, "clientWidth", "get").mockReturnValue(800);
    const library = Array.from({ length: 5000 }, (_, i) => song(i));
    const { container, onBulkContext } = show(async (offset) => ({ ok: library.slice(offset, offset + 500) }));
    await waitFor(() => expect(container.textContent).not.toContain("Loading library…"));
    const rows = container.querySelectorAll(".song-row");
    expect(rows.length).toBeGreaterThan(0);
    expect(rows.length).toBeLessThan(100);
    fireEvent.click(rows[0]);
    fireEvent.click(rows[3], { shiftKey: true });
    fireEvent.click(rows[0], { ctrlKey: true });
    // Position 4999 is not drawn; a Shift-range from the anchor still reaches it.
    expect(container.querySelectorAll(".song-row-selected")).toHaveLength(3);
    fireEvent.contextMenu(rows[1]);
    expect(onBulkContext.mock.calls[0][1].map((s: Song) => s.id)).toEqual(["s1", "s2", "s3"]);
    vi.restoreAllMocks();
  });
});
