import { cleanup, fireEvent, render } from "@solidjs/testing-library";
import { createSignal } from "solid-js";
import { afterEach, describe, expect, it, vi } from "vitest";

import Toggle from "./Toggle";

afterEach(cleanup);

describe("Toggle", () => {
  it("is a switch with a knob whose state follows checked, and a click reports the negation", () => {
    const [checked, setChecked] = createSignal(false);
    const changed = vi.fn();
    render(() => <Toggle checked={checked()} onChange={changed} />);
    const button = document.querySelector("button")!;
    expect([button.getAttribute("role"), button.className, button.getAttribute("aria-checked")]).toEqual([
      "switch",
      "toggle",
      "false",
    ]);
    expect(button.querySelector("span.toggle-knob")).not.toBeNull();
    fireEvent.click(button);
    expect(changed).toHaveBeenLastCalledWith(true);
    // The switch shows only what it is given.
    expect(button.getAttribute("aria-checked")).toBe("false");
    setChecked(true);
    expect([button.className, button.getAttribute("aria-checked")]).toEqual(["toggle toggle-on", "true"]);
    fireEvent.click(button);
    expect(changed).toHaveBeenLastCalledWith(false);
  });
});
