import { createRoot } from "solid-js";
import { describe, expect, it } from "vitest";

import { useRowSelection } from "./rowSelection";

type Step = { click: number; ctrl?: boolean; meta?: boolean; shift?: boolean } | { right: number };

const key = (step: { ctrl?: boolean; meta?: boolean; shift?: boolean }) => ({
  ctrlKey: step.ctrl ?? false,
  metaKey: step.meta ?? false,
  shiftKey: step.shift ?? false,
});

function run(steps: Step[]) {
  return createRoot((dispose) => {
    const selection = useRowSelection();
    const log: string[] = [];
    for (const step of steps) {
      if ("click" in step) selection.handleClick(key(step), step.click, () => log.push(`play ${step.click}`));
      else
        selection.handleContext(
          key({}),
          step.right,
          () => log.push(`single ${step.right}`),
          (positions) => log.push(`bulk ${positions.join(",")}`),
        );
    }
    const selected = [...selection.selected()].sort((a, b) => a - b);
    dispose();
    return { selected, log };
  });
}

describe("useRowSelection", () => {
  const cases: { name: string; steps: Step[]; selected: number[]; log: string[] }[] = [
    { name: "Shift first selects from row 0", steps: [{ click: 3, shift: true }], selected: [0, 1, 2, 3], log: [] },
    {
      name: "Ctrl toggles a row",
      steps: [
        { click: 2, ctrl: true },
        { click: 5, ctrl: true },
        { click: 2, ctrl: true },
      ],
      selected: [5],
      log: [],
    },
    { name: "Meta toggles as Ctrl", steps: [{ click: 4, meta: true }], selected: [4], log: [] },
    { name: "Ctrl+Shift acts as Ctrl", steps: [{ click: 4, ctrl: true, shift: true }], selected: [4], log: [] },
    {
      name: "Shift replaces the set from the anchor",
      steps: [
        { click: 6, ctrl: true },
        { click: 9, ctrl: true },
        { click: 7, shift: true },
      ],
      selected: [7, 8, 9],
      log: [],
    },
    {
      name: "Shift upwards from the anchor",
      steps: [
        { click: 8, ctrl: true },
        { click: 5, shift: true },
      ],
      selected: [5, 6, 7, 8],
      log: [],
    },
    {
      name: "a plain click plays and clears",
      steps: [{ click: 1, ctrl: true }, { click: 2, ctrl: true }, { click: 7 }],
      selected: [],
      log: ["play 7"],
    },
    {
      name: "a plain click moves the anchor",
      steps: [{ click: 5 }, { click: 7, shift: true }],
      selected: [5, 6, 7],
      log: ["play 5"],
    },
    {
      name: "right-click inside a selection: bulk, sorted, selection stays",
      steps: [{ click: 9, ctrl: true }, { click: 2, ctrl: true }, { right: 9 }],
      selected: [2, 9],
      log: ["bulk 2,9"],
    },
    {
      name: "right-click outside the selection: single, cleared",
      steps: [{ click: 1, ctrl: true }, { click: 2, ctrl: true }, { right: 5 }],
      selected: [],
      log: ["single 5"],
    },
    {
      name: "right-click with one row selected: single",
      steps: [{ click: 3, ctrl: true }, { right: 3 }],
      selected: [],
      log: ["single 3"],
    },
    {
      name: "a range over rows far apart (undrawn rows)",
      steps: [{ click: 2 }, { click: 20002, shift: true }, { right: 15000 }],
      selected: Array.from({ length: 20001 }, (_, i) => i + 2),
      log: ["play 2", `bulk ${Array.from({ length: 20001 }, (_, i) => i + 2).join(",")}`],
    },
  ];
  it.each(cases)("$name", (c) => {
    const result = run(c.steps);
    expect(result.selected).toEqual(c.selected);
    expect(result.log).toEqual(c.log);
  });
});
