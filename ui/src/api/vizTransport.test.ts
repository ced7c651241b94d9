import { afterEach, expect, test, vi } from "vitest";

import { installHost } from "../test-host";
import { decodeFloats, frameAnswer, frameQuery, vizSamples, vizSpectrum } from "./vizTransport";

afterEach(() => vi.unstubAllGlobals());

const encode = (values: number[]) => btoa(String.fromCharCode(...new Uint8Array(new Float32Array(values).buffer)));

test("decodes base64 of little-endian floats exactly", () => {
  const values = [0, -1, 1, 0.5, -0.25, 1e-7, Math.fround(0.1)];
  expect(Array.from(decodeFloats(encode(values)))).toEqual(values.map(Math.fround));
  expect(decodeFloats("")).toEqual(new Float32Array(0));
});

test("asks for the compact form and resolves to float arrays; failures reject with the text", async () => {
  const calls = installHost(({ cmd }) => (cmd === "viz_samples" ? { ok: encode([0.5, -0.5]) } : { error: "boom" }));
  expect(await vizSamples()).toEqual(new Float32Array([0.5, -0.5]));
  await expect(vizSpectrum(96)).rejects.toBe("boom");
  expect(calls).toEqual([
    { cmd: "viz_samples", args: { format: "f32le" } },
    { cmd: "viz_spectrum", args: { bands: 96, format: "f32le" } },
  ]);
});

// A body as the host writes it: per block a 32-bit count, then the floats.
function frameBody(blocks: number[][]): ArrayBuffer {
  const words = blocks.reduce((sum, b) => sum + 1 + b.length, 0);
  const buffer = new ArrayBuffer(words * 4);
  const counts = new Uint32Array(buffer);
  const floats = new Float32Array(buffer);
  let at = 0;
  for (const block of blocks) {
    counts[at] = block.length;
    floats.set(block, at + 1);
    at += 1 + block.length;
  }
  return buffer;
}

test("a frame answer gives each width's samples and each band count's levels; a cut body is an error", () => {
  const needs = { columns: [4, 2], bands: [8] };
  expect(frameQuery(needs)).toBe("/viz/frame?columns=4,2&bands=8");
  const body = frameBody([
    [0.5, -0.5, 0.25, 0],
    [1, -1],
    [0, 0.5, 1, 0, 0, 0, 0, 0.125],
  ]);
  const answer = frameAnswer(needs, body);
  expect(Array.from(answer.samples(4)!)).toEqual([0.5, -0.5, 0.25, 0]);
  expect(Array.from(answer.samples(2)!)).toEqual([1, -1]);
  expect(Array.from(answer.spectrum(8)!)).toEqual([0, 0.5, 1, 0, 0, 0, 0, 0.125]);
  expect(answer.samples(3)).toBeNull();
  expect(answer.spectrum(72)).toBeNull();
  expect(Array.from(frameAnswer({ columns: [600], bands: [] }, frameBody([[]])).samples(600)!)).toEqual([]);
  expect(() => frameAnswer(needs, body.slice(0, body.byteLength - 4))).toThrow();
  expect(() => frameAnswer({ columns: [4], bands: [] }, body)).toThrow();
});
