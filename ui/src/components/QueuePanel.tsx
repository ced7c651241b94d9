import { createSelector, createSignal, onCleanup } from "solid-js";

import type { Song } from "../api/types";
import { QUEUE_DRAG_TYPE } from "../lib/dropGuard";
import { formatTime } from "../lib/format";
import {
  QUEUE_WIDTH,
  QUEUE_WIDTH_KEY,
  VIZ_HEIGHT,
  VIZ_HEIGHT_KEY,
  readSize,
  vizHeightFromPointer,
  widthFromPointer,
} from "../lib/panelSizes";
import { get, set } from "../lib/storage";
import SceneView from "./SceneView";
import Thumb from "./Thumb";
import VirtualRows from "./VirtualRows";

// A row's pitch before the first drawn rows are measured.
const QUEUE_ROW_HEIGHT = 50;

// The play queue with the current entry marked, reordered by drag and drop
// (a long queue draws only the rows on screen), and under it the current visualiser scene. Its width and the scene's
// height are the user's, kept in storage.
export default function QueuePanel(props: {
  queue: Song[];
  index: number;
  vizScene: string;
  artUrl?: string | null;
  playing?: boolean;
  // Under a full-screen overlay: the scene neither reads nor draws.
  covered?: boolean;
  onJump: (index: number) => void;
  onReorder: (from: number, to: number) => void;
  onContext: (event: MouseEvent, index: number) => void;
  onClose: () => void;
}) {
  const [dragFrom, setDragFrom] = createSignal<number | null>(null);
  const [dropTarget, setDropTarget] = createSignal<number | null>(null);
  // A move of the index or of the drop target touches the two rows it
  // concerns, not every drawn row.
  const isCurrent = createSelector(() => props.index);
  const isDropTarget = createSelector(dropTarget);
  const [width, setWidth] = createSignal(readSize(get(QUEUE_WIDTH_KEY), QUEUE_WIDTH));
  const [vizHeight, setVizHeight] = createSignal(readSize(get(VIZ_HEIGHT_KEY), VIZ_HEIGHT));
  let panel!: HTMLElement;

  // One drag of the handle or the divider: window listeners until release.
  let release: (() => void) | null = null;
  onCleanup(() => release?.());
  // `resize` applies one pointer move and names the key and size to store on
  // release; a release without a move stores nothing.
  function dragWindow(event: MouseEvent, resize: (e: MouseEvent) => [string, number]) {
    event.preventDefault();
    release?.();
    let last: [string, number] | null = null;
    const move = (e: MouseEvent) => {
      last = resize(e);
    };
    const up = () => {
      release?.();
      if (last) set(last[0], String(last[1]));
    };
    window.addEventListener("mousemove", move);
    window.addEventListener("mouseup", up);
    release = () => {
      window.removeEventListener("mousemove", move);
      window.removeEventListener("mouseup", up);
      release = null;
    };
  }

  const clearDrag = () => {
    setDragFrom(null);
    setDropTarget(null);
  };

  return (
    <aside class="queue-panel" ref={panel} style={{ width: `${width()}px` }}>
      <div
        class="queue-resize"
        title="Drag to resize"
        onMouseDown={(event) =>
          dragWindow(event, (e) => {
            const next = widthFromPointer(window.innerWidth, e.clientX);
            setWidth(next);
            return [QUEUE_WIDTH_KEY, next];
          })
        }
      />
      <div class="queue-head">
        <span class="queue-title">Queue</span>
        <button class="btn-ghost" title="Hide queue" onClick={() => props.onClose()}>
          ✕
        </button>
      </div>
      <div class="queue-list">
        <VirtualRows
          items={props.queue}
          rowHeight={QUEUE_ROW_HEIGHT}
          row={(song, i) => (
            <button
              class={
                "queue-row" +
                (isCurrent(i()) ? " song-row-active" : "") +
                (isDropTarget(i()) && dragFrom() !== i() ? " queue-drop" : "")
              }
              draggable="true"
              onClick={() => props.onJump(i())}
              onContextMenu={(event) => props.onContext(event, i())}
              onDragStart={(event) => {
                setDragFrom(i());
                if (event.dataTransfer) {
                  event.dataTransfer.effectAllowed = "move";
                  event.dataTransfer.setData(QUEUE_DRAG_TYPE, String(i()));
                }
              }}
              onDragOver={(event) => {
                event.preventDefault();
                setDropTarget(i());
              }}
              onDragLeave={() => {
                if (dropTarget() === i()) setDropTarget(null);
              }}
              onDrop={(event) => {
                event.preventDefault();
                const from = dragFrom();
                if (from !== null) props.onReorder(from, i());
                clearDrag();
              }}
              onDragEnd={clearDrag}
            >
              <Thumb id={song.coverArt} size={64} />
              <span class="queue-meta">
                <span class="song-title">{song.title}</span>
                <span class="song-sub muted">{song.artist ?? ""}</span>
              </span>
              <span class="time muted">{formatTime(song.duration)}</span>
            </button>
          )}
        />
      </div>
      <div
        class="queue-viz-divider"
        title="Drag to resize visualizer"
        onMouseDown={(event) =>
          dragWindow(event, (e) => {
            const box = panel.getBoundingClientRect();
            const next = vizHeightFromPointer(box.height, box.bottom, e.clientY);
            setVizHeight(next);
            return [VIZ_HEIGHT_KEY, next];
          })
        }
      />
      <div class="queue-viz" style={{ height: `${vizHeight()}px` }}>
        <SceneView
          scene={props.vizScene}
          class="queue-viz-canvas"
          artUrl={props.artUrl}
          playing={props.playing}
          covered={props.covered}
        />
      </div>
    </aside>
  );
}
