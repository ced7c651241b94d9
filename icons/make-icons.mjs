// Draws Lumisong's icon (a rounded square with a violet-to-cyan glow and four
// level bars) as PNG files in the hicolor sizes and as SVG. Plain Node, no
// packages: a 4x4 supersampled rasteriser and zlib for the PNG stream.
//
//   node icons/make-icons.mjs icons
//
// The PNGs are committed; run this again only when the drawing changes.

import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { deflateSync } from "node:zlib";

const out = process.argv[2] ?? new URL(".", import.meta.url).pathname;

// Geometry in units of the icon's side (0..1).
const corner = 0.22;
const bars = [
  { x: 0.275, h: 0.3 },
  { x: 0.425, h: 0.56 },
  { x: 0.575, h: 0.42 },
  { x: 0.725, h: 0.24 },
];
const barWidth = 0.1;
const from = [124, 92, 255]; // top left
const to = [34, 211, 238]; // bottom right

function insideRoundedSquare(x, y) {
  const dx = Math.max(corner - x, x - (1 - corner), 0);
  const dy = Math.max(corner - y, y - (1 - corner), 0);
  return dx * dx + dy * dy <= corner * corner;
}

function insideBar(x, y) {
  for (const bar of bars) {
    const r = barWidth / 2;
    const top = 0.5 - bar.h / 2 + r;
    const bottom = 0.5 + bar.h / 2 - r;
    const cy = Math.min(Math.max(y, top), bottom);
    const dx = x - bar.x;
    const dy = y - cy;
    if (dx * dx + dy * dy <= r * r) return true;
  }
  return false;
}

function pixel(x, y) {
  if (!insideRoundedSquare(x, y)) return [0, 0, 0, 0];
  if (insideBar(x, y)) return [255, 255, 255, 255];
  const t = (x + y) / 2;
  // A soft light from the top left.
  const glow = Math.max(0, 1 - Math.hypot(x - 0.3, y - 0.25) / 0.9) * 0.25;
  return from.map((c, i) => Math.round(Math.min(255, c + (to[i] - c) * t + 255 * glow))).concat(255);
}

function render(size) {
  const samples = 4;
  const data = Buffer.alloc(size * (size * 4 + 1));
  for (let py = 0; py < size; py++) {
    data[py * (size * 4 + 1)] = 0; // filter: none
    for (let px = 0; px < size; px++) {
      let r = 0, g = 0, b = 0, a = 0;
      for (let sy = 0; sy < samples; sy++) {
        for (let sx = 0; sx < samples; sx++) {
          const [pr, pg, pb, pa] = pixel((px + (sx + 0.5) / samples) / size, (py + (sy + 0.5) / samples) / size);
          r += pr * pa; g += pg * pa; b += pb * pa; a += pa;
        }
      }
      const o = py * (size * 4 + 1) + 1 + px * 4;
      data[o] = a ? Math.round(r / a) : 0;
      data[o + 1] = a ? Math.round(g / a) : 0;
      data[o + 2] = a ? Math.round(b / a) : 0;
      data[o + 3] = Math.round(a / (samples * samples));
    }
  }
  return png(size, data);
}

const crcTable = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
function crc32(buffer) {
  let c = 0xffffffff;
  for (const byte of buffer) c = crcTable[(c ^ byte) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}
function chunk(type, body) {
  const head = Buffer.alloc(8);
  head.writeUInt32BE(body.length, 0);
  head.write(type, 4, "ascii");
  const tail = Buffer.alloc(4);
  tail.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), body])), 0);
  return Buffer.concat([head, body, tail]);
}
function png(size, raw) {
  const header = Buffer.alloc(13);
  header.writeUInt32BE(size, 0);
  header.writeUInt32BE(size, 4);
  header[8] = 8; // bits per channel
  header[9] = 6; // RGBA
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk("IHDR", header),
    chunk("IDAT", deflateSync(raw, { level: 9 })),
    chunk("IEND", Buffer.alloc(0)),
  ]);
}

function svg() {
  const s = 1024;
  const rects = bars
    .map((bar) => {
      const w = barWidth * s;
      return `  <rect x="${(bar.x * s - w / 2).toFixed(1)}" y="${((0.5 - bar.h / 2) * s).toFixed(1)}" width="${w.toFixed(1)}" height="${(bar.h * s).toFixed(1)}" rx="${(w / 2).toFixed(1)}" fill="#fff"/>`;
    })
    .join("\n");
  return `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 ${s} ${s}" width="${s}" height="${s}">
  <defs>
    <linearGradient id="g" x1="0" y1="0" x2="1" y2="1">
      <stop offset="0" stop-color="rgb(${from.join(",")})"/>
      <stop offset="1" stop-color="rgb(${to.join(",")})"/>
    </linearGradient>
  </defs>
  <rect width="${s}" height="${s}" rx="${corner * s}" fill="url(#g)"/>
${rects}
</svg>
`;
}

for (const size of [16, 24, 32, 48, 64, 128, 256]) writeFileSync(join(out, `${size}x${size}.png`), render(size));
writeFileSync(join(out, "128x128@2x.png"), render(256));
writeFileSync(join(out, "lumisong.svg"), svg());
