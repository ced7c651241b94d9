import { cleanup, render } from "@solidjs/testing-library";
import { afterEach, expect, test, vi } from "vitest";

import VirtualRows from "./VirtualRows";

// Size observers that report only when the test says so.
function installObservers() {
  const observers: { callback: () => void; elements: Set<Element> }[] = [];
  class FakeObserver {
    private entry: { callback: () => void; elements: Set<Element> };
    constructor(callback: () => void) {
      this.entry = { callback, elements: new Set() };
      observers.push(this.entry);
    }
    observe(element: Element) {
      this.entry.elements.add(element);
    }
    unobserve(element: Element) {
      this.entry.elements.delete(element);
    }
    disconnect() {
      this.entry.elements.clear();
    }
  }
  vi.stubGlobal("ResizeObserver", FakeObserver);
  return { report: () => observers.filter((o) => o.elements.size > 0).forEach((o) => o.callback()) };
}

const flush = () => new Promise((resolve) => setTimeout(resolve, 0));

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
});

test("the row pitch is measured again when the drawn rows change size", async () => {
  const sizes = installObservers();
  // Each drawn row stands one pitch below the one before it.
  let pitch = 30;
  vi.spyOn(Element.prototype, "getBoundingClientRect").mockImplementation(function (this: Element) {
    const rows = this.parentElement ? [...this.parentElement.querySelectorAll(":scope > .row")] : [];
    const at = rows.indexOf(this);
    return { top: at < 0 ? 0 : at * pitch } as DOMRect;
  });
  // A window 300 px high.
  vi.spyOn(HTMLElement.prototype, "clientHeight", "get").mockImplementation(function (this: HTMLElement) {
    return this.classList.contains("scroller") ? 300 : 0;
  });
  const items = Array.from({ length: 400 }, (_, i) => `song ${i}`);
  const { container } = render(() => (
    <div class="scroller" style={{ "overflow-y": "auto" }}>
      <div class="list">
        <VirtualRows items={items} rowHeight={30} row={(item) => <div class="row">{item}</div>} />
      </div>
    </div>
  ));
  await flush();
  const list = container.querySelector(".list")!;
  // Below the drawn rows, the spacer holds the rest of the list at the pitch.
  const restAt = () => {
    const drawn = list.querySelectorAll(".row").length;
    return parseFloat((list.lastElementChild as HTMLElement).style.height) / (items.length - drawn);
  };
  expect(restAt()).toBe(30);
  // A font that loads late makes every row taller.
  pitch = 36;
  sizes.report();
  await flush();
  expect(restAt()).toBe(36);
});
