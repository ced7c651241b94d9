import { describe, expect, test } from "vitest";

import { hueOf } from "./colour";
import { recordingContext, shapes } from "./recording";
import { drawBars, drawRadial, drawWave, smoothLevels } from "./scenes";

describe("spectrum smoothing", () => {
  test("a fresh instance rises to the first answer in one frame", () => {
    const levels = new Float32Array(3);
    smoothLevels(levels, [0.5, 1, 0.25]);
    expect(Array.from(levels)).toEqual([0.5, 1, 0.25]);
  });

  test("a level of 1 decays by 0.86 per frame of zeros; a missing answer counts as zeros", () => {
    const levels = new Float32Array([1, 1]);
    const seen: number[] = [];
    for (const answer of [[0, 0], null, [0]]) {
      smoothLevels(levels, answer);
      seen.push(levels[1]);
    }
    expect(seen[0]).toBeCloseTo(0.86, 6);
    expect(seen[1]).toBeCloseTo(0.7396, 6);
    expect(seen[2]).toBeCloseTo(0.636056, 5);
  });

  test("a lower answer decays towards it", () => {
    const levels = new Float32Array([0.5]);
    smoothLevels(levels, [0.25]);
    expect(levels[0]).toBeCloseTo(0.5 * 0.86 + 0.25 * 0.14, 6);
  });
});

describe("accent hue", () => {
  test.each([
    ["#dc143c", 348],
    ["#808080", 348],
    ["#ff0000", 0],
    ["#ffff00", 60],
    ["#00ff00", 120],
    ["#00ffff", 180],
    ["#0000ff", 240],
    ["#ff00ff", 300],
    [" #FF0000 ", 0],
    ["red", 348],
  ])("%s gives %d", (colour, hue) => {
    expect(hueOf(colour)).toBeCloseTo(hue, 0);
  });
});

describe("bars", () => {
  const rects = (ops: ReturnType<typeof recordingContext>["ops"]) =>
    ops.filter((o) => o.op === "roundRect").map((o) => o.args as number[]);

  test("72 bands over 720 px: gaps of 720/72/6, bars standing on the bottom, at least 2 px", () => {
    const levels = new Float32Array(72);
    levels[5] = 1;
    const rec = recordingContext();
    drawBars(rec.ctx, 720, 100, levels, 0, null);
    const drawn = rects(rec.ops);
    const gap = 720 / 72 / 6;
    const w = (720 - gap * 71) / 72;
    expect(drawn[1]).toEqual([w + gap, 98, w, 2, w / 3]);
    expect(drawn[5][3]).toBeCloseTo(92, 5);
    expect(drawn[5][1]).toBeCloseTo(8, 5);
    expect(drawn[71][0] + w).toBeCloseTo(720, 6);
  });

  test("each bar has its own gradient from the bottom edge to its top and a glow sweeping 120° from the accent", () => {
    const rec = recordingContext();
    const levels = new Float32Array(72);
    levels[0] = 0.5;
    drawBars(rec.ctx, 720, 400, levels, 348, null);
    const fills = shapes(rec.ops);
    expect(fills).toHaveLength(72);
    expect(rec.gradients[0]).toEqual({
      args: [0, 400, 0, 216],
      stops: [
        [0, "hsl(348, 85%, 55%)"],
        [1, "hsl(28, 95%, 68%)"],
      ],
      addColorStop: expect.any(Function),
    });
    expect(rec.gradients[1].args).toEqual([0, 400, 0, 398]);
    expect(fills[1].state.fillStyle).toBe(rec.gradients[1]);
    const last = fills[71];
    expect(last.state.shadowColor).toBe(`hsl(${(348 + (71 / 72) * 120) % 360}, 85%, 55%)`);
    expect(last.state.shadowBlur).toBe(10);
    const rect = last.calls.find((c) => c.op === "roundRect")!;
    const w = rect.args[2] as number;
    expect(rect.args.slice(1, 4)).toEqual([398, w, 2]);
    expect(rect.args[4]).toBeCloseTo(w / 3, 6);
  });

  test("a later frame makes gradients only for the bars that moved; another accent makes them all again", () => {
    const rec = recordingContext();
    const levels = new Float32Array(72);
    drawBars(rec.ctx, 720, 400, levels, 120, null);
    expect(rec.gradients).toHaveLength(72);
    levels[3] = 0.5;
    drawBars(rec.ctx, 720, 400, levels, 120, null);
    expect(rec.gradients).toHaveLength(73);
    expect(rec.gradients[72].args).toEqual([0, 400, 0, 216]);
    const bar3 = shapes(rec.ops)[72 + 3];
    expect(bar3.state.fillStyle).toBe(rec.gradients[72]);
    drawBars(rec.ctx, 720, 400, levels, 200, null);
    expect(rec.gradients).toHaveLength(73 + 72);
    expect(rec.gradients[73].stops[0]).toEqual([0, "hsl(200, 85%, 55%)"]);
  });
});

describe("radial", () => {
  const W = 1000;
  const H = 500;
  const R = 0.18 * 500;

  test("band 0 points up, band 24 of 96 right; silent spokes are 2 px long", () => {
    const rec = recordingContext();
    drawRadial(rec.ctx, W, H, new Float32Array(96), 0, null);
    const spokes = shapes(rec.ops).filter((s) => s.kind === "stroke");
    expect(spokes).toHaveLength(96);
    const [[x0, y0], [x1, y1]] = spokes[0].points;
    expect([x0, y0, x1]).toEqual([500, 250 - R, 500]);
    expect(y1).toBeCloseTo(250 - R - 2, 6);
    const [[a, b], [c, d]] = spokes[24].points;
    expect(a).toBeCloseTo(500 + R, 6);
    expect(b).toBeCloseTo(250, 6);
    expect(c - a).toBeCloseTo(2, 6);
    expect(d).toBeCloseTo(250, 6);
    expect(spokes[48].state).toMatchObject({ strokeStyle: "hsl(180, 90%, 45%)", shadowBlur: 12, lineCap: "round" });
  });

  test("loud bands widen the ring; without a cover the centre disc is in the accent hue", () => {
    const rec = recordingContext();
    drawRadial(rec.ctx, W, H, new Float32Array(96).fill(1), 200, null);
    const all = shapes(rec.ops);
    expect(all[0].points[0][1]).toBeCloseTo(250 - 1.25 * R, 6);
    expect(all[0].points[1][1]).toBeCloseTo(250 - 1.25 * R - 0.3 * 500, 6);
    const disc = all.at(-1)!;
    expect(disc.kind).toBe("fill");
    expect(disc.state).toMatchObject({
      fillStyle: "hsl(200, 90%, 70%)",
      shadowBlur: 34,
      shadowColor: "hsl(200, 90%, 55%)",
    });
    expect(disc.calls.find((c) => c.op === "arc")!.args[2]).toBeCloseTo(0.65 * R * 1.1, 6);
  });

  test("a cover is clipped to the disc and ringed", () => {
    const rec = recordingContext();
    const image = {} as CanvasImageSource;
    drawRadial(rec.ctx, W, H, new Float32Array(96), 0, image);
    const names = rec.ops.map((o) => o.op);
    const g = R * 0.92;
    expect(names.slice(names.indexOf("save"))).toEqual([
      "save",
      "beginPath",
      "arc",
      "clip",
      "drawImage",
      "restore",
      "beginPath",
      "arc",
      "stroke",
    ]);
    const drawn = rec.ops.find((o) => o.op === "drawImage")!;
    expect(drawn.args[0]).toBe(image);
    expect(drawn.args.slice(1)).toEqual([500 - g, 250 - g, 2 * g, 2 * g]);
    expect(rec.ops.at(-1)!.state).toMatchObject({ strokeStyle: "hsl(0, 90%, 50%)", lineWidth: Math.max(2, g / 22) });
  });
});

describe("wave", () => {
  test("no samples is a horizontal line through the middle", () => {
    const rec = recordingContext();
    drawWave(rec.ctx, 300, 100, [], "#00ff00");
    const [line] = shapes(rec.ops);
    expect(line.points).toEqual([
      [0, 50],
      [300, 50],
    ]);
    expect(line.state).toMatchObject({ strokeStyle: "#00ff00", shadowBlur: 4, lineWidth: 1.5, lineJoin: "round" });
  });

  test("one point per column at 0.9 of half the height", () => {
    const rec = recordingContext();
    drawWave(rec.ctx, 2, 660, [1, 0, -1, 0], "#000000");
    const [line] = shapes(rec.ops);
    expect(line.points).toEqual([
      [0, 330 - 330 * 0.9],
      [1, 330 + 330 * 0.9],
    ]);
    expect(line.state).toMatchObject({ shadowBlur: 22, lineWidth: 3 });
  });
});
