import { describe, expect, test } from "vitest";

import { recordingContext, shapes } from "./recording";
import { drawWaveform, mouthAngle, tracePart } from "./waveform";

const ACCENT = "#12ab34";

function draw(over: Partial<Parameters<typeof drawWaveform>[1]> = {}) {
  const rec = recordingContext();
  drawWaveform(rec.ctx, {
    W: 100,
    H: 40,
    samples: [],
    progress: 0.5,
    accent: ACCENT,
    playhead: "none",
    now: 0,
    ...over,
  });
  return rec;
}

describe("waveform path", () => {
  test("takes one sample per column at floor(column × step), scaled by 0.85", () => {
    const { ctx, ops } = recordingContext();
    tracePart(ctx, [1, 9, -1, 9, 0.5, 9, 0, 9], 4, 40, 0, 4);
    expect(shapes([...ops, { op: "stroke", args: [], state: {} }])[0].points).toEqual([
      [0, 20 - 20 * 0.85],
      [1, 20 + 20 * 0.85],
      [2, 20 - 0.5 * 20 * 0.85],
      [3, 20],
    ]);
  });

  test.each([[[]], [[0.7]]])("is a flat line at mid-height with %j", (samples) => {
    const { ctx, ops } = recordingContext();
    tracePart(ctx, samples, 100, 40, 10, 60);
    expect(ops.filter((o) => o.op !== "beginPath").map((o) => [o.op, ...o.args])).toEqual([
      ["moveTo", 10, 20],
      ["lineTo", 60, 20],
    ]);
  });
});

describe("waveform split at the position", () => {
  const samples = Array.from({ length: 200 }, (_, i) => Math.sin(i / 7));

  test("the played part glows in the accent up to x, the rest is faint from floor(x)", () => {
    const [played, unplayed] = shapes(draw({ samples, progress: 0.305 }).ops);
    expect(played.state).toMatchObject({ strokeStyle: ACCENT, shadowColor: ACCENT, shadowBlur: 5, lineWidth: 1.5 });
    expect(played.points.map(([x]) => x)).toEqual(Array.from({ length: 31 }, (_, i) => i));
    expect(unplayed.state).toMatchObject({ strokeStyle: "rgba(255,255,255,0.22)", shadowBlur: 0 });
    expect(unplayed.points[0][0]).toBe(30);
    expect(unplayed.points.at(-1)![0]).toBe(99);
  });

  test.each([
    [1.7, 100],
    [-0.2, 0],
    [Number.NaN, 0],
  ])("progress %d is clamped: the split lies at %d", (progress, x) => {
    const rec = draw({ progress, playhead: "line" });
    expect(rec.ops.find((o) => o.op === "fillRect")!.args[0]).toBe(x - 1);
  });

  test("glow and line width grow with the height", () => {
    const [played] = shapes(draw({ H: 400 }).ops);
    expect(played.state).toMatchObject({ shadowBlur: 50, lineWidth: 2, lineJoin: "round" });
  });
});

describe("playheads", () => {
  const H = 40;
  const x = 50;
  const marks = (playhead: string, now = 0) => {
    const { ops } = draw({ playhead, now });
    const after = ops.slice(ops.map((o) => o.op).lastIndexOf("stroke") + 1);
    return after.filter((o) => ["fillRect", "arc", "moveTo", "fill", "closePath"].includes(o.op));
  };

  test.each([
    ["slim", [["fillRect", x - 1, 0.22 * H, 2, 0.56 * H]]],
    ["line", [["fillRect", x - 1, 0, 2, H]]],
    ["dot", [["arc", x, H / 2, 0.09 * H, 0, Math.PI * 2], ["fill"]]],
    ["none", []],
    ["bogus", []],
  ])("%s", (playhead, expected) => {
    const drawn = marks(playhead);
    expect(drawn.map((o) => [o.op, ...o.args])).toEqual(expected);
    for (const o of drawn) expect(o.state).toMatchObject({ fillStyle: ACCENT, shadowBlur: 0 });
  });

  test.each([
    [0, 0.12],
    [204, 0.4],
  ])("pacman at %d ms opens its mouth %d rad towards the unplayed part, with a dark eye", (now, mouth) => {
    expect(mouthAngle(now)).toBeCloseTo(mouth, 3);
    const r = Math.max(5, 0.22 * H);
    const [moveTo, body, , , eye, eyeFill] = marks("pacman", now);
    expect([moveTo.op, ...moveTo.args]).toEqual(["moveTo", x, H / 2]);
    expect(body.args.slice(0, 3)).toEqual([x, H / 2, r]);
    expect(body.args[3]).toBeCloseTo(mouth, 3);
    expect(body.args[4]).toBeCloseTo(Math.PI * 2 - mouth, 3);
    expect(eye.args.slice(0, 3)).toEqual([x + 0.1 * r, H / 2 - 0.55 * r, Math.max(1.2, 0.14 * r)]);
    expect(eyeFill.state.fillStyle).toBe("rgba(0,0,0,0.85)");
  });
});
