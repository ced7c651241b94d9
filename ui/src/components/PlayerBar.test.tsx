import { cleanup, fireEvent, render, screen } from "@solidjs/testing-library";
import { createSignal } from "solid-js";
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";

import type { RepeatMode, Song } from "../api/types";
import { recordingContext } from "../lib/viz/recording";
import { installHost } from "../test-host";
import PlayerBar from "./PlayerBar";

const song: Song = {
  id: "s1",
  title: "First Light",
  artist: "Aurora Lane",
  album: "Northern Lights",
  albumId: "al-1",
  duration: 200,
  track: 1,
  coverArt: "c1",
  bitRate: 1000,
  suffix: "flac",
  samplingRate: 44100,
  bitDepth: 16,
  playCount: 3,
  created: null,
};

beforeEach(() => {
  installHost(() => ({ ok: "" }));
  vi.spyOn(HTMLCanvasElement.prototype, "getContext").mockImplementation(() => recordingContext().ctx as never);
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

function bar(over: Partial<Parameters<typeof PlayerBar>[0]> = {}) {
  const events: [string, ...unknown[]][] = [];
  const record =
    (name: string) =>
    (...args: unknown[]) =>
      void events.push([name, ...args]);
  const [repeat, setRepeat] = createSignal<RepeatMode>("off");
  const utils = render(() => (
    <PlayerBar
      song={song}
      paused={true}
      volume={0.5}
      loading={false}
      positionSecs={50}
      hasPrev={true}
      hasNext={true}
      barViz={false}
      queueOpen={false}
      starred={false}
      playhead="slim"
      repeat={repeat()}
      onPrev={record("prev")}
      onTogglePause={record("toggle")}
      onNext={record("next")}
      onCycleRepeat={record("repeat")}
      onSeek={record("seek")}
      onVolume={record("volume")}
      onToggleStar={record("star")}
      onToggleQueue={record("queue")}
      onOpenLyrics={record("lyrics")}
      onOpenVisualizer={record("viz")}
      onContext={record("context")}
      {...over}
    />
  ));
  return { ...utils, events, setRepeat };
}

describe("player bar", () => {
  test("without a song: nothing playing, play and lyrics disabled, the rest usable", () => {
    const { events, container } = bar({ song: null, hasPrev: false, hasNext: false });
    expect(screen.getByText("Nothing playing")).toBeInTheDocument();
    expect(screen.getByTitle("Play")).toBeDisabled();
    expect(screen.getByTitle("Lyrics")).toBeDisabled();
    for (const title of ["Full-screen visualizer", "Queue", "Repeat: off"])
      expect(screen.getByTitle(title)).toBeEnabled();
    expect([...container.querySelectorAll(".time")].map((t) => t.textContent)).toEqual(["0:50", "0:00"]);
    fireEvent.contextMenu(container.querySelector(".player-track")!);
    fireEvent.mouseDown(container.querySelector(".plain-seek")!, { clientX: 10 });
    expect(events).toEqual([]);
    expect(container.querySelector(".wave-seek-enabled")).toBeNull();
  });

  test("with a song: title, artist, quality line, heart, times and the loading spinner", () => {
    const { container, events } = bar({ loading: true, starred: true });
    expect(screen.getByText("First Light")).toBeInTheDocument();
    expect(screen.getByText("Aurora Lane")).toBeInTheDocument();
    expect(screen.getByText("FLAC · 1000 kbps · 44.1 kHz · 3 plays")).toBeInTheDocument();
    expect(screen.getByTitle("Loading track")).toHaveClass("spinner");
    const heart = screen.getByTitle("Unfavorite");
    expect(heart).toHaveTextContent("♥");
    expect(heart).toHaveClass("heart-on");
    fireEvent.click(heart);
    fireEvent.contextMenu(container.querySelector(".player-title")!);
    expect(events.map((e) => e[0])).toEqual(["star", "context"]);
    expect([...container.querySelectorAll(".time")].map((t) => t.textContent)).toEqual(["0:50", "3:20"]);
  });

  test("a sound that can't be heard is said under the seek bar beside the format line", () => {
    const [unheard, setUnheard] = createSignal<string | null>("Can't be heard: no sound server");
    const { container } = bar({
      get unheard() {
        return unheard();
      },
    });
    const note = () => container.querySelector(".player-seek .seek-note");
    expect([note()?.textContent, note()?.getAttribute("title")]).toEqual([
      "Can't be heard: no sound server",
      "Can't be heard: no sound server",
    ]);
    expect(screen.getByText("FLAC · 1000 kbps · 44.1 kHz · 3 plays")).toBeInTheDocument();
    setUnheard(null);
    expect(note()).toBeNull();
  });

  test("the client's own words for why are in the note's tooltip only", () => {
    const { container } = bar({
      unheard: "Can't reach the server — trying again · the connection was lost",
      unheardDetail: "error sending request for url (http://s/rest/stream?id=s1)",
    });
    const note = container.querySelector(".player-seek .seek-note");
    expect([note?.textContent, note?.getAttribute("title")]).toEqual([
      "Can't reach the server — trying again · the connection was lost",
      "error sending request for url (http://s/rest/stream?id=s1)",
    ]);
  });

  test.each([
    { name: "paused", paused: true, busy: false, title: "Play", sign: "▶", ring: false },
    { name: "playing", paused: false, busy: false, title: "Pause", sign: "❚❚", ring: false },
    {
      name: "a chosen song on its way",
      paused: false,
      busy: true,
      title: "Loading — press to pause",
      sign: "",
      ring: true,
    },
  ])("the play button while $name", (c) => {
    const { events } = bar({ paused: c.paused, busy: c.busy });
    const button = screen.getByTitle(c.title);
    expect([button.textContent, button.getAttribute("aria-busy"), !!button.querySelector(".spinner")]).toEqual([
      c.sign,
      c.busy ? "true" : null,
      c.ring,
    ]);
    fireEvent.click(button);
    expect(events).toEqual([["toggle"]]);
  });

  test("play and pause, skips, and repeat's tooltip, highlight and its small 1", () => {
    const { events, setRepeat, container } = bar({ paused: false, hasPrev: false });
    expect(screen.getByTitle("Pause")).toHaveTextContent("❚❚");
    expect(screen.getByTitle("Previous")).toBeDisabled();
    fireEvent.click(screen.getByTitle("Pause"));
    fireEvent.click(screen.getByTitle("Next"));
    for (const [mode, one] of [
      ["off", false],
      ["all", false],
      ["one", true],
    ] as const) {
      setRepeat(mode);
      const button = screen.getByTitle(`Repeat: ${mode}`);
      expect(button.classList.contains("repeat-on")).toBe(mode !== "off");
      expect(!!button.querySelector("text")).toBe(one);
      fireEvent.click(button);
    }
    expect(events.map((e) => e[0])).toEqual(["toggle", "next", "repeat", "repeat", "repeat"]);
    expect(container.querySelector(".wave-seek")).toBeNull();
  });

  test("the volume slider sends numbers; the wheel steps by 0.05 and does not scroll", () => {
    const { events } = bar({ volume: 0.5 });
    const slider = screen.getByTitle("Volume (scroll to adjust)") as HTMLInputElement;
    expect(slider.value).toBe("0.5");
    slider.value = "0.37";
    fireEvent.input(slider);
    const up = new WheelEvent("wheel", { deltaY: -3, cancelable: true, bubbles: true });
    slider.dispatchEvent(up);
    slider.dispatchEvent(new WheelEvent("wheel", { deltaY: 0, bubbles: true }));
    expect(up.defaultPrevented).toBe(true);
    expect(events).toEqual([
      ["volume", 0.37],
      ["volume", 0.55],
      ["volume", 0.45],
    ]);
  });

  test("the plain bar seeks on a press, as seconds of the song", () => {
    const { container, events } = bar();
    const plain = container.querySelector(".plain-seek") as HTMLElement;
    vi.spyOn(plain, "getBoundingClientRect").mockReturnValue({ left: 100, width: 400 } as DOMRect);
    expect(plain).toHaveClass("wave-seek-enabled");
    expect((container.querySelector(".plain-seek-fill") as HTMLElement).style.transform).toBe("translateX(-75%)");
    fireEvent.mouseDown(plain, { clientX: 200 });
    expect(events).toEqual([["seek", 50]]);
  });

  test("a status writes to the plain bar only what changes on screen: the fill by whole pixels, the time by its text", async () => {
    vi.spyOn(HTMLElement.prototype, "clientWidth", "get").mockReturnValue(600);
    const [position, setPosition] = createSignal(50);
    const { container } = bar({
      get positionSecs() {
        return position();
      },
    });
    const fill = container.querySelector(".plain-seek-fill") as HTMLElement;
    const seek = container.querySelector(".player-seek")!;
    const writes: string[] = [];
    const observer = new MutationObserver((records) => {
      for (const r of records) writes.push(r.type === "attributes" ? "fill" : "time");
    });
    observer.observe(seek, { subtree: true, attributes: true, characterData: true, childList: true });
    const after = async (seconds: number) => {
      setPosition(seconds);
      await Promise.resolve();
      const seen = [
        ...new Set([...writes, ...observer.takeRecords().map((r) => (r.type === "attributes" ? "fill" : "time"))]),
      ].sort();
      writes.length = 0;
      return seen;
    };
    // 200 s over 600 px: 3 px a second.
    expect(fill.style.transform).toBe("translateX(-450px)");
    expect(await after(50.1)).toEqual([]);
    expect(await after(50.1)).toEqual([]);
    expect(await after(50.7)).toEqual(["fill"]);
    expect(fill.style.transform).toBe("translateX(-448px)");
    expect(await after(51.0)).toEqual(["fill", "time"]);
    expect(seek.querySelector(".time")!.textContent).toBe("0:51");
    observer.disconnect();
  });

  test("with the waveform on, a canvas takes the seek area", () => {
    const { container } = bar({ barViz: true, loading: true });
    const canvas = container.querySelector("canvas.wave-seek")!;
    expect(canvas).not.toHaveClass("wave-seek-enabled");
  });
});
