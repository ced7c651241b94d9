import { cleanup, fireEvent, render } from "@solidjs/testing-library";
import { afterEach, beforeEach, describe, expect, it } from "vitest";

import { EQ_KEY } from "../store/settings";
import { installDomHost } from "../test-dom-host";
import EqualizerPanel, { gainText, sanitizeEq } from "./EqualizerPanel";

afterEach(cleanup);

const ZEROS = Array(10).fill(0);

beforeEach(() => localStorage.clear());

const sliders = () => [...document.querySelectorAll("input.eq-slider")] as HTMLInputElement[];
const texts = () => [...document.querySelectorAll(".eq-db")].map((node) => node.textContent);

describe("EqualizerPanel", () => {
  it.each([
    [0, "0"],
    [12, "+12"],
    [-12, "-12"],
    [3, "+3"],
    [-0.2, "0"],
  ])("writes gain %d as %s", (gain, text) => expect(gainText(gain)).toBe(text));

  it.each<[string, unknown, { enabled: boolean; gains: number[] }]>([
    [
      "texts, NaN and infinities as 0 and clamped",
      { enabled: true, gains: ["3", null, 99, -99, 1.5, {}, 0, 0, 0, 0] },
      {
        enabled: true,
        gains: [0, 0, 12, -12, 1.5, 0, 0, 0, 0, 0],
      },
    ],
    ["nine gains as ten zeros", { enabled: true, gains: Array(9).fill(1) }, { enabled: true, gains: ZEROS }],
  ])("reads a stored state with %s", (_, stored, state) => expect(sanitizeEq(stored as never)).toEqual(state));

  it("shows ten bands in order with their gains, sliders from -12 to 12 and labels", () => {
    installDomHost();
    localStorage.setItem(EQ_KEY, JSON.stringify({ enabled: true, gains: [12, -12, 0, 3, -5, 0, 0, 0, 0, 1] }));
    render(() => <EqualizerPanel />);
    expect([...document.querySelectorAll(".eq-freq")].map((node) => node.textContent)).toEqual([
      "31",
      "62",
      "125",
      "250",
      "500",
      "1k",
      "2k",
      "4k",
      "8k",
      "16k",
    ]);
    expect(texts()).toEqual(["+12", "-12", "0", "+3", "-5", "0", "0", "0", "0", "+1"]);
    expect(sliders().map((s) => [s.min, s.max, s.step, s.value, s.disabled])[0]).toEqual([
      "-12",
      "12",
      "1",
      "12",
      false,
    ]);
    expect(document.querySelector(".eq-bands")!.classList.contains("eq-disabled")).toBe(false);
  });

  it("sends every slider step as numbers, stored before eq_set, and keeps the store when eq_set fails", () => {
    const stored: string[] = [];
    const calls = installDomHost((call) => {
      stored.push(localStorage.getItem(EQ_KEY)!);
      return call.cmd === "eq_set" ? { error: "engine busy" } : { ok: null };
    });
    localStorage.setItem(EQ_KEY, JSON.stringify({ enabled: true, gains: ZEROS }));
    render(() => <EqualizerPanel />);
    fireEvent.input(sliders()[5], { target: { value: "4" } });
    fireEvent.input(sliders()[5], { target: { value: "5" } });
    const expected = (g: number) => ({ enabled: true, gains: [0, 0, 0, 0, 0, g, 0, 0, 0, 0] });
    expect(calls).toEqual([
      { cmd: "eq_set", args: { gains: expected(4).gains, enabled: true } },
      { cmd: "eq_set", args: { gains: expected(5).gains, enabled: true } },
    ]);
    expect(stored.map((text) => JSON.parse(text))).toEqual([expected(4), expected(5)]);
    expect(JSON.parse(localStorage.getItem(EQ_KEY)!)).toEqual(expected(5));
    expect(texts()[5]).toBe("+5");
  });

  it("while off dims the bands and disables the sliders; Reset keeps it off and zeroes the gains", () => {
    const calls = installDomHost();
    localStorage.setItem(EQ_KEY, JSON.stringify({ enabled: false, gains: [1, 2, 3, 4, 5, 6, 7, 8, 9, 10] }));
    render(() => <EqualizerPanel />);
    expect(document.querySelector(".eq-bands")!.classList.contains("eq-disabled")).toBe(true);
    expect(sliders().every((s) => s.disabled)).toBe(true);
    const toggle = document.querySelector('[role="switch"]')!;
    expect(toggle.getAttribute("aria-checked")).toBe("false");
    fireEvent.click([...document.querySelectorAll("button")].find((b) => b.textContent === "Reset")!);
    expect(calls).toEqual([{ cmd: "eq_set", args: { gains: ZEROS, enabled: false } }]);
    expect(JSON.parse(localStorage.getItem(EQ_KEY)!)).toEqual({ enabled: false, gains: ZEROS });
    expect(texts()).toEqual(ZEROS.map(() => "0"));
    fireEvent.click(toggle);
    expect(calls.at(-1)).toEqual({ cmd: "eq_set", args: { gains: ZEROS, enabled: true } });
    expect([toggle.getAttribute("aria-checked"), toggle.classList.contains("toggle-on")]).toEqual(["true", true]);
    expect(sliders().some((s) => s.disabled)).toBe(false);
  });
});
