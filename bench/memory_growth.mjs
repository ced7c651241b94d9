// Whether the app's memory stays flat while it plays for a long time: one
// song on repeat with the waveform seek bar and the queue panel's bars scene
// drawing, the window shown for the first half of the run and unmapped for
// the second. Every SAMPLE_SECONDS it reads the PSS of the app's process tree
// (and of each process name apart); it then prints the growth in MB per hour
// after the first 5 minutes, for the whole run and for each half, by a least
// squares line (target <= 10 MB/h). The target is judged on the tree's own
// memory, the PSS of its anonymous and shared-memory pages: the PSS of the
// libraries' file pages moves whenever any other program on the machine maps
// or drops the same files (another web view's start, a build), by tens of MB
// either way, and is printed beside it.
// Build first (bench preset); run under scripts/test-services.sh's services:
//   LUMISONG_E2E_APP=build/bench/src/lumisong LUMISONG_E2E_TEST_SERVER=build/bench/tools/lumisong-test-server \
//   BENCH_MINUTES=60 node bench/memory_growth.mjs

import { execFileSync } from "node:child_process";
import { readFileSync } from "node:fs";
import { join } from "node:path";

import {
  appCapabilities,
  eventually,
  privateEnvironment,
  requireDisplay,
  startDriver,
  startTestServer,
  stopAndWait,
} from "../tests/e2e/harness.mjs";
import { playSong, signIn } from "./page_session.mjs";
import { descendants, processes } from "./proc_figures.mjs";

requireDisplay();
const MINUTES = Number(process.env.BENCH_MINUTES ?? 30);
const SAMPLE_SECONDS = Number(process.env.BENCH_SAMPLE_SECONDS ?? 30);
const SETTLE_MINUTES = 5;
const TARGET = 10;
const wait = (ms) => new Promise((done) => setTimeout(done, ms));

// MiB of PSS of each process of the tree, summed per name; `kinds` gets the
// anonymous, file and shared parts of each name apart.
function pssByName(pids, kinds = {}) {
  const all = processes();
  const out = {};
  for (const pid of pids) {
    try {
      const text = readFileSync(`/proc/${pid}/smaps_rollup`, "utf8");
      const field = (key) => Number(new RegExp(`^${key}:\\s+(\\d+)`, "m").exec(text)?.[1] ?? 0) / 1024;
      const name = all.get(pid)?.name ?? "?";
      out[name] = (out[name] ?? 0) + field("Pss");
      const kind = (kinds[name] ??= { anon: 0, file: 0, shmem: 0, uss: 0 });
      kind.uss += field("Private_Clean") + field("Private_Dirty");
      kind.anon += field("Pss_Anon");
      kind.file += field("Pss_File");
      kind.shmem += field("Pss_Shmem");
    } catch {
      // Gone meanwhile.
    }
  }
  return out;
}

const sum = (record) => Object.values(record).reduce((a, b) => a + b, 0);

// MB per hour of the least squares line through [minutes, MiB] points.
function slope(points) {
  if (points.length < 2) return NaN;
  const n = points.length;
  const mx = points.reduce((a, [x]) => a + x, 0) / n;
  const my = points.reduce((a, [, y]) => a + y, 0) / n;
  const sxy = points.reduce((a, [x, y]) => a + (x - mx) * (y - my), 0);
  const sxx = points.reduce((a, [x]) => a + (x - mx) ** 2, 0);
  return (sxy / sxx) * 60;
}

const { env, cleanup } = await privateEnvironment("bench-memory");
const music = await startTestServer();
env.LUMISONG_SIGN_IN_SERVER = music.url;
env.LUMISONG_SIGN_IN_USER = "demo";
const { driver, client } = await startDriver(env);
const js = (script, args = []) => client.execute(script, args);
const samples = [];
try {
  await client.start(appCapabilities(join(env.HOME, "exit-code")));
  await client.setTimeouts({ script: 60000, pageLoad: 60000 });
  await signIn(js, { barViz: true });
  await playSong(js);
  await eventually(() => js("return !!document.querySelector('.queue-viz canvas')"), 10000, "queue panel's scene");
  const app = () => descendants(driver.pid);
  const appPid = app().find((pid) => processes().get(pid)?.name.startsWith("lumisong"));
  const window = execFileSync("xdotool", ["search", "--onlyvisible", "--pid", String(appPid), "--name", "."], { encoding: "utf8" })
    .split("\n")
    .filter(Boolean)[0];

  console.log(`playing on repeat for ${MINUTES} min (window shown, then unmapped from ${MINUTES / 2} min), PSS every ${SAMPLE_SECONDS} s:`);
  const started = Date.now();
  let hidden = false;
  for (;;) {
    const minutes = (Date.now() - started) / 60000;
    if (!hidden && minutes >= MINUTES / 2) {
      execFileSync("xdotool", ["windowunmap", "--sync", window]);
      hidden = true;
    }
    const kinds = {};
    const byName = pssByName(app(), kinds);
    const part = (key) => Object.values(kinds).reduce((a, k) => a + k[key], 0);
    const own = part("anon") + part("shmem");
    const byOwn = Object.fromEntries(Object.entries(kinds).map(([name, k]) => [name, k.anon + k.shmem]));
    samples.push({ minutes, hidden, total: sum(byName), own, uss: part("uss"), byName, byOwn });
    const split = Object.entries(byName)
      .filter(([, mb]) => mb > 1)
      .map(([name, mb]) => {
        const { anon, file, shmem } = kinds[name];
        return `${name} ${mb.toFixed(1)} [anon ${anon.toFixed(1)}, file ${file.toFixed(1)}, shmem ${shmem.toFixed(1)}]`;
      })
      .join(", ");
    console.log(`  ${minutes.toFixed(1)} min${hidden ? " hidden" : ""}: PSS ${sum(byName).toFixed(1)} MiB, own ${own.toFixed(1)} (${split})`);
    if (minutes >= MINUTES) break;
    await wait(SAMPLE_SECONDS * 1000);
  }
  const title = await js("return document.querySelector('.player-title')?.textContent");
  console.log(`still playing: ${title}`);
} finally {
  await client.stop().catch(() => {});
  await stopAndWait(driver);
  await stopAndWait(music.server);
  await cleanup();
}

const after = samples.filter((s) => s.minutes >= SETTLE_MINUTES);
// The web process's script heap grows between its collections and drops at
// each by tens of MB, minutes apart: beside the line through every sample, a
// line through the lowest sample of each 5 minutes, what each collection
// leaves.
function floors(points) {
  const buckets = new Map();
  for (const s of points) {
    const bucket = Math.floor(s.minutes / 5);
    if (!buckets.has(bucket) || buckets.get(bucket).own > s.own) buckets.set(bucket, s);
  }
  return [...buckets.values()];
}
const line = (what, points) => {
  const rate = (key, from = points) => slope(from.map((s) => [s.minutes, s[key]]));
  const own = rate("own");
  const floor = rate("own", floors(points));
  const met = own <= TARGET && floor <= TARGET;
  console.log(
    `  ${what}: own (anonymous + shared memory) PSS ${own.toFixed(1)} MB/h, its 5-minute floors ${floor.toFixed(1)} MB/h (<= ${TARGET})${met ? "" : "  MISSED"}; all PSS ${rate("total").toFixed(1)} MB/h, unique ${rate("uss").toFixed(1)} MB/h`,
  );
};
console.log(`PSS growth after the first ${SETTLE_MINUTES} minutes, least squares:`);
line("whole run", after);
line("window shown", after.filter((s) => !s.hidden));
line("window unmapped", after.filter((s) => s.hidden));
const names = new Set(after.flatMap((s) => Object.keys(s.byOwn)));
for (const name of names) {
  const rate = slope(after.map((s) => [s.minutes, s.byOwn[name] ?? 0]));
  console.log(`    ${name}: own PSS ${rate.toFixed(1)} MB/h`);
}
if (after.length > 0)
  for (const s of [after[0], after.at(-1)])
    console.log(`  at ${s.minutes.toFixed(1)} min: own PSS ${s.own.toFixed(1)} MiB, all PSS ${s.total.toFixed(1)}, unique ${s.uss.toFixed(1)}`);
process.exit(0);
