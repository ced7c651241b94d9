// The visualiser's data in its compact form: the engine answers one base64
// text of little-endian 32-bit floats instead of a JSON number per value,
// which the page reads in every display frame of up to three loops.

import { invoke } from "./platform";

export const VIZ_FORMAT = "f32le";

const littleEndian = new Uint8Array(new Uint32Array([1]).buffer)[0] === 1;

export function decodeFloats(text: string): Float32Array {
  const binary = atob(text);
  const count = binary.length >> 2;
  const bytes = new Uint8Array(count * 4);
  for (let i = 0; i < bytes.length; i++) bytes[i] = binary.charCodeAt(i);
  if (littleEndian) return new Float32Array(bytes.buffer);
  const view = new DataView(bytes.buffer);
  return Float32Array.from({ length: count }, (_, i) => view.getFloat32(i * 4, true));
}

// Up to 4096 mono samples, each -1 to 1, oldest first.
export const vizSamples = (): Promise<Float32Array> =>
  invoke<string>("viz_samples", { format: VIZ_FORMAT }).then(decodeFloats);

// `bands` levels (the engine clamps to 8..256), each 0 to 1, lowest first.
export const vizSpectrum = (bands = 72): Promise<Float32Array> =>
  invoke<string>("viz_spectrum", { bands, format: VIZ_FORMAT }).then(decodeFloats);
