import { cleanup, fireEvent, render } from "@solidjs/testing-library";
import { afterEach, describe, expect, it, vi } from "vitest";

import { installDragRegions } from "../api/platform";
import { flush, installDomHost } from "../test-dom-host";
import TitleBar from "./TitleBar";

afterEach(cleanup);

afterEach(() => vi.restoreAllMocks());

// An element's name and attributes, as written in the markup.
const shape = (element: Element) =>
  [element.tagName.toLowerCase(), ...[...element.attributes].map((a) => `${a.name}="${a.value}"`)].join(" ");

const windowCalls = (calls: { cmd: string }[]) =>
  calls.map((call) => call.cmd).filter((cmd) => cmd.startsWith("plugin:window|"));

describe("TitleBar", () => {
  it("holds the mark and name, the drag spacer and the three window buttons", () => {
    installDomHost();
    render(() => <TitleBar onApplyUpdate={() => {}} />);
    const bar = document.querySelector("header.titlebar")!;
    expect(bar.classList.contains("titlebar-mac")).toBe(false);
    expect([...bar.children].map((child) => child.className)).toEqual([
      "titlebar-left",
      "titlebar-drag",
      "titlebar-controls",
    ]);
    const left = bar.querySelector(".titlebar-left")!;
    expect(left.querySelector(".logo-mark")!.getAttribute("aria-hidden")).toBe("true");
    expect(left.querySelector(".logo-text")!.textContent).toBe("Lumisong");
    expect(left.querySelector(".logo-text .accent-text")!.textContent).toBe("song");
    expect(left.querySelector(".update-ready")).toBeNull();
    for (const region of [bar, left, bar.querySelector(".titlebar-drag")!])
      expect(region.hasAttribute("data-drag-region")).toBe(true);
    const buttons = [...bar.querySelectorAll(".titlebar-controls button")].map((button) => {
      const svg = button.querySelector("svg")!;
      return [
        button.className,
        button.getAttribute("title"),
        svg.getAttribute("width"),
        svg.getAttribute("viewBox"),
        svg.getAttribute("stroke"),
        svg.getAttribute("stroke-width"),
        shape(svg.firstElementChild!),
      ];
    });
    expect(buttons).toEqual([
      ["win-btn", "Minimize", "10", "0 0 10 10", "currentColor", "1.2", 'line x1="0" y1="5" x2="10" y2="5"'],
      [
        "win-btn",
        "Maximize",
        "10",
        "0 0 10 10",
        "currentColor",
        "1.2",
        'rect x="0.6" y="0.6" width="8.8" height="8.8"',
      ],
      ["win-btn win-close", "Close", "10", "0 0 10 10", "currentColor", "1.2", 'path d="M0 0l10 10M10 0L0 10"'],
    ]);
  });

  it("runs the window operations of the three buttons and ignores their failures", async () => {
    const calls = installDomHost(() => ({ error: "no window" }));
    render(() => <TitleBar onApplyUpdate={() => {}} />);
    for (const title of ["Minimize", "Maximize", "Close"])
      fireEvent.click(document.querySelector(`[title="${title}"]`)!);
    await flush();
    expect(windowCalls(calls)).toEqual([
      "plugin:window|minimize",
      "plugin:window|toggle_maximize",
      "plugin:window|close",
    ]);
  });

  it("drags from presses directly on its regions, never on a child, and maximises on a double press", async () => {
    const calls = installDomHost();
    installDragRegions(document);
    render(() => <TitleBar updateReady="1.2.3" onApplyUpdate={() => {}} />);
    const press = (selector: string, detail = 1, button = 0) =>
      fireEvent.mouseDown(document.querySelector(selector)!, { button, detail });
    press(".logo-mark");
    press(".logo-text");
    press(".logo-text .accent-text");
    press(".update-ready");
    press(".win-btn");
    press(".titlebar-drag", 1, 2);
    await flush();
    expect(windowCalls(calls)).toEqual([]);
    press(".titlebar-drag");
    press(".titlebar-left");
    press(".titlebar");
    press(".titlebar-drag", 2);
    await flush();
    expect(windowCalls(calls)).toEqual([
      "plugin:window|start_dragging",
      "plugin:window|start_dragging",
      "plugin:window|start_dragging",
      "plugin:window|toggle_maximize",
    ]);
  });

  it("offers a ready update with its version in the tooltip", () => {
    installDomHost();
    const apply = vi.fn();
    render(() => <TitleBar updateReady="1.2.3" onApplyUpdate={apply} />);
    const button = document.querySelector(".titlebar-left > button")!;
    expect(button.className).toBe("btn-ghost update-ready");
    expect(button.getAttribute("title")).toBe("Update v1.2.3 ready — click to restart and install");
    const svg = button.querySelector("svg")!;
    expect([
      svg.getAttribute("width"),
      svg.getAttribute("viewBox"),
      svg.getAttribute("stroke-width"),
      svg.getAttribute("fill"),
    ]).toEqual(["16", "0 0 24 24", "2.2", "none"]);
    expect(shape(svg.querySelector("circle")!)).toBe('circle cx="12" cy="12" r="10"');
    expect(svg.querySelector("path")!.getAttribute("d")).toBe("M12 7v7m0 0l-3.5-3.5M12 14l3.5-3.5");
    fireEvent.click(button);
    expect(apply).toHaveBeenCalledTimes(1);
  });

  it("on macOS leaves room for the system's buttons and draws none of its own", () => {
    installDomHost();
    vi.spyOn(navigator, "userAgent", "get").mockReturnValue(
      "Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0) AppleWebKit/605.1.15",
    );
    render(() => <TitleBar onApplyUpdate={() => {}} />);
    expect(document.querySelector(".titlebar")!.classList.contains("titlebar-mac")).toBe(true);
    expect(document.querySelector(".titlebar-controls")).toBeNull();
    expect(document.querySelector(".win-btn")).toBeNull();
  });
});
