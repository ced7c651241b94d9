// The player bar, the queue panel, the visualiser and the lyrics overlay in
// the real window, playing songs of the test music server into the test
// services' null sink: the engine follows what the page asks for, the scenes
// move while a tone plays and lie flat while paused, and synced lyrics mark
// the sung line. Screenshots of each piece are kept as artifacts.

import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import { inflateSync } from "node:zlib";

import {
  ARTIFACTS,
  appCapabilities,
  clickSongIn,
  eventually,
  openAlbumIn,
  privateEnvironment,
  rawCall,
  requireDisplay,
  signInAsDemo,
  startDriver,
  startTestServer,
  stopAndWait,
} from "./harness.mjs";
import { encodePng } from "./pictures.mjs";

requireDisplay();

const SHOTS = join(ARTIFACTS, "player");
const ELEMENT = "element-6066-11e4-a52e-4f735466cecf";
let env, cleanup, music, driver, client;

// An 8-bit RGB or RGBA PNG as rows of pixels.
function decodePng(png) {
  const width = png.readUInt32BE(16);
  const height = png.readUInt32BE(20);
  const channels = { 2: 3, 6: 4 }[png[25]];
  assert.ok(png[24] === 8 && channels, "8-bit RGB(A) screenshot");
  const chunks = [];
  for (let at = 8; at < png.length; ) {
    const length = png.readUInt32BE(at);
    const type = png.toString("latin1", at + 4, at + 8);
    if (type === "IDAT") chunks.push(png.subarray(at + 8, at + 8 + length));
    at += length + 12;
  }
  const raw = inflateSync(Buffer.concat(chunks));
  const stride = width * channels;
  const pixels = Buffer.alloc(stride * height);
  for (let y = 0; y < height; y++) {
    const filter = raw[y * (stride + 1)];
    for (let x = 0; x < stride; x++) {
      const value = raw[y * (stride + 1) + 1 + x];
      const a = x >= channels ? pixels[y * stride + x - channels] : 0;
      const b = y > 0 ? pixels[(y - 1) * stride + x] : 0;
      const c = x >= channels && y > 0 ? pixels[(y - 1) * stride + x - channels] : 0;
      const p = a + b - c;
      const pa = Math.abs(p - a), pb = Math.abs(p - b), pc = Math.abs(p - c);
      const paeth = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
      const predicted = [0, a, b, (a + b) >> 1, paeth][filter];
      pixels[y * stride + x] = (value + predicted) & 0xff;
    }
  }
  return { width, height, at: (x, y) => [...pixels.subarray(y * stride + x * channels, y * stride + x * channels + 3)] };
}

// The lit pixels of the scene's own canvas, read in the page.
const canvasLit = () =>
  js(`const canvas = document.querySelector('canvas.viz-full');
      const data = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
      let count = 0, top = canvas.height, bottom = -1;
      for (let i = 0; i < data.length; i += 4)
        if (data[i + 3] > 40 && Math.max(data[i], data[i + 1], data[i + 2]) > 48) {
          const y = Math.floor(i / 4 / canvas.width);
          count++; top = Math.min(top, y); bottom = Math.max(bottom, y);
        }
      return {count, top, bottom, height: canvas.height};`);

// The rows of a picture that hold lit (not near-black) pixels, and how many.
function litPixels(image) {
  let count = 0;
  let top = image.height;
  let bottom = -1;
  for (let y = 0; y < image.height; y++)
    for (let x = 0; x < image.width; x++)
      if (Math.max(...image.at(x, y)) > 48) {
        count++;
        top = Math.min(top, y);
        bottom = Math.max(bottom, y);
      }
  return { count, top, bottom };
}

// The window's picture cut to one element, kept as an artifact.
async function shot(css, name) {
  const rect = await js(
    "const r = document.querySelector(arguments[0]).getBoundingClientRect(); return [r.left, r.top, r.width, r.height].map(Math.round);",
    [css],
  );
  const whole = decodePng(await client.screenshot());
  const [left, top, width, height] = rect;
  const image = {
    width: Math.min(width, whole.width - left),
    height: Math.min(height, whole.height - top),
    at: (x, y) => whole.at(x + left, y + top),
  };
  writeFileSync(join(SHOTS, `${name}.png`), encodePng(image));
  return image;
}

const js = (script, args) => client.execute(script, args);
const status = async () => JSON.parse((await rawCall(client, "player_status")).answer.slice(1));
const stored = (key) => js("return localStorage.getItem(arguments[0])", [key]);

// A real pointer: pressed at `from` and released at `to`, in fractions of
// the element's width from its centre.
async function pointer(css, from, to = from) {
  const element = await client.find(css);
  const width = await js("return document.querySelector(arguments[0]).getBoundingClientRect().width", [css]);
  const origin = { [ELEMENT]: element };
  await client.request("POST", client.path("/actions"), {
    actions: [
      {
        type: "pointer",
        id: "mouse",
        parameters: { pointerType: "mouse" },
        actions: [
          { type: "pointerMove", origin, x: Math.round(from * width), y: 0 },
          { type: "pointerDown", button: 0 },
          { type: "pointerMove", origin, x: Math.round(((from + to) / 2) * width), y: 0, duration: 100 },
          { type: "pointerMove", origin, x: Math.round(to * width), y: 0, duration: 100 },
          { type: "pointerUp", button: 0 },
        ],
      },
    ],
  });
  await client.request("DELETE", client.path("/actions"));
}

async function playSong(album, title) {
  await js("document.querySelector('.nav-item')?.click()");
  const opened = await eventually(
    () =>
      js(`const card = [...document.querySelectorAll('.album-card')].find((c) => c.textContent.includes(arguments[0]));
          if (card) card.click(); return !!card;`, [album]),
    20000,
    `album ${album} listed`,
  );
  assert.ok(opened);
  await eventually(
    () =>
      js(`const row = [...document.querySelectorAll('.song-row, .track-row')].find((r) => r.textContent.includes(arguments[0]));
          if (row) row.click(); return !!row;`, [title]),
    20000,
    `song ${title} listed`,
  );
  await eventually(
    async () => (await js("return document.querySelector('.player-title')?.textContent")) === title,
    20000,
    `${title} current`,
  );
  await eventually(async () => (await status()).active, 20000, "engine playing");
}

// Buttons are pressed from the page: what lies over them depends on the
// stylesheet, which these tests do not check.
const press = (css) => js("document.querySelector(arguments[0]).click()", [css]);
const title = (css) => js("return document.querySelector(arguments[0])?.title", [css]);

const signIn = () => signInAsDemo(js);

before(async () => {
  mkdirSync(SHOTS, { recursive: true });
  ({ env, cleanup } = await privateEnvironment("player"));
  music = await startTestServer();
  env.LUMISONG_SIGN_IN_SERVER = music.url;
  env.LUMISONG_SIGN_IN_USER = "demo";
  ({ driver, client } = await startDriver(env));
  await client.start(appCapabilities(join(env.HOME, "exit-code")));
  await client.setTimeouts({ script: 60000, pageLoad: 60000 });
  await signIn();
});

after(async () => {
  await client?.stop();
  await Promise.all([stopAndWait(driver), stopAndWait(music?.server)]);
  await cleanup?.();
});

describe("the player bar", () => {
  test("plays, cycles repeat, pauses, and seeks where the waveform is clicked", async () => {
    await playSong("Northern Lights", "Polar Drift");
    // Repeat one keeps the four-second tone going for the tests below.
    const modes = [];
    for (let i = 0; i < 3; i++) {
      await press(".player-controls .repeat");
      modes.push([await title(".player-controls .repeat"), await stored("lumisong.repeat")]);
    }
    assert.deepEqual(modes.map(([t]) => t), ["Repeat: all", "Repeat: one", "Repeat: off"]);
    await press(".player-controls .repeat");
    await press(".player-controls .repeat");
    assert.equal(await title(".player-controls .repeat"), "Repeat: one");
    assert.equal(await js("return document.querySelector('.player-controls .repeat').classList.contains('repeat-on')"), true);

    await shot(".player-bar", "player-bar-playing");
    await press(".player-controls .btn-round");
    await eventually(async () => (await status()).paused, 10000, "engine paused");
    assert.equal(await title(".player-controls .btn-round"), "Play");

    await pointer("canvas.wave-seek", 0);
    const middle = await eventually(async () => {
      const s = await status();
      return Math.abs(s.positionSecs - 2) < 0.15 && s;
    }, 10000, "engine at the clicked place");
    assert.equal(middle.paused, true);
    // A drag ends where the pointer is released.
    await pointer("canvas.wave-seek", -0.25, 0.25);
    await eventually(async () => Math.abs((await status()).positionSecs - 3) < 0.15, 10000, "engine at the drag's end");
    const where = Math.floor((await status()).positionSecs);
    await eventually(() => js("return document.querySelector('.player-seek .time').textContent"), 5000, "position shown")
      .then(async () => eventually(async () => (await js("return document.querySelector('.player-seek .time').textContent")) === `0:0${where}`, 5000, "position shown"));
    await shot(".player-bar", "player-bar-paused-slim");

    await press(".player-controls .btn-round");
    await eventually(async () => !(await status()).paused, 10000, "engine playing again");
  });

  test("volume by the slider and the wheel, and the favourite heart", async () => {
    await js(`const slider = document.querySelector('.player-right input[type=range]');
              slider.value = '0.4'; slider.dispatchEvent(new Event('input', {bubbles: true}));`);
    assert.equal(await stored("lumisong.volume"), "0.4");
    await js(`document.querySelector('.player-right input[type=range]')
              .dispatchEvent(new WheelEvent('wheel', {deltaY: -100, bubbles: true, cancelable: true}));`);
    assert.equal(Number(await stored("lumisong.volume")).toFixed(2), "0.45");
    await js(`document.querySelector('.player-right input[type=range]')
              .dispatchEvent(new WheelEvent('wheel', {deltaY: 100, bubbles: true, cancelable: true}));`);
    assert.equal(Number(await stored("lumisong.volume")).toFixed(2), "0.40");
    const before = await title(".player-title-line .heart");
    await press(".player-title-line .heart");
    await eventually(async () => (await title(".player-title-line .heart")) !== before, 10000, "heart toggled");
  });
});

describe("the queue panel", () => {
  test("shows the album's songs with the current one marked, and reorders by drag and drop", async () => {
    if (!(await js("return !!document.querySelector('.queue-panel')"))) await press(".player-right .btn-icon");
    // Radio mode may have added similar songs after the album's three.
    const rows = () =>
      js("return [...document.querySelectorAll('.queue-row .song-title')].slice(0, 3).map((t) => t.textContent)");
    const active = () => js("return document.querySelector('.queue-row.song-row-active .song-title')?.textContent");
    await eventually(async () => (await rows()).length === 3, 10000, "queue rows");
    assert.deepEqual(await rows(), ["First Light", "Second Light", "Polar Drift"]);
    assert.equal(await active(), "Polar Drift");
    await shot(".queue-panel", "queue-panel");
    // The drag as the engine delivers it to the rows, carried by a real
    // DataTransfer of this web view.
    const types = await js(`const rows = document.querySelectorAll('.queue-row');
      const data = new DataTransfer();
      const fire = (row, type) => row.dispatchEvent(new DragEvent(type, {bubbles: true, cancelable: true, dataTransfer: data}));
      fire(rows[0], 'dragstart'); fire(rows[1], 'dragenter'); fire(rows[1], 'dragover');
      const marked = rows[1].classList.contains('queue-drop');
      fire(rows[1], 'drop'); fire(rows[0], 'dragend');
      return {types: [...data.types], marked};`);
    assert.deepEqual(types, { types: ["application/x-lumisong-queue-row"], marked: true });
    await eventually(async () => (await rows())[0] === "Second Light", 5000, "reordered");
    assert.deepEqual(await rows(), ["Second Light", "First Light", "Polar Drift"]);
    assert.equal(await active(), "Polar Drift");
    // A drop of text into the search box pastes nothing.
    const pasted = await js(`const box = document.querySelector('.search-input');
      const data = new DataTransfer(); data.setData('text/plain', 'dropped');
      const drop = new DragEvent('drop', {bubbles: true, cancelable: true, dataTransfer: data});
      box.dispatchEvent(drop); return [drop.defaultPrevented, box.value];`);
    assert.deepEqual(pasted, [true, ""]);
  });
});

describe("the visualiser overlay", () => {
  test("each scene moves while the tone plays and lies flat while paused", async () => {
    await press(".player-right button[title='Full-screen visualizer']");
    await eventually(() => js("return !!document.querySelector('.viz-overlay canvas.viz-full')"), 10000, "overlay shown");
    const seen = {};
    for (const [label, scene] of [["Bars", "bars"], ["Radial", "radial"], ["Wave", "wave"]]) {
      await js(`[...document.querySelectorAll('.viz-scenes .tabbtn')].find((b) => b.textContent === arguments[0]).click()`, [label]);
      assert.equal(await stored("lumisong.vizscene"), scene);
      await eventually(async () => !(await status()).paused || JSON.stringify(await status()), 10000, "playing");
      await js("return new Promise((done) => setTimeout(done, 700))");
      const picture = litPixels(await shot("canvas.viz-full", `scene-${scene}`));
      // The radial scene draws the cover from the art scheme, which the page
      // may not read back: its screenshot counts instead.
      const playing = scene === "radial" ? picture : await canvasLit();
      seen[scene] = { playing };
      assert.ok(playing.count > 500, `${scene} lit while playing: ${JSON.stringify(playing)}`);
    }
    await press(".player-controls .btn-round");
    await eventually(async () => (await status()).paused, 10000, "engine paused");
    for (const [label, scene] of [["Bars", "bars"], ["Wave", "wave"]]) {
      await js(`[...document.querySelectorAll('.viz-scenes .tabbtn')].find((b) => b.textContent === arguments[0]).click()`, [label]);
      await js("return new Promise((done) => setTimeout(done, 500))");
      await shot("canvas.viz-full", `scene-${scene}-paused`);
      const paused = await canvasLit();
      seen[scene].paused = paused;
      assert.ok(paused.count < seen[scene].playing.count, `${scene} flatter when paused: ${JSON.stringify(seen[scene])}`);
      // Flat: the bars' minimum height at the bottom, the wave's line in the middle.
      const h = paused.height;
      const band = scene === "bars" ? [h * 0.8, h] : [h * 0.4, h * 0.6];
      assert.ok(paused.top >= band[0] && paused.bottom <= band[1], `${scene} flat: ${JSON.stringify(paused)}`);
    }
    console.log("lit pixels", JSON.stringify(seen));
    await press(".viz-hint");
    await eventually(async () => !(await js("return !!document.querySelector('.viz-overlay')")), 5000, "overlay closed");
  });
});

describe("the lyrics overlay", () => {
  test("shows the song's synced lyrics and marks the sung line", async () => {
    await playSong("Northern Lights", "First Light");
    await press(".player-controls .btn-round");
    await eventually(async () => (await status()).paused, 10000, "engine paused");
    await press(".player-right button[title='Lyrics']");
    const lines = await eventually(
      () => js("const l = [...document.querySelectorAll('.lyric-line')].map((p) => p.textContent); return l.length && l;"),
      20000,
      "lyrics shown",
    );
    assert.deepEqual(lines, ["First light on the water", "Second light on the hill", "Northern lights until I'm still"]);
    assert.equal((await rawCall(client, "player_seek", { positionSecs: 1.5 })).answer, "1null");
    await eventually(
      () => js("return document.querySelector('.lyric-active')?.textContent === 'Second light on the hill'"),
      10000,
      "the sung line marked",
    );
    assert.deepEqual(await js("return [...document.querySelectorAll('.lyric-passed')].map((p) => p.textContent)"), [
      "First light on the water",
    ]);
    await shot(".lyrics-overlay", "lyrics");
    await js("document.querySelector('.lyric-active').click()");
    assert.equal(await js("return !!document.querySelector('.lyrics-overlay')"), true);
    await js("document.querySelector('.lyrics-head').click()");
    assert.equal(await js("return !!document.querySelector('.lyrics-overlay')"), false);
  });
});

describe("the playheads", () => {
  test("each form rides the waveform at the position", async () => {
    for (const playhead of ["line", "dot", "pacman", "none"]) {
      // The form is a stored setting, read when the page starts.
      await js(`const settings = JSON.parse(localStorage.getItem('lumisong.settings') || '{}');
                settings.playhead = arguments[0]; settings.barViz = true;
                localStorage.setItem('lumisong.settings', JSON.stringify(settings));
                window.__beforeReload = true; location.reload();`, [playhead]);
      await eventually(() => js("return !window.__beforeReload"), 30000, "page reloaded");
      // The program keeps the password for its life, so the reload signs in by itself.
      await eventually(() => js("return !!document.querySelector('.player-bar')"), 30000, "signed in again");
      await playSong("Northern Lights", "Polar Drift");
      await press(".player-controls .btn-round");
      await eventually(async () => (await status()).paused, 10000, "engine paused");
      assert.equal((await rawCall(client, "player_seek", { positionSecs: 2 })).answer, "1null");
      await eventually(async () => (await js("return document.querySelector('.player-seek .time').textContent")) === "0:02", 5000, "at 2 s");
      await js("return new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)))");
      // The marker's column: accent pixels at the middle of the bar above the line.
      const column = await js(`const canvas = document.querySelector('canvas.wave-seek');
        const ctx = canvas.getContext('2d'); const x = Math.round(canvas.width / 2);
        const at = (dx, y) => [...ctx.getImageData(x + dx, y, 1, 1).data];
        // The marker may sit between two pixel columns: the stronger of the
        // three around the middle.
        const strongest = (y) => [-1, 0, 1].map((dx) => at(dx, y)).reduce((a, b) => (b[3] > a[3] ? b : a));
        return [0.05, 0.3, 0.45].map((y) => strongest(Math.round(canvas.height * y)));`);
      // Opaque: the marker itself, not the line's glow.
      const lit = column.map(([, , , a]) => a > 200);
      const expected = { line: [true, true, true], dot: [false, false, true], pacman: [false, true, true], none: [false, false, false] };
      assert.deepEqual(lit, expected[playhead], `${playhead}: ${JSON.stringify(column)}`);
      await shot(".player-bar", `player-bar-${playhead}`);
    }
  });
});

// The level of what the app's streams play, in 5 ms blocks (the peak of
// each), recorded from a null sink of this test's own that the app's streams,
// and those it opens meanwhile, are moved to. `act` runs `actAt` ms into the
// recording, which lasts `ms`.
async function recordAppLevels(ms, actAt, act) {
  const pactl = (...args) => execFileSync("pactl", args, { encoding: "utf8" });
  const sink = `lumisong_e2e_player_${process.pid}`;
  const before = pactl("get-default-sink").trim();
  const module = pactl("load-module", "module-null-sink", `sink_name=${sink}`, "rate=48000").trim();
  try {
    pactl("set-default-sink", sink);
    const inputs = JSON.parse(pactl("--format=json", "list", "sink-inputs"));
    for (const input of inputs.filter((i) => /lumisong/i.test(i.properties?.["application.process.binary"] ?? "")))
      pactl("move-sink-input", String(input.index), sink);
    const recorder = spawn("parec", ["-d", `${sink}.monitor`, "--raw", "--format=s16le", "--channels=2", "--rate=48000"]);
    const chunks = [];
    const started = new Promise((resolve) => recorder.stdout.once("data", resolve));
    recorder.stdout.on("data", (chunk) => chunks.push(chunk));
    await started;
    const from = Date.now();
    await new Promise((resolve) => setTimeout(resolve, actAt));
    await act();
    await new Promise((resolve) => setTimeout(resolve, Math.max(0, ms - (Date.now() - from))));
    recorder.kill();
    await new Promise((resolve) => recorder.once("close", resolve));
    const audio = Buffer.concat(chunks);
    const block = 240 * 4; // 5 ms of 48 kHz stereo, 16 bits
    const levels = [];
    for (let at = 0; at + block <= audio.length; at += block) {
      let peak = 0;
      for (let i = at; i < at + block; i += 2) peak = Math.max(peak, Math.abs(audio.readInt16LE(i)));
      levels.push(peak);
    }
    return levels;
  } finally {
    pactl("set-default-sink", before);
    pactl("unload-module", module);
  }
}

// The levels as a picture: one column per block, the level as its height.
function levelPicture(levels, full) {
  const height = 120;
  return {
    width: levels.length,
    height,
    at: (x, y) => (height - 1 - y < (levels[x] / full) * (height - 10) ? [60, 200, 120] : [16, 16, 24]),
  };
}

describe("a song chosen while it loads", () => {
  test("what played before falls silent in one smooth fade, and nothing else is heard", async () => {
    const control = (path, body = {}) =>
      fetch(`${music.url}/__test/${path}`, { method: "POST", body: JSON.stringify(body) }).then((r) => {
        assert.equal(r.status, 200, `${path} taken`);
      });
    // The steady tone under repeat one, not near its end.
    await playSong("Northern Lights", "Polar Drift");
    if ((await status()).paused) await press(".player-controls .btn-round");
    assert.equal(await title(".player-controls .repeat"), "Repeat: one");
    await openAlbumIn(js, "Delta");
    await eventually(() => js("return document.body.textContent.includes('Confluence')"), 20000, "Delta listed");
    await eventually(
      async () => {
        const s = await status();
        return !s.paused && s.positionSecs > 0.3 && s.positionSecs < 1.8;
      },
      10000,
      "the tone early in its loop",
    );
    // Confluence loads for 4 s: long after the fade is over.
    await control("fault", { endpoint: "stream", when: { id: "tr-7-1" }, delayMs: 4000, times: 1 });
    try {
      const levels = await recordAppLevels(1500, 400, async () => {
        await clickSongIn(js, "Confluence");
        writeFileSync(join(SHOTS, "chosen-while-it-loads.png"), await client.screenshot());
      });
      const steady = levels.slice(20, 70).sort((a, b) => a - b);
      const full = steady[steady.length >> 1];
      assert.ok(full > 1000, `the tone heard before: ${full}`);
      writeFileSync(join(SHOTS, "fade-levels.png"), encodePng(levelPicture(levels, full)));
      // The fade: from the last block at the tone's level to the first of
      // the silence that lasts to the end (a hiccup of the sound server
      // before the click is not part of it).
      const end = levels.findLastIndex((level) => level >= 0.01 * full) + 1;
      let start = end;
      while (start > 0 && levels[start - 1] < 0.9 * full) start--;
      const around = levels.slice(Math.max(0, start - 4), end + 4).join(" ");
      assert.ok(start >= 80, `the tone fades after the click: ${around}`);
      // Nothing but the old song: silence while the chosen one loads.
      assert.ok((levels.length - end) * 5 >= 300, `silent while loading: ${levels.slice(start).join(" ")}`);
      // A straight line to silence in about 300 ms: each 5 ms about a 60th
      // of the level lower, never a step.
      let step = 0;
      for (let i = start; i <= end; i++) step = Math.max(step, levels[i - 1] - levels[i]);
      assert.ok(step < 0.12 * full, `largest step ${step} of ${full}: ${around}`);
      const fadeMs = (end - start) * 5;
      assert.ok(fadeMs >= 150 && fadeMs <= 600, `faded over ${fadeMs} ms: ${around}`);
      const s = await status();
      assert.equal(s.songId, "tr-7-1");
      assert.equal(await js("return document.querySelector('.player-title')?.textContent"), "Confluence");
      console.log("fade", JSON.stringify({ full, fadeMs, step }));
    } finally {
      await control("clear-faults");
    }
  });
});
