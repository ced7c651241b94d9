// Pictures the window tests keep and read: PNG files written from pixels,
// and the whole display as the X server shows it (the window with whatever
// GTK draws over it, such as a select's open list).

import { execFileSync } from "node:child_process";
import { crc32, deflateSync } from "node:zlib";

function chunk(type, data) {
  const body = Buffer.concat([Buffer.from(type, "latin1"), data]);
  const out = Buffer.alloc(body.length + 8);
  out.writeUInt32BE(data.length, 0);
  body.copy(out, 4);
  out.writeUInt32BE(crc32(body), body.length + 4);
  return out;
}

// `image`: {width, height, at(x, y) -> [r, g, b]}.
export function encodePng(image) {
  const head = Buffer.alloc(13);
  head.writeUInt32BE(image.width, 0);
  head.writeUInt32BE(image.height, 4);
  head[8] = 8;
  head[9] = 2;
  const rows = [];
  for (let y = 0; y < image.height; y++) {
    rows.push(Buffer.from([0]));
    for (let x = 0; x < image.width; x++) rows.push(Buffer.from(image.at(x, y)));
  }
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk("IHDR", head),
    chunk("IDAT", deflateSync(Buffer.concat(rows))),
    chunk("IEND", Buffer.alloc(0)),
  ]);
}

// One xwd picture (true colour, 24 or 32 bits per pixel, as Xvfb's are).
function readXwd(xwd) {
  const field = (index) => xwd.readUInt32BE(index * 4);
  const [headerSize, width, height, byteOrder, bitsPerPixel, bytesPerLine, colours] = [0, 4, 5, 7, 11, 12, 19].map(field);
  const masks = [field(14), field(15), field(16)];
  const bytes = bitsPerPixel / 8;
  if (bytes !== 3 && bytes !== 4) throw new Error(`xwd gave ${bitsPerPixel} bits per pixel`);
  const data = headerSize + colours * 12;
  const channel = (value, mask) => {
    const shift = 31 - Math.clz32(mask & -mask);
    return Math.round((((value & mask) >>> shift) * 255) / (mask >>> shift));
  };
  return {
    width,
    height,
    at(x, y) {
      const at = data + y * bytesPerLine + x * bytes;
      let value = 0;
      for (let i = 0; i < bytes; i++) value |= xwd[at + (byteOrder === 0 ? i : bytes - 1 - i)] << (8 * i);
      return masks.map((mask) => channel(value >>> 0, mask));
    },
  };
}

const xwd = (args, env) => readXwd(execFileSync("xwd", [...args, "-silent"], { env, maxBuffer: 64 << 20 }));

// The whole display of `env.DISPLAY` as the user sees it: the root window
// with every shown top-level window painted over it in its stacking order.
// Each window is read on its own: the server's picture of the root leaves a
// pop-up window of another visual (a select's open list) black. `windows`
// gives each shown window's place, the top-most first.
export function displayPicture(env = process.env) {
  const root = xwd(["-root"], env);
  const windows = [];
  const tree = execFileSync("xwininfo", ["-root", "-children"], { env, encoding: "utf8" });
  // Listed with the top-most first; the last number pair is the absolute place.
  for (const line of tree.split("\n")) {
    const found = line.match(/^\s+(0x[0-9a-f]+)\b.*\s(\d+)x(\d+)[+-]-?\d+[+-]-?\d+\s+\+(-?\d+)\+(-?\d+)\s*$/);
    if (!found) continue;
    const [, id, width, height, x, y] = found;
    if (!/Map State: IsViewable/.test(execFileSync("xwininfo", ["-id", id], { env, encoding: "utf8" }))) continue;
    windows.push({ id, x: Number(x), y: Number(y), width: Number(width), height: Number(height), picture: xwd(["-id", id], env) });
  }
  return {
    width: root.width,
    height: root.height,
    windows,
    at(x, y) {
      for (const w of windows)
        if (x >= w.x && y >= w.y && x < w.x + w.picture.width && y < w.y + w.picture.height) return w.picture.at(x - w.x, y - w.y);
      return root.at(x, y);
    },
  };
}
