// Row multi-selection with Ctrl/Meta (toggle) and Shift (range from the
// anchor). Positions are those of the list as displayed, so a range covers
// rows that a windowed list has not drawn.

import { createSignal } from "solid-js";
import type { Accessor } from "solid-js";

type PointerLike = { ctrlKey: boolean; metaKey: boolean; shiftKey: boolean };

export type RowSelection = {
  selected: Accessor<ReadonlySet<number>>;
  clear: () => void;
  handleClick: (event: PointerLike, position: number, play: () => void) => void;
  handleContext: (
    event: PointerLike,
    position: number,
    single: () => void,
    bulk: (positions: number[]) => void,
  ) => void;
};

export function useRowSelection(): RowSelection {
  const [selected, setSelected] = createSignal<ReadonlySet<number>>(new Set());
  // Not observed by the rows: a plain variable.
  let anchor = 0;

  const clear = () => setSelected(new Set<number>());

  const handleClick = (event: PointerLike, position: number, play: () => void) => {
    if (event.ctrlKey || event.metaKey) {
      const next = new Set(selected());
      if (next.has(position)) next.delete(position);
      else next.add(position);
      anchor = position;
      setSelected(next);
      return;
    }
    if (event.shiftKey) {
      const next = new Set<number>();
      for (let p = Math.min(anchor, position); p <= Math.max(anchor, position); p++) next.add(p);
      setSelected(next);
      return;
    }
    anchor = position;
    clear();
    play();
  };

  const handleContext = (
    _event: PointerLike,
    position: number,
    single: () => void,
    bulk: (positions: number[]) => void,
  ) => {
    const current = selected();
    if (current.size > 1 && current.has(position)) {
      bulk([...current].sort((a, b) => a - b));
      return;
    }
    anchor = position;
    clear();
    single();
  };

  return { selected, clear, handleClick, handleContext };
}
