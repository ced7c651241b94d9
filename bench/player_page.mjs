// What a played second costs with the window shown, against references in
// the same run, playing the test music server's song into the test
// services' sink:
//   - CPU of the app, its web view's processes and the sound server while it
//     plays with the waveform seek bar (queue panel closed, then open with
//     its bars scene), with each full-screen scene, with the plain bar, and
//     paused; the app's own process apart;
//   - the reference windows (bench_viz_window): the same pictures at the
//     same sizes, drawn by the page's own code in every animation frame from
//     samples and levels recorded from the app, painting as the app paints;
//   - mpv playing the same file with the sound server;
//   - one visualiser read's round trip from the page in each form against a
//     command that answers null, and the frame gaps of the full-screen bars.
// Then the ratios. Build first (bench preset); run under
// scripts/test-services.sh's services:
//   LUMISONG_E2E_APP=build/bench/src/lumisong LUMISONG_E2E_TEST_SERVER=build/bench/tools/lumisong-test-server \
//   node bench/player_page.mjs

import { spawn } from "node:child_process";
import { createRequire } from "node:module";
import { readFileSync, writeFileSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

import {
  APP,
  appCapabilities,
  eventually,
  privateEnvironment,
  requireDisplay,
  start,
  startDriver,
  startTestServer,
  stopAndWait,
} from "../tests/e2e/harness.mjs";
import { descendants, processes, soundServer } from "./proc_figures.mjs";
import { playSong, signIn } from "./page_session.mjs";

requireDisplay();
const HERE = dirname(fileURLToPath(import.meta.url));
const SECONDS = Number(process.env.BENCH_SECONDS ?? 10);
const REFERENCE = process.env.LUMISONG_BENCH_VIZ ?? resolve(dirname(APP), "..", "bench", "bench_viz_window");
const { env, root, cleanup } = await privateEnvironment("bench");
const music = await startTestServer();
env.LUMISONG_SIGN_IN_SERVER = music.url;
env.LUMISONG_SIGN_IN_USER = "demo";
const { driver, client } = await startDriver(env);
const js = (script, args = []) => client.execute(script, args);
const wait = (ms) => new Promise((done) => setTimeout(done, ms));
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const percentile = (values, p) => [...values].sort((a, b) => a - b)[Math.min(values.length - 1, Math.floor(values.length * p))];
const pct = (cores) => (cores * 100).toFixed(1) + "%";

// --- processes -------------------------------------------------------------

// Cores used over SECONDS by `pids`: in all, by the sound server, and by
// process name.
async function cpuOver(pids, label) {
  const sound = new Set(soundServer());
  const read = () => {
    const all = processes();
    return new Map([...pids, ...sound].map((pid) => [pid, all.get(pid)]));
  };
  const before = read();
  await wait(SECONDS * 1000);
  const after = read();
  const out = { total: 0, sound: 0, byName: {} };
  for (const [pid, end] of after) {
    const start = before.get(pid);
    if (!end || !start) continue;
    const used = (end.cpu - start.cpu) / SECONDS;
    out.total += used;
    if (sound.has(pid)) out.sound += used;
    else out.byName[end.name] = (out.byName[end.name] ?? 0) + used;
  }
  const split = Object.entries(out.byName).map(([name, used]) => `${name} ${pct(used)}`);
  console.log(`  ${label}: ${pct(out.total)} (${split.join(", ")}, sound server ${pct(out.sound)})`);
  return out;
}

// The app and its web view's processes, without the driver.
const appProcesses = () => descendants(driver.pid);
const appOwn = (figure) => figure.byName.lumisong ?? 0;
const withoutSound = (figure) => figure.total - figure.sound;

// --- the app ---------------------------------------------------------------

async function signInAndPlay(settings) {
  await signIn(js, settings);
  await playSong(js);
}

const queueOpen = () => js("return !!document.querySelector('.queue-viz')");
async function setQueue(open) {
  if ((await queueOpen()) !== open) await js("document.querySelector(\"button[title='Queue']\").click()");
  await eventually(async () => (await queueOpen()) === open, 5000, "queue panel");
}
const cssSize = (selector) =>
  js(`const r = document.querySelector(arguments[0]).getBoundingClientRect(); return {width: r.width, height: r.height};`, [selector]);

// Samples and levels as the engine gives them, one set per animation frame.
const recordFrames = (count) =>
  client.executeAsync(`const done = arguments[arguments.length - 1];
    const call = (cmd, args) => window.webkit.messageHandlers.lumisong.postMessage(JSON.stringify({cmd, args}))
      .then((a) => JSON.parse(a.slice(1)).map((v) => +v.toFixed(4)));
    const out = {samples: [], bars: [], radial: []};
    const step = async () => {
      out.samples.push(await call('viz_samples', {}));
      out.bars.push(await call('viz_spectrum', {bands: 72}));
      out.radial.push(await call('viz_spectrum', {bands: 96}));
      if (out.samples.length < ${count}) requestAnimationFrame(step); else done(out);
    };
    requestAnimationFrame(step);`);

async function roundTrips() {
  const trips = await client.executeAsync(`const done = arguments[arguments.length - 1];
    const call = (cmd, args) => window.webkit.messageHandlers.lumisong.postMessage(JSON.stringify({cmd, args}));
    const decode = (answer) => { const text = JSON.parse(answer.slice(1)); const bin = atob(text);
      const bytes = new Uint8Array(bin.length); for (let i = 0; i < bin.length; i++) bytes[i] = bin.charCodeAt(i);
      return new Float32Array(bytes.buffer); };
    const columns = document.querySelector('canvas.wave-seek')?.width ?? 600;
    const kinds = {
      nullCommand: () => call('media_clear', {}),
      samplesJson: () => call('viz_samples', {}).then((a) => new Float32Array(JSON.parse(a.slice(1)))),
      samplesCompact: () => call('viz_samples', {format: 'f32le'}).then(decode),
      samplesFrame: () => fetch('/viz/frame?columns=' + columns, {cache: 'no-store'}).then((r) => r.arrayBuffer()),
      spectrumCompact: () => call('viz_spectrum', {bands: 72, format: 'f32le'}).then(decode),
      spectrumFrame: () => fetch('/viz/frame?bands=72', {cache: 'no-store'}).then((r) => r.arrayBuffer()),
    };
    (async () => {
      const out = {};
      for (const name of Object.keys(kinds)) out[name] = [];
      for (let round = 0; round < 300; round++)
        for (const [name, run] of Object.entries(kinds)) {
          const t = performance.now(); await run(); const dt = performance.now() - t;
          if (round >= 20) out[name].push(dt);
        }
      done(out);
    })();`);
  return Object.fromEntries(Object.entries(trips).map(([k, v]) => [k, +median(v).toFixed(3)]));
}

// --- the reference windows -------------------------------------------------

async function referencePage(canvases, recorded) {
  const require = createRequire(join(HERE, "..", "ui", "package.json"));
  const esbuild = require("esbuild");
  const bundle = await esbuild.build({
    entryPoints: [join(HERE, "reference", "viz_page.ts")],
    bundle: true,
    write: false,
    format: "iife",
    target: "es2020",
  });
  const data = JSON.stringify({ canvases, ...recorded });
  return `<!doctype html><html><head><meta charset="utf-8"><title>Reference</title>
<style>:root { --accent: #dc143c; } body { margin: 0; background: #000; }</style></head><body>
<script>window.REFERENCE = ${data};</script><script>${bundle.outputFiles[0].text}</script></body></html>`;
}

async function referenceCpu(name, canvases, recorded) {
  const file = join(root, `reference-${name}.html`);
  writeFileSync(file, await referencePage(canvases, recorded));
  const window = start(REFERENCE, [file], { env });
  await wait(3000);
  const figure = await cpuOver([window.pid, ...descendants(window.pid)], `reference ${name}`);
  await stopAndWait(window);
  await wait(500);
  return withoutSound(figure);
}

// --- the run -----------------------------------------------------------------

const app = {};
const sizes = {};
let recorded;
let trips;
let barsFrames;
try {
  await client.start(appCapabilities(join(env.HOME, "exit-code")));
  await client.setTimeouts({ script: 120000, pageLoad: 60000 });
  await eventually(() => js("return !!document.querySelector('#sign-in-server')?.value"), 60000, "page");

  console.log("CPU, % of one core, over", SECONDS, "s each:");
  await signInAndPlay({ barViz: true });
  await setQueue(false);
  recorded = await recordFrames(60);
  sizes.waveform = await cssSize("canvas.wave-seek");
  trips = await roundTrips();
  await wait(1000);
  app.waveform = await cpuOver(appProcesses(), "app, waveform bar, queue panel closed");
  await setQueue(true);
  sizes.panel = await cssSize(".queue-viz-canvas");
  await wait(1000);
  app.panel = await cpuOver(appProcesses(), "app, waveform bar, queue panel open (bars)");
  await setQueue(false);

  await js("document.querySelector(\"button[title='Full-screen visualizer']\").click()");
  for (const [scene, label] of [["bars", "Bars"], ["radial", "Radial"], ["wave", "Wave"]]) {
    await js(`[...document.querySelectorAll('.viz-scenes .tabbtn')].find((b) => b.textContent === arguments[0]).click()`, [label]);
    await wait(1000);
    sizes.full ??= await cssSize("canvas.viz-full");
    if (scene === "bars")
      barsFrames = await client.executeAsync(`const done = arguments[arguments.length - 1];
        const gaps = []; let last = performance.now(); const end = last + 3000;
        const step = (now) => { gaps.push(now - last); last = now; if (now < end) requestAnimationFrame(step); else done(gaps); };
        requestAnimationFrame(step);`);
    app[scene] = await cpuOver(appProcesses(), `app, full-screen ${scene}`);
  }
  await js("document.querySelector('.viz-hint').click()");

  await wait(500);
  await js("document.querySelector('.player-controls .btn-round').click()");
  await wait(1500);
  app.paused = await cpuOver(appProcesses(), "app, waveform bar, paused");

  await signInAndPlay({ barViz: false });
  await setQueue(false);
  await wait(500);
  app.plain = await cpuOver(appProcesses(), "app, plain bar");
} finally {
  await client.stop().catch(() => {});
  await stopAndWait(driver);
}

try {
  const canvas = (kind, size) => ({ kind, width: size.width, height: size.height });
  const reference = {
    waveform: await referenceCpu("waveform", [canvas("waveform", sizes.waveform)], recorded),
    panel: await referenceCpu("waveform and panel bars", [canvas("waveform", sizes.waveform), canvas("bars", sizes.panel)], recorded),
  };
  for (const scene of ["bars", "radial", "wave"]) reference[scene] = await referenceCpu(`full-screen ${scene}`, [canvas(scene, sizes.full)], recorded);

  // mpv playing the same file from the same server.
  const answer = await fetch(`${music.url}/rest/stream?id=tr-1-3&u=demo&p=demo&v=1.16.1&c=bench&f=json`);
  const type = answer.headers.get("content-type") ?? "";
  const song = join(env.HOME, "song" + ({ "audio/flac": ".flac", "audio/mpeg": ".mp3", "audio/ogg": ".ogg" }[type] ?? ""));
  writeFileSync(song, Buffer.from(await answer.arrayBuffer()));
  if (!type.startsWith("audio/")) console.log("the song could not be fetched:", readFileSync(song, "utf8").slice(0, 200));
  const mpv = spawn("mpv", ["--no-video", "--ao=pulse", "--loop-file=inf", "--really-quiet", "--no-config", song], { stdio: "ignore", env });
  await wait(3000);
  const mpvCpu = (await cpuOver([mpv.pid, ...descendants(mpv.pid)], "mpv")).total;
  mpv.kill("SIGTERM");

  console.log("canvas sizes (CSS px):", JSON.stringify(sizes));
  console.log("one read's round trip, median ms:", JSON.stringify(trips));
  const under = barsFrames.filter((g) => g <= 16.7).length / barsFrames.length;
  console.log(`full-screen bars frame gaps: median ${median(barsFrames).toFixed(2)} ms, 95th percentile ${percentile(barsFrames, 0.95).toFixed(2)} ms, ${(under * 100).toFixed(1)}% under 16.7 ms`);
  console.log("ratios (target in brackets):");
  const line = (what, value, target) => console.log(`  ${what}: ${value.toFixed(2)}x (<= ${target})${value <= target ? "" : "  MISSED"}`);
  for (const [key, label] of [["waveform", "waveform bar"], ["panel", "waveform bar + queue panel's bars"], ["bars", "full-screen bars"], ["radial", "full-screen radial"], ["wave", "full-screen wave"]]) {
    line(`${label} / (reference + mpv) [${pct(app[key].total)} / (${pct(reference[key])} + ${pct(mpvCpu)})]`, app[key].total / (reference[key] + mpvCpu), 1.3);
  }
  line(`plain bar / mpv [${pct(app.plain.total)} / ${pct(mpvCpu)}]`, app.plain.total / mpvCpu, 1.3);
  const drawing = ["waveform", "panel", "bars", "radial", "wave"];
  const own = Math.max(...drawing.map((key) => appOwn(app[key])));
  console.log(`  the app's own process while a loop draws, worst: ${pct(own)} of a core (<= 3%)${own <= 0.03 ? "" : "  MISSED"}`);
  const paused = withoutSound(app.paused);
  console.log(`  paused, app + web processes: ${pct(paused)} of a core (<= 1%)${paused <= 0.01 ? "" : "  MISSED"}`);
} finally {
  await stopAndWait(music.server);
  await cleanup();
}
process.exit(0);
