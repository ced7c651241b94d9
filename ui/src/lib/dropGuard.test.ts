import { expect, test } from "vitest";

import { QUEUE_DRAG_TYPE, installDropGuard } from "./dropGuard";

function dragEvent(type: string, types: string[]) {
  const event = new Event(type, { cancelable: true, bubbles: true });
  Object.defineProperty(event, "dataTransfer", { value: { types, dropEffect: "copy" } });
  return event;
}

test("every drag is taken by the page and every drop cancelled, until removed", () => {
  const target = new EventTarget();
  const remove = installDropGuard(target as unknown as Window);
  for (const types of [["Files"], ["text/uri-list", "text/plain"], [QUEUE_DRAG_TYPE]])
    for (const type of ["dragover", "drop"]) {
      const event = dragEvent(type, types);
      target.dispatchEvent(event);
      expect(event.defaultPrevented, `${type} ${types}`).toBe(true);
    }
  remove();
  const later = dragEvent("drop", ["Files"]);
  target.dispatchEvent(later);
  expect(later.defaultPrevented).toBe(false);
});
