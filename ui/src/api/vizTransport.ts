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

// One frame's read for every loop at once, as binary from the app's own
// scheme: for each width the samples a picture that many columns wide draws
// (the engine picks them), then for each band count its levels. Each block
// is a 32-bit count and that many 32-bit floats in the machine's order.
export const VIZ_FRAME_PATH = "/viz/frame";

export type FrameNeeds = { columns: readonly number[]; bands: readonly number[] };

export type FrameAnswer = {
  samples(columns: number): Float32Array | null;
  spectrum(bands: number): Float32Array | null;
};

export const frameQuery = (needs: FrameNeeds) =>
  `${VIZ_FRAME_PATH}?columns=${needs.columns.join(",")}&bands=${needs.bands.join(",")}`;

// Splits an answer into its blocks, viewed in place; a short or overlong
// body is an error.
export function frameAnswer(needs: FrameNeeds, body: ArrayBuffer): FrameAnswer {
  const keys = [...needs.columns, ...needs.bands];
  const blocks: Float32Array[] = [];
  const words = new Uint32Array(body, 0, body.byteLength >> 2);
  let at = 0;
  for (let i = 0; i < keys.length; i++) {
    if (at >= words.length) throw "short visualiser frame";
    const count = words[at];
    if (at + 1 + count > words.length) throw "short visualiser frame";
    blocks.push(new Float32Array(body, (at + 1) * 4, count));
    at += 1 + count;
  }
  if (at * 4 !== body.byteLength) throw "overlong visualiser frame";
  const columns = needs.columns.length;
  return {
    samples: (width) => {
      const i = needs.columns.indexOf(width);
      return i < 0 ? null : blocks[i];
    },
    spectrum: (bands) => {
      const i = needs.bands.indexOf(bands);
      return i < 0 ? null : blocks[columns + i];
    },
  };
}

export async function readFrame(needs: FrameNeeds): Promise<FrameAnswer> {
  // The lists are the caller's and change after this call: copied first.
  const asked = { columns: [...needs.columns], bands: [...needs.bands] };
  const answer = await fetch(frameQuery(asked), { cache: "no-store" });
  if (!answer.ok) throw `visualiser frame: ${answer.status}`;
  return frameAnswer(asked, await answer.arrayBuffer());
}
