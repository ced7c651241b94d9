import { describe, expect, test } from "vitest";

import { QUEUE_WIDTH, VIZ_HEIGHT, readSize, vizHeightFromPointer, widthFromPointer } from "./panelSizes";

describe("stored panel sizes", () => {
  test.each([
    [QUEUE_WIDTH, null, 300],
    [QUEUE_WIDTH, "0", 300],
    [QUEUE_WIDTH, "900", 600],
    [QUEUE_WIDTH, "abc", 300],
    [QUEUE_WIDTH, "250.7", 250],
    [QUEUE_WIDTH, "100", 220],
    [QUEUE_WIDTH, "-5", 220],
    [QUEUE_WIDTH, " 250", 250],
    [QUEUE_WIDTH, "400px", 400],
    [VIZ_HEIGHT, "0", 170],
    [VIZ_HEIGHT, "1000", 500],
    [VIZ_HEIGHT, "12", 90],
    [VIZ_HEIGHT, "", 170],
  ])("%j reads %j as %d", (bounds, text, size) => {
    expect(readSize(text, bounds)).toBe(size);
  });
});

describe("dragging the panel's handle and divider", () => {
  test.each([
    [1280, 1180, 220],
    [1280, 580, 600],
    [1280, 930, 350],
  ])("window %d wide, pointer at %d: width %d", (inner, x, width) => {
    expect(widthFromPointer(inner, x)).toBe(width);
  });

  test.each([
    [300, 700, 400, 180],
    [300, 700, 700, 90],
    [800, 700, 400, 300],
    [150, 700, 650, 30],
  ])("panel %d high ending at %d, pointer at %d: area %d", (height, bottom, y, area) => {
    expect(vizHeightFromPointer(height, bottom, y)).toBe(area);
  });
});
