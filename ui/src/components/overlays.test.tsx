import { cleanup, fireEvent, render, screen } from "@solidjs/testing-library";
import { createSignal } from "solid-js";
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";

import type { StructuredLyrics } from "../api/types";
import { recordingContext } from "../lib/viz/recording";
import { installHost } from "../test-host";
import LyricsOverlay from "./LyricsOverlay";
import VisualizerOverlay from "./VisualizerOverlay";
import { testSong } from "../test-song";

const song = (id: string, title: string) => testSong(id, { title, artist: "Aurora Lane", duration: 100 });
const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

beforeEach(() => {
  installHost(() => ({ ok: "" }));
  vi.spyOn(HTMLCanvasElement.prototype, "getContext").mockImplementation(() => recordingContext().ctx as never);
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

describe("visualiser overlay", () => {
  test("tabs mark the scene and choose; the strip swallows clicks, the rest closes", () => {
    const events: unknown[] = [];
    const [scene, setScene] = createSignal("bogus");
    const { container } = render(() => (
      <VisualizerOverlay scene={scene()} onScene={(s) => events.push(s)} onClose={() => events.push("close")} />
    ));
    expect(container.querySelectorAll(".tabbtn-on, canvas")).toHaveLength(0);
    setScene("radial");
    expect(screen.getByText("Radial")).toHaveClass("tabbtn-on");
    expect(container.querySelector("canvas.viz-full")).not.toBeNull();
    fireEvent.click(screen.getByText("Wave"));
    fireEvent.click(container.querySelector(".viz-scenes")!);
    fireEvent.click(screen.getByText("click anywhere to close"));
    expect(events).toEqual(["wave", "close"]);
  });
});

describe("lyrics overlay", () => {
  const synced: StructuredLyrics = {
    synced: true,
    line: [
      { start: 0, value: "<b>one</b>" },
      { start: 1000, value: "" },
      { start: 2000, value: "three" },
    ],
  };

  test("marks the sung line and the passed ones; lines stay text; clicks on lines do not close", async () => {
    const closed: unknown[] = [];
    const [position, setPosition] = createSignal(1.5);
    const { container } = render(() => (
      <LyricsOverlay
        song={song("s1", "First Light")}
        positionSecs={position()}
        onClose={() => closed.push(1)}
        lyrics={() => Promise.resolve([{ synced: false, line: [{ value: "plain" }] }, synced])}
      />
    ));
    expect(screen.getByText("Loading lyrics…")).toBeInTheDocument();
    await settle();
    const lines = () => [...container.querySelectorAll(".lyric-line")].map((l) => [l.textContent, l.className]);
    expect(lines()).toEqual([
      ["<b>one</b>", "lyric-line lyric-passed"],
      ["♪", "lyric-line lyric-active"],
      ["three", "lyric-line"],
    ]);
    expect(container.querySelector("b")).toBeNull();
    setPosition(2);
    expect(lines()[2][1]).toBe("lyric-line lyric-active");
    fireEvent.click(screen.getByText("three"));
    expect(closed).toEqual([]);
    fireEvent.click(screen.getByText("First Light"));
    expect(closed).toEqual([1]);
  });

  test("a late answer for an earlier song is dropped; the new song's answer shows", async () => {
    const answers = new Map<string, (v: unknown) => void>();
    const [current, setCurrent] = createSignal(song("a", "Song A"));
    render(() => (
      <LyricsOverlay
        song={current()}
        positionSecs={0}
        onClose={() => {}}
        lyrics={(s) => new Promise((resolve) => answers.set(s.id, resolve))}
      />
    ));
    setCurrent(song("b", "Song B"));
    expect(screen.getByText("Song B")).toBeInTheDocument();
    answers.get("b")!([{ synced: false, line: [{ value: "b words" }] }]);
    await settle();
    answers.get("a")!([{ synced: false, line: [{ value: "a words" }] }]);
    await settle();
    expect(screen.getByText("b words")).toBeInTheDocument();
    expect(screen.queryByText("a words")).toBeNull();
  });

  test("a failed fetch shows that there are no lyrics", async () => {
    render(() => (
      <LyricsOverlay song={song("a", "A")} positionSecs={0} onClose={() => {}} lyrics={() => Promise.reject("x")} />
    ));
    await settle();
    expect(screen.getByText("No lyrics available for this track.")).toHaveClass("lyrics-none");
  });
});
