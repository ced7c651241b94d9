// Rows of a long list drawn only where they are on screen. Short lists
// render whole. The rows stay in normal flow between two spacers, so they
// keep the classes and layout of an unwindowed list. In a grid a row holds
// `columns` items, and the spacers span the grid's width.

import { createVirtualizer } from "@tanstack/solid-virtual";
import { createEffect, createSignal, For, on, onCleanup, onMount, Show } from "solid-js";
import type { Accessor, JSX } from "solid-js";

import { observeSize } from "../lib/viz/canvas";

// Past this many rows a list is windowed.
export const WINDOW_FROM = 300;

// A spacer keeps its height in a flex column and spans a grid's width.
const SPACER: JSX.CSSProperties = { flex: "none", "grid-column": "1 / -1" };

function scrollParent(element: HTMLElement): HTMLElement {
  for (let node = element.parentElement; node; node = node.parentElement) {
    const overflow = getComputedStyle(node).overflowY;
    if (overflow === "auto" || overflow === "scroll") return node;
  }
  return (document.scrollingElement as HTMLElement | null) ?? document.documentElement;
}

function Windowed<T>(props: {
  items: readonly T[];
  rowHeight: number;
  columns: number;
  row: (item: T, index: Accessor<number>) => JSX.Element;
}): JSX.Element {
  let marker!: HTMLDivElement;
  let tail!: HTMLDivElement;
  const [scroller, setScroller] = createSignal<HTMLElement | null>(null);
  const [margin, setMargin] = createSignal(0);
  // Rows are of one height; the stylesheet decides it, so it is read from
  // two drawn rows (their distance includes any gap) rather than assumed.
  const [pitch, setPitch] = createSignal(props.rowHeight);

  const measureMargin = () => {
    const element = scroller();
    if (!element) return;
    const top = marker.getBoundingClientRect().top - element.getBoundingClientRect().top;
    setMargin(Math.max(0, Math.round(top + element.scrollTop)));
  };

  onMount(() => {
    setScroller(scrollParent(marker));
    measureMargin();
    // What lies above the list (a header, a toolbar) may change height.
    if (typeof ResizeObserver !== "undefined") {
      const observer = new ResizeObserver(measureMargin);
      const element = scroller();
      if (element?.firstElementChild) observer.observe(element.firstElementChild);
      onCleanup(() => observer.disconnect());
    }
  });

  const virtualizer = createVirtualizer({
    get count() {
      return Math.ceil(props.items.length / props.columns);
    },
    getScrollElement: () => scroller(),
    estimateSize: () => pitch(),
    get scrollMargin() {
      return margin();
    },
    overscan: 12,
  });

  const rows = () => virtualizer.getVirtualItems();

  const measurePitch = () => {
    const first = marker.nextElementSibling;
    let second = first;
    for (let c = 0; c < props.columns && second; c++) second = second.nextElementSibling;
    if (!first || !second || second === tail) return;
    const measured = Math.round(second.getBoundingClientRect().top - first.getBoundingClientRect().top);
    if (measured > 0 && measured !== pitch()) {
      setPitch(measured);
      virtualizer.measure();
    }
  };

  // The pitch is measured again whenever the first drawn row changes size
  // (a font that loads late, a new scale); the row watched follows the
  // scrolling.
  let watched: Element | null = null;
  let unwatch = () => {};
  let alive = true;
  const watchFirstRow = () => {
    if (!alive) return;
    const first = marker.nextElementSibling;
    const row = first && first !== tail ? first : null;
    if (row !== watched) {
      unwatch();
      watched = row;
      unwatch = row ? observeSize(row, watchFirstRow) : () => {};
    }
    measurePitch();
  };
  onCleanup(() => {
    alive = false;
    unwatch();
  });
  createEffect(on([() => rows()[0]?.index, () => props.items], () => queueMicrotask(watchFirstRow)));
  const columnsOf = (row: number) => {
    const first = row * props.columns;
    const count = Math.max(0, Math.min(props.columns, props.items.length - first));
    return Array.from({ length: count }, (_, c) => first + c);
  };
  const before = () => (rows().length ? rows()[0].start - margin() : 0);
  const after = () => {
    const list = rows();
    return list.length ? virtualizer.getTotalSize() - (list[list.length - 1].end - margin()) : 0;
  };

  return (
    <>
      <div ref={marker} aria-hidden="true" style={{ ...SPACER, height: `${before()}px` }} />
      <For each={rows()}>
        {(item) => (
          <For each={columnsOf(item.index)}>
            {(at) => (
              <Show when={props.items[at]} keyed>
                {(entry) => props.row(entry, () => at)}
              </Show>
            )}
          </For>
        )}
      </For>
      <div ref={tail} aria-hidden="true" style={{ ...SPACER, height: `${after()}px` }} />
    </>
  );
}

export default function VirtualRows<T>(props: {
  items: readonly T[];
  rowHeight: number;
  row: (item: T, index: Accessor<number>) => JSX.Element;
  // Lists at or below this length render whole (WINDOW_FROM by default).
  windowFrom?: number;
  // Items side by side in one row of a grid (1 by default).
  columns?: number;
}): JSX.Element {
  return (
    <Show
      when={props.items.length > (props.windowFrom ?? WINDOW_FROM)}
      fallback={<For each={props.items}>{(item, index) => props.row(item, index)}</For>}
    >
      <Windowed
        items={props.items}
        rowHeight={props.rowHeight}
        columns={Math.max(1, Math.floor(props.columns ?? 1))}
        row={props.row}
      />
    </Show>
  );
}
