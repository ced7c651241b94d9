// Figures of the player's page in the real window under the test display,
// playing the test music server's tone into the test services' sink:
//   - one visualiser read's round trip from the page (JSON list, the compact
//     form decoded into floats) against a command that answers null;
//   - the CPU time of the program and its web view while playing with the
//     waveform seek bar against the plain bar, and with the full-screen bars;
//   - the frame intervals while the full-screen bars scene runs.
// Everything is measured in the same run. Build first; run under
// scripts/test-services.sh's services:
//   LUMISONG_E2E_APP=build/ci/src/lumisong LUMISONG_E2E_TEST_SERVER=build/ci/tools/lumisong-test-server \
//   LUMISONG_E2E_TRAY_HOST=build/ci/tests/e2e/lumisong-e2e-tray-host node bench/player_page.mjs

import { join } from "node:path";

import {
  appCapabilities,
  eventually,
  privateEnvironment,
  startDriver,
  startTestServer,
  stopAndWait,
} from "../tests/e2e/harness.mjs";
import { cpuOver as treeCpuOver } from "./proc_figures.mjs";

const SECONDS = Number(process.env.BENCH_SECONDS ?? 10);
const { env, cleanup } = await privateEnvironment("bench");
const music = await startTestServer();
env.LUMISONG_SIGN_IN_SERVER = music.url;
env.LUMISONG_SIGN_IN_USER = "demo";
const { driver, client } = await startDriver(env);
const js = (script, args = []) => client.execute(script, args);
const wait = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const cpuOver = (seconds, label) => treeCpuOver(driver.pid, seconds, label);

async function signInAndPlay(settings) {
  await js(
    `localStorage.setItem('lumisong.settings', JSON.stringify(Object.assign(JSON.parse(localStorage.getItem('lumisong.settings') || '{}'), arguments[0])));
     localStorage.setItem('lumisong.repeat', 'one'); window.__beforeReload = true; location.reload();`,
    [settings],
  );
  await eventually(() => js("return !window.__beforeReload"), 30000, "page reloaded");
  await eventually(() => js("return !!document.querySelector('#sign-in-server')?.value"), 60000, "sign-in form");
  await js(`const field = document.querySelector('#sign-in-password');
            field.value = 'demo'; field.dispatchEvent(new Event('input', {bubbles: true}));
            document.querySelector('#sign-in-submit').click();`);
  await eventually(() => js("return !!document.querySelector('.player-bar')"), 30000, "signed in");
  await eventually(() => js(`const card = [...document.querySelectorAll('.album-card')].find((c) => c.textContent.includes('Northern Lights'));
                             if (card) card.click(); return !!card;`), 20000, "album");
  await eventually(() => js(`const row = [...document.querySelectorAll('.song-row')].find((r) => r.textContent.includes('Polar Drift'));
                             if (row) row.click(); return !!row;`), 20000, "song");
  await eventually(() => js("return document.querySelector('.player-title')?.textContent === 'Polar Drift'"), 20000, "playing");
  await wait(1500);
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const percentile = (values, p) => [...values].sort((a, b) => a - b)[Math.min(values.length - 1, Math.floor(values.length * p))];

try {
  await client.start(appCapabilities(join(env.HOME, "exit-code")));
  await client.setTimeouts({ script: 120000, pageLoad: 60000 });
  await eventually(() => js("return !!document.querySelector('#sign-in-server')?.value"), 60000, "page");

  await signInAndPlay({ barViz: true });
  // The queue panel's scene would run beside the bar's loop: closed.
  await js("document.querySelector(\"button[title='Hide queue']\")?.click()");
  const idle = await roundTrips();
  console.log("round trip medians, playing with the waveform loop running (ms):", JSON.stringify(idle.figures), "samples per read:", idle.count);
  await js("document.querySelector('.player-controls .btn-round').click()");
  await wait(1000);
  const paused = await roundTrips();
  console.log("round trip medians, paused, no loop running (ms):", JSON.stringify(paused.figures), "samples per read:", paused.count);
  await js("document.querySelector('.player-controls .btn-round').click()");
  await wait(1000);
  const waveform = await cpuOver(SECONDS, "waveform bar");
  await signInAndPlay({ barViz: false });
  await js("document.querySelector(\"button[title='Hide queue']\")?.click()");
  await wait(500);
  const plain = await cpuOver(SECONDS, "plain bar");
  await js("document.querySelector(\"button[title='Full-screen visualizer']\").click()");
  await js(`[...document.querySelectorAll('.viz-scenes .tabbtn')].find((b) => b.textContent === 'Bars').click()`);
  await wait(1000);
  const frames = await client.executeAsync(`const done = arguments[arguments.length - 1];
    const gaps = []; let last = performance.now(); const end = last + 5000;
    const step = (now) => { gaps.push(now - last); last = now; if (now < end) requestAnimationFrame(step); else done(gaps); };
    requestAnimationFrame(step);`);
  const bars = await cpuOver(SECONDS, "full-screen bars");
  report(waveform, plain, bars, frames);
} finally {
  await client.stop();
  await Promise.all([stopAndWait(driver), stopAndWait(music.server)]);
  await cleanup();
}

async function roundTrips() {
  const trips = await client.executeAsync(`const done = arguments[arguments.length - 1];
    const call = (cmd, args) => window.webkit.messageHandlers.lumisong.postMessage(JSON.stringify({cmd, args}));
    const decode = (answer) => { const text = JSON.parse(answer.slice(1)); const bin = atob(text);
      const bytes = new Uint8Array(bin.length); for (let i = 0; i < bin.length; i++) bytes[i] = bin.charCodeAt(i);
      return new Float32Array(bytes.buffer); };
    const kinds = {
      nullCommand: () => call('media_clear', {}),
      statusCommand: () => call('player_status', {}),
      samplesJson: () => call('viz_samples', {}).then((a) => new Float32Array(JSON.parse(a.slice(1)))),
      samplesCompact: () => call('viz_samples', {format: 'f32le'}).then(decode),
      spectrumJson: () => call('viz_spectrum', {bands: 72}).then((a) => new Float32Array(JSON.parse(a.slice(1)))),
      spectrumCompact: () => call('viz_spectrum', {bands: 72, format: 'f32le'}).then(decode),
    };
    (async () => {
      const out = {};
      for (const name of Object.keys(kinds)) out[name] = [];
      for (let round = 0; round < 300; round++)
        for (const [name, run] of Object.entries(kinds)) {
          const t = performance.now(); const value = await run(); const dt = performance.now() - t;
          if (round >= 20) out[name].push(dt);
          if (name === 'samplesCompact' && round === 50) out.sampleCount = value.length;
        }
      done(out);
    })();`);
  const figures = Object.fromEntries(
    Object.entries(trips)
      .filter(([, v]) => Array.isArray(v))
      .map(([k, v]) => [k, +median(v).toFixed(3)]),
  );
  figures.compactVsNull = +(figures.samplesCompact / figures.nullCommand).toFixed(2);
  figures.jsonVsNull = +(figures.samplesJson / figures.nullCommand).toFixed(2);
  return { figures, count: trips.sampleCount };
}

function report(waveform, plain, bars, frames) {
  console.log(
    "CPU (cores) waveform bar:", waveform.toFixed(3), "plain bar:", plain.toFixed(3),
    "ratio:", (waveform / plain).toFixed(2), "full-screen bars:", bars.toFixed(3),
  );
  const under = frames.filter((g) => g <= 16.7).length / frames.length;
  console.log(
    "full-screen bars frames:", frames.length, "median gap (ms):", median(frames).toFixed(2),
    "95th percentile (ms):", percentile(frames, 0.95).toFixed(2), "share under 16.7 ms:", (under * 100).toFixed(1) + "%",
  );
}
