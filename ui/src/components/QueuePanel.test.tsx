import { cleanup, fireEvent, render, screen } from "@solidjs/testing-library";
import { createSignal } from "solid-js";
import { afterEach, beforeEach, describe, expect, onTestFinished, test, vi } from "vitest";

import { QUEUE_DRAG_TYPE } from "../lib/dropGuard";
import { recordingContext } from "../lib/viz/recording";
import { installHost, installStorage } from "../test-host";
import QueuePanel from "./QueuePanel";
import { testSong } from "../test-song";

const song = (id: string, title: string) => testSong(id, { title, artist: "Artist " + id, duration: 65 });
const a = song("a", "Alpha");
const queue = [a, song("b", "Bravo"), song("c", "Charlie"), a];

beforeEach(() => {
  installHost(() => ({ ok: "" }));
  vi.spyOn(HTMLCanvasElement.prototype, "getContext").mockImplementation(() => recordingContext().ctx as never);
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
});

function panel(stored: Record<string, string> = {}, scene = "bars") {
  const store = installStorage(stored);
  const events: unknown[][] = [];
  const utils = render(() => (
    <QueuePanel
      queue={queue}
      index={3}
      vizScene={scene}
      playing={false}
      onJump={(i) => events.push(["jump", i])}
      onReorder={(f, t) => events.push(["reorder", f, t])}
      onContext={(_, i) => events.push(["context", i])}
      onClose={() => events.push(["close"])}
    />
  ));
  const rows = () => [...utils.container.querySelectorAll(".queue-row")] as HTMLElement[];
  return { ...utils, events, rows, store };
}

function transfer() {
  const data = new Map<string, string>();
  return { data, types: [] as string[], effectAllowed: "", setData: (t: string, v: string) => void data.set(t, v) };
}

describe("queue panel", () => {
  test("rows in order; only the row at the index is current, even with the song twice", () => {
    const { rows, events } = panel();
    expect(rows().map((r) => r.querySelector(".song-title")!.textContent)).toEqual([
      "Alpha",
      "Bravo",
      "Charlie",
      "Alpha",
    ]);
    expect(rows().map((r) => r.classList.contains("song-row-active"))).toEqual([false, false, false, true]);
    expect(rows()[1]).toHaveTextContent("1:05");
    fireEvent.click(rows()[2]);
    fireEvent.contextMenu(rows()[1]);
    fireEvent.click(screen.getByTitle("Hide queue"));
    expect(events).toEqual([["jump", 2], ["context", 1], ["close"]]);
  });

  test("a drag carries only the private type, marks the target, and drops as a reorder", () => {
    const { rows, events } = panel();
    const dt = transfer();
    fireEvent.dragStart(rows()[0], { dataTransfer: dt });
    expect([...dt.data.keys()]).toEqual([QUEUE_DRAG_TYPE]);
    expect(dt.effectAllowed).toBe("move");
    fireEvent.dragOver(rows()[0], { dataTransfer: dt });
    expect(rows()[0]).not.toHaveClass("queue-drop");
    fireEvent.dragOver(rows()[2], { dataTransfer: dt });
    expect(rows()[2]).toHaveClass("queue-drop");
    fireEvent.dragLeave(rows()[2]);
    expect(rows()[2]).not.toHaveClass("queue-drop");
    fireEvent.dragOver(rows()[2], { dataTransfer: dt });
    fireEvent.drop(rows()[2], { dataTransfer: dt });
    expect(events).toEqual([["reorder", 0, 2]]);
    expect(rows().some((r) => r.classList.contains("queue-drop"))).toBe(false);
    // A drop from outside the list (no drag started here) changes nothing.
    fireEvent.drop(rows()[1], { dataTransfer: transfer() });
    fireEvent.dragStart(rows()[1], { dataTransfer: transfer() });
    fireEvent.dragOver(rows()[3], { dataTransfer: transfer() });
    fireEvent.dragEnd(rows()[1]);
    expect(rows().some((r) => r.classList.contains("queue-drop"))).toBe(false);
    expect(events).toHaveLength(1);
  });

  test("sizes come from storage, clamped; dragging the handle stores on release only", () => {
    const { container, store } = panel({ "lumisong.queuewidth": "900", "lumisong.vizheight": "0" });
    const aside = container.querySelector(".queue-panel") as HTMLElement;
    expect(aside.style.width).toBe("600px");
    expect((container.querySelector(".queue-viz") as HTMLElement).style.height).toBe("170px");
    vi.stubGlobal("innerWidth", 1280);
    fireEvent.mouseDown(screen.getByTitle("Drag to resize"));
    fireEvent.mouseMove(window, { clientX: 1180 });
    expect(aside.style.width).toBe("220px");
    fireEvent.mouseMove(window, { clientX: 930 });
    expect(store.get("lumisong.queuewidth")).toBe("900");
    fireEvent.mouseUp(window);
    expect(store.get("lumisong.queuewidth")).toBe("350");
    fireEvent.mouseMove(window, { clientX: 1000 });
    expect(aside.style.width).toBe("350px");
  });

  test("the divider keeps 120 px of the panel above the scene", () => {
    const { container, store } = panel();
    const aside = container.querySelector(".queue-panel") as HTMLElement;
    vi.spyOn(aside, "getBoundingClientRect").mockReturnValue({ height: 300, bottom: 700 } as DOMRect);
    fireEvent.mouseDown(screen.getByTitle("Drag to resize visualizer"));
    fireEvent.mouseMove(window, { clientY: 100 });
    fireEvent.mouseUp(window);
    expect((container.querySelector(".queue-viz") as HTMLElement).style.height).toBe("180px");
    expect(store.get("lumisong.vizheight")).toBe("180");
  });

  test.each([
    ["bars", 1],
    ["wave", 1],
    ["bogus", 0],
  ])("scene %s shows %d canvas", (scene, count) => {
    const { container } = panel({}, scene);
    expect(container.querySelectorAll(".queue-viz canvas.queue-viz-canvas")).toHaveLength(count);
  });
});

describe("queue panel with a whole library queued", () => {
  const library = Array.from({ length: 100000 }, (_, n) => song(`s${n}`, `T ${n}`));
  const indexOf = (row: Element) => Number(row.querySelector(".song-title")!.textContent!.slice(2));

  // jsdom has no layout: the list scrolls by hand, 600 pixels high.
  function longPanel(start: number) {
    installStorage();
    vi.spyOn(HTMLElement.prototype, "clientHeight", "get").mockReturnValue(600);
    vi.spyOn(HTMLElement.prototype, "clientWidth", "get").mockReturnValue(300);
    const style = document.createElement("style");
    style.textContent = ".queue-list { overflow-y: auto; }";
    document.head.append(style);
    const [index, setIndex] = createSignal(start);
    let indexReads = 0;
    const events: unknown[][] = [];
    const inputs = {
      queue: library,
      vizScene: "none",
      get index() {
        indexReads++;
        return index();
      },
      onJump: (i: number) => events.push(["jump", i]),
      onReorder: (f: number, t: number) => events.push(["reorder", f, t]),
      onContext: () => {},
      onClose: () => {},
    };
    const utils = render(() => <QueuePanel {...inputs} />);
    const list = utils.container.querySelector(".queue-list") as HTMLElement;
    let top = 0;
    Object.defineProperty(list, "scrollTop", {
      configurable: true,
      get: () => top,
      set: (v: number) => void (top = v),
    });
    const scrollTo = (px: number) => {
      list.scrollTop = px;
      fireEvent.scroll(list);
    };
    const rows = () => [...list.querySelectorAll(".queue-row")] as HTMLElement[];
    onTestFinished(() => style.remove());
    return { ...utils, rows, events, scrollTo, setIndex, reads: () => indexReads };
  }

  test("draws only a window of rows, and scrolling draws the rows there", async () => {
    const { rows, scrollTo } = longPanel(3);
    expect(rows().length).toBeGreaterThan(5);
    expect(rows().length).toBeLessThan(100);
    expect(rows().map(indexOf).slice(0, 3)).toEqual([0, 1, 2]);
    expect(rows().find((r) => r.classList.contains("song-row-active"))!.textContent).toContain("T 3");
    scrollTo(50 * 50000);
    await vi.waitFor(() => expect(rows().map(indexOf)).toContain(50000));
    expect(rows().length).toBeLessThan(100);
    const shown = rows().map(indexOf);
    expect(shown).toEqual(shown.map((_, k) => shown[0] + k));
    expect(rows().some((r) => r.classList.contains("song-row-active"))).toBe(false);
  });

  test("a row dragged out of the window drops on a far row as that reorder", async () => {
    const { rows, events, scrollTo } = longPanel(0);
    const dt = transfer();
    const source = rows()[2];
    fireEvent.dragStart(source, { dataTransfer: dt });
    scrollTo(50 * 70000);
    await vi.waitFor(() => expect(rows().map(indexOf)).toContain(70000));
    expect(source.isConnected).toBe(false);
    const target = rows().find((r) => indexOf(r) === 70000)!;
    fireEvent.dragOver(target, { dataTransfer: dt });
    expect(target).toHaveClass("queue-drop");
    fireEvent.drop(target, { dataTransfer: dt });
    fireEvent.dragEnd(source);
    expect(events).toEqual([["reorder", 2, 70000]]);
    expect(rows().some((r) => r.classList.contains("queue-drop"))).toBe(false);
  });

  test("moving the current mark touches only the two rows concerned", async () => {
    const { rows, setIndex, reads } = longPanel(3);
    const before = rows();
    const changed = new Set<Node>();
    const observer = new MutationObserver((records) => records.forEach((r) => changed.add(r.target)));
    observer.observe(before[0].parentElement!, { attributes: true, childList: true, subtree: true });
    const readsBefore = reads();
    setIndex(4);
    await Promise.resolve();
    observer.disconnect();
    expect([...changed]).toEqual(expect.arrayContaining([before[3], before[4]]));
    expect(changed.size).toBe(2);
    expect(rows()).toEqual(before);
    expect(before[4]).toHaveClass("song-row-active");
    // The index is read once for the change, not once for every drawn row.
    expect(reads() - readsBefore).toBeLessThanOrEqual(2);
  });
});
