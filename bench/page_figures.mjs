// The page's start-up, memory and CPU against references in the same run:
//   - first paint of the signed-in frame with a saved login against a bare
//     WebKitGTK window (bench_bare_window), both timed to two animation
//     frames after load, and when each window mapped;
//   - idle memory of the app and its web view's processes (PSS, RSS, unique)
//     against the bare window's;
//   - CPU of the app, its web view and the sound server while a song plays
//     against mpv playing the same file, then paused and idle;
//   - the page's script bundle.
// Needs: a bench build, a display and a PulseAudio server (scripts/test-services.sh), gnome-keyring, WebKitWebDriver, mpv.
//   cmake --preset bench && cmake --build --preset bench -j2
//   LUMISONG_E2E_APP=build/bench/src/lumisong LUMISONG_E2E_TEST_SERVER=build/bench/tools/lumisong-test-server \
//   node bench/page_figures.mjs [runs]

import { spawn } from "node:child_process";
import { existsSync, readdirSync, readFileSync, writeFileSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { gzipSync } from "node:zlib";

import {
  APP,
  appCapabilities,
  eventually,
  privateEnvironment,
  requireDisplay,
  start,
  startDriver,
  startKeyring,
  startTestServer,
  stopAndWait,
} from "../tests/e2e/harness.mjs";
import { cpuOf, descendants, memoryOf, soundServer } from "./proc_figures.mjs";

requireDisplay();
const RUNS = Number(process.argv[2] ?? 5);
const SECONDS = Number(process.env.BENCH_SECONDS ?? 10);
const BARE = process.env.LUMISONG_BENCH_BARE ?? resolve(dirname(APP), "..", "bench", "bench_bare_window");
const wait = (ms) => new Promise((done) => setTimeout(done, ms));
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const ratio = (a, b) => (b > 0 ? (a / b).toFixed(2) + "x" : "n/a");

// --- processes -------------------------------------------------------------

// Cores used over `seconds` by the processes `pick()` names (read at the start).
async function coresOver(seconds, pick) {
  const pids = pick();
  const before = cpuOf(pids);
  await wait(seconds * 1000);
  return (cpuOf(pids) - before) / seconds;
}

// --- one start of a window program -------------------------------------------

// Starts `program`, waits for its "startup: " lines, idles, reads memory and
// idle CPU, stops it.
async function oneStart(program, env) {
  const child = start(program, [], { env: { ...env, LUMISONG_TRACE_STARTUP: "1" } });
  const times = {};
  await eventually(() => {
    for (const [, what, ms] of child.stderrText.matchAll(/startup: (window mapped|page loaded|page painted) after (\d+) ms/g))
      times[what] = Number(ms);
    return times["page painted"] !== undefined;
  }, 60000, `${program} painted`);
  await wait(4000);
  const memory = memoryOf(child.pid);
  const idle = await coresOver(SECONDS / 2, () => [child.pid, ...descendants(child.pid)]);
  await stopAndWait(child);
  await wait(1000);
  return { times, memory, idle };
}

// --- the run -------------------------------------------------------------------

const { env, cleanup } = await privateEnvironment("bench-page");
const keyring = await startKeyring(env);
const music = await startTestServer();
env.LUMISONG_SIGN_IN_SERVER = music.url;
env.LUMISONG_SIGN_IN_USER = "demo";

let driver, client;
async function openSession() {
  ({ driver, client } = await startDriver(env));
  await client.start(appCapabilities(join(env.HOME, "exit-code")));
  await client.setTimeouts({ script: 60000, pageLoad: 60000 });
}
async function closeSession() {
  await client.stop().catch(() => {});
  await stopAndWait(driver);
  await wait(1000);
}
const js = (script, args = []) => client.execute(script, args);
const signedIn = () => eventually(() => js("return !!document.querySelector('.frame > .app .sidebar')"), 60000, "signed in");

try {
  // Sign in once through the login screen: the login is saved.
  await openSession();
  await eventually(() => js("return !!document.querySelector('#sign-in-server')?.value"), 60000, "sign-in form");
  await js(`const field = document.querySelector('#sign-in-password');
            field.value = 'demo'; field.dispatchEvent(new Event('input', {bubbles: true}));
            document.querySelector('#sign-in-submit').click();`);
  await signedIn();
  await js("localStorage.setItem('lumisong.repeat', 'one')");
  await closeSession();

  // Starts with the saved login, each beside a start of the bare window.
  const app = [];
  const bare = [];
  const appEnv = { ...env };
  delete appEnv.LUMISONG_AUTOMATION;
  for (let run = 0; run <= RUNS; run++) {
    const a = await oneStart(APP, appEnv);
    const b = await oneStart(BARE, appEnv);
    // The first pair creates the web views' storage: not counted.
    if (run > 0) {
      app.push(a);
      bare.push(b);
    }
  }
  const times = (runs, what) => median(runs.map((r) => r.times[what] ?? NaN));
  const mem = (runs, what) => median(runs.map((r) => r.memory[what]));
  console.log(`first paint, median of ${RUNS}: app ${times(app, "page painted")} ms, bare ${times(bare, "page painted")} ms: ${ratio(times(app, "page painted"), times(bare, "page painted"))}`);
  for (const [name, runs] of [["app", app], ["bare", bare]]) {
    console.log(`  ${name}: window mapped ${times(runs, "window mapped")} ms, page loaded ${times(runs, "page loaded")} ms, painted ${times(runs, "page painted")} ms`);
  }
  for (const what of ["pss", "rss", "uss"]) {
    console.log(`idle memory ${what.toUpperCase()}, median: app ${mem(app, what).toFixed(1)} MiB, bare ${mem(bare, what).toFixed(1)} MiB: ${ratio(mem(app, what), mem(bare, what))}`);
  }
  const idleApp = median(app.map((r) => r.idle));
  const idleBare = median(bare.map((r) => r.idle));
  console.log(`idle CPU, signed in, nothing queued: app ${(idleApp * 100).toFixed(2)}% of a core, bare ${(idleBare * 100).toFixed(2)}%`);

  // The saved login signs in by itself; play one song over and over.
  await openSession();
  await signedIn();
  await eventually(() => js(`const card = [...document.querySelectorAll('.album-card')].find((c) => c.textContent.includes('Northern Lights'));
                             if (card) card.click(); return !!card;`), 30000, "album");
  await eventually(() => js(`const row = [...document.querySelectorAll('.song-row, .track-row')].find((r) => r.textContent.includes('Polar Drift'));
                             if (row) row.click(); return !!row;`), 20000, "song");
  await eventually(() => js("return document.querySelector('.player-title')?.textContent === 'Polar Drift'"), 20000, "playing");
  await wait(2000);
  const ours = () => [...descendants(driver.pid), ...soundServer()];
  const playing = await coresOver(SECONDS, ours);
  await js("document.querySelector('.player-controls .btn-round').click()");
  await wait(2000);
  const pausedAll = await coresOver(SECONDS, ours);
  const paused = await coresOver(SECONDS, () => descendants(driver.pid));
  await closeSession();

  // mpv playing the same file from the same server.
  const url = `${music.url}/rest/stream?id=tr-1-3&u=demo&p=demo&v=1.16.1&c=bench&f=json`;
  const answer = await fetch(url);
  const song = join(env.HOME, "song" + ({ "audio/flac": ".flac", "audio/mpeg": ".mp3", "audio/ogg": ".ogg" }[answer.headers.get("content-type")] ?? ""));
  writeFileSync(song, Buffer.from(await answer.arrayBuffer()));
  if (!answer.headers.get("content-type")?.startsWith("audio/")) console.log("the song could not be fetched:", readFileSync(song, "utf8").slice(0, 200));
  const mpv = spawn("mpv", ["--no-video", "--ao=pulse", "--loop-file=inf", "--really-quiet", "--no-config", song], { stdio: "ignore" });
  await wait(3000);
  const reference = await coresOver(SECONDS, () => [mpv.pid, ...descendants(mpv.pid), ...soundServer()]);
  const stillPlaying = mpv.exitCode === null;
  mpv.kill("SIGTERM");
  console.log(`CPU playing, app + web view + sound server: ${(playing * 100).toFixed(2)}% of a core, mpv + sound server ${(reference * 100).toFixed(2)}%: ${ratio(playing, reference)}${stillPlaying ? "" : " (mpv ended early)"}`);
  console.log(`CPU paused: app + web view ${(paused * 100).toFixed(2)}% of a core (with the sound server ${(pausedAll * 100).toFixed(2)}%)`);

  // The page's script bundle.
  const assets = [join(dirname(APP), "..", "ui", "dist", "assets"), join(dirname(APP), "..", "..", "..", "ui", "dist", "assets")].find(existsSync);
  if (assets) {
    for (const file of readdirSync(assets).filter((f) => f.endsWith(".js"))) {
      const bytes = readFileSync(join(assets, file));
      console.log(`script bundle ${file}: ${(bytes.length / 1024).toFixed(1)} KiB, gzip ${(gzipSync(bytes).length / 1024).toFixed(1)} KiB`);
    }
  } else {
    console.log("script bundle: no ui/dist/assets found");
  }
} finally {
  await client?.stop().catch(() => {});
  await Promise.all([stopAndWait(driver), stopAndWait(music.server), stopAndWait(keyring)]);
  await cleanup();
}
process.exit(0);
