import { afterEach, expect, test, vi } from "vitest";

import { installHost } from "../test-host";
import { decodeFloats, vizSamples, vizSpectrum } from "./vizTransport";

afterEach(() => vi.unstubAllGlobals());

const encode = (values: number[]) =>
  btoa(String.fromCharCode(...new Uint8Array(new Float32Array(values).buffer)));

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
