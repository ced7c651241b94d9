// What the hours nobody looks cost, against references in the same run, on
// the test services' display and null sink (% of one core over SECONDS each):
//   - the sound server with no client, at the start and at the end;
//   - the reference window (bench_poll_window): a bare web view whose page
//     asks its host for a status record every 250 ms through a script
//     message with a reply, once drawing nothing and once moving a 600-px
//     progress bar and two time texts;
//   - mpv playing the same song, and paused (these and the reference windows
//     before the app and again after it; the ratios take the mean);
//   - the app signed in with nothing played, from 3 s after the sign-in and
//     from 30 s after it; playing with the plain bar, the window shown and
//     then unmapped; paused, just after Pause, from 5 s after it and after
//     30 s (LUMISONG_BENCH_BEFORE names another build,
//     measured first, so a change shows before and after in one run).
// Each figure is printed for the app's processes and the sound server apart,
// then every ratio against its target. Build first (bench preset); run under
// scripts/test-services.sh's services (BENCH_PERF=idle,plain,... also records
// `perf record -g` of those figures' processes into BENCH_PERF_DIR):
//   LUMISONG_E2E_APP=build/bench/src/lumisong LUMISONG_E2E_TEST_SERVER=build/bench/tools/lumisong-test-server \
//   node bench/quiet_states.mjs

import { execFileSync, spawn } from "node:child_process";
import { connect } from "node:net";
import { readFileSync, writeFileSync } from "node:fs";
import { dirname, join, resolve } from "node:path";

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
import { descendants, processes, runtimeOver, soundServer } from "./proc_figures.mjs";
import { playSong, signIn } from "./page_session.mjs";

requireDisplay();
const SECONDS = Number(process.env.BENCH_SECONDS ?? 10);
// Another build of the app (say, before a change) measured first in the same run.
const BEFORE = process.env.LUMISONG_BENCH_BEFORE;
const POLL = process.env.LUMISONG_BENCH_POLL ?? resolve(dirname(APP), "..", "bench", "bench_poll_window");
// One clock tick of /proc over SECONDS: the smallest difference a figure shows.
const TICK = 0.01 / SECONDS;
const PERF = new Set((process.env.BENCH_PERF ?? "").split(",").filter(Boolean));
const PERF_DIR = process.env.BENCH_PERF_DIR ?? ".";
const { env, cleanup } = await privateEnvironment("bench-quiet");
const music = await startTestServer();
env.LUMISONG_SIGN_IN_SERVER = music.url;
env.LUMISONG_SIGN_IN_USER = "demo";
const wait = (ms) => new Promise((done) => setTimeout(done, ms));
const pct = (cores) => (cores * 100).toFixed(3) + "%";

// Cores used over `seconds` by `pids()` (read again as the window goes on, so
// a helper process that starts meanwhile counts) and, apart, by the sound
// server; the rest split by process name. From the scheduler's own count:
// the tick-based total of /proc/<pid>/stat, in 10 ms steps, is as coarse as
// a quiet process's whole use over the window (printed beside, as "ticks").
async function cpuOver(pids, label, key, seconds = SECONDS) {
  const sound = soundServer();
  const all = () => [...new Set([...pids(), ...sound])];
  const profile =
    PERF.has(key) &&
    spawn("perf", ["record", "-g", "-o", join(PERF_DIR, `perf-${key}.data`), "-p", all().join(","), "--", "sleep", String(seconds)], {
      stdio: "ignore",
    });
  // Watched from the start: on a busy machine perf may end before the window does.
  const profiled = profile && new Promise((done) => profile.on("exit", done));
  const ticks = () => {
    const table = processes();
    return new Map(all().map((pid) => [pid, table.get(pid)]));
  };
  const before = ticks();
  const { used } = await runtimeOver(all, seconds * 1000);
  const after = ticks();
  if (profiled) await profiled;
  const out = { own: 0, sound: 0, byName: {}, ticks: 0 };
  for (const [pid, end] of after) {
    const first = before.get(pid);
    if (end && first && !sound.includes(pid)) out.ticks += (end.cpu - first.cpu) / seconds;
    const cores = (used.get(pid) ?? 0) / seconds;
    if (sound.includes(pid)) out.sound += cores;
    else if (end) {
      out.own += cores;
      out.byName[end.name] = (out.byName[end.name] ?? 0) + cores;
    }
  }
  out.total = out.own + out.sound;
  const split = Object.entries(out.byName)
    .filter(([, cores]) => cores >= 0.00005)
    .map(([name, cores]) => `${name} ${pct(cores)}`);
  console.log(`  ${label}: ${pct(out.own)} (${split.join(", ") || "nothing"}; ticks ${pct(out.ticks)}), sound server ${pct(out.sound)}`);
  return out;
}

// The X window of a process, for unmapping it as a hidden window is.
function windowOf(pid) {
  const found = execFileSync("xdotool", ["search", "--onlyvisible", "--pid", String(pid), "--name", "."], {
    encoding: "utf8",
  })
    .split("\n")
    .filter(Boolean);
  if (found.length === 0) throw new Error(`no window of process ${pid}`);
  return found[0];
}

async function mpvPlaying() {
  const answer = await fetch(`${music.url}/rest/stream?id=tr-1-3&u=demo&p=demo&v=1.16.1&c=bench&f=json`);
  const type = answer.headers.get("content-type") ?? "";
  const song = join(env.HOME, "song" + ({ "audio/flac": ".flac", "audio/mpeg": ".mp3", "audio/ogg": ".ogg" }[type] ?? ""));
  writeFileSync(song, Buffer.from(await answer.arrayBuffer()));
  if (!type.startsWith("audio/")) console.log("the song could not be fetched:", readFileSync(song, "utf8").slice(0, 200));
  const socket = join(env.HOME, "mpv.socket");
  const args = ["--no-video", "--ao=pulse", "--loop-file=inf", "--really-quiet", "--no-config", `--input-ipc-server=${socket}`];
  const mpv = spawn("mpv", [...args, song], { stdio: "ignore", env });
  mpv.command = (...command) =>
    new Promise((done, failed) => {
      const line = connect(socket, () => line.end(JSON.stringify({ command }) + "\n"));
      line.on("close", done).on("error", failed).resume();
    });
  await wait(3000);
  return mpv;
}

// The app's states, one after the other, in one start of `program`.
async function appStates(program, tag) {
  const out = {};
  const key = (name) => tag.replace(/\W/g, "") + name;
  // A home of its own: nothing saved by another start is restored.
  const own = await privateEnvironment("bench-quiet-app");
  const env = { ...own.env, LUMISONG_SIGN_IN_SERVER: music.url, LUMISONG_SIGN_IN_USER: "demo" };
  const { driver, client } = await startDriver(env);
  const js = (script, args = []) => client.execute(script, args);
  const app = () => descendants(driver.pid);
  try {
    await client.start(appCapabilities(join(env.HOME, "exit-code"), [program]));
    await client.setTimeouts({ script: 60000, pageLoad: 60000 });
    await signIn(js, { barViz: false });
    const signedIn = Date.now();
    await wait(3000);
    // The page's start still settles (its code compiled, the sign-in's
    // garbage collected): shown, but the quiet hour is the state after it.
    out.idleEarly = await cpuOver(app, `${tag}app, signed in, nothing played, from 3 s`, key("idleEarly"));
    await wait(Math.max(0, signedIn + 30000 - Date.now()));
    out.idle = await cpuOver(app, `${tag}app, signed in, nothing played, from 30 s`, key("idle"));

    await playSong(js);
    await js("if (document.querySelector('.queue-viz')) document.querySelector(\"button[title='Queue']\").click()");
    await eventually(() => js("return !document.querySelector('.queue-viz')"), 5000, "queue panel closed");
    await wait(1500);
    out.plain = await cpuOver(app, `${tag}app, playing, plain bar, window shown`, key("plain"));

    const appPid = app().find((pid) => processes().get(pid)?.name.startsWith("lumisong"));
    const window = windowOf(appPid);
    execFileSync("xdotool", ["windowunmap", "--sync", window]);
    await wait(2000);
    const state = await js("return document.visibilityState");
    out.hidden = await cpuOver(app, `${tag}app, playing, window unmapped (page: ${state})`, key("hidden"));
    execFileSync("xdotool", ["windowmap", "--sync", window]);
    await wait(2000);

    await js("document.querySelector('.player-controls .btn-round').click()");
    const paused = Date.now();
    await eventually(() => js("return document.querySelector('.player-controls .btn-round').title === 'Play'"), 5000, "paused");
    out.justPaused = await cpuOver(app, `${tag}app, paused, its first 5 s`, key("justPaused"), Math.max(1, (paused + 5000 - Date.now()) / 1000));
    out.paused = await cpuOver(app, `${tag}app, paused 5 s and more`, key("paused"));
    await wait(Math.max(0, paused + 30000 - Date.now()));
    out.pausedLong = await cpuOver(app, `${tag}app, paused 30 s and more`, key("pausedLong"));
  } finally {
    await client.stop().catch(() => {});
    await stopAndWait(driver);
    await own.cleanup();
  }
  return out;
}

const figures = {};
const sound = () => soundServer();
try {
  console.log(`CPU, % of one core, over ${SECONDS} s each (the app's processes or the reference's, then the sound server):`);
  figures.noClient = await cpuOver(() => [], "sound server, no client", "noClient");

  // The references before the app and again after it, each figure the mean
  // of the two: what the machine's other work adds drifts over the run.
  const references = async (pass) => {
    const out = {};
    for (const mode of ["still", "bar"]) {
      const window = start(POLL, [mode], { env });
      await wait(3000);
      const label = `reference, polling, ${mode === "bar" ? "plain bar moving" : "nothing drawn"}${pass}`;
      out[mode] = await cpuOver(() => [window.pid, ...descendants(window.pid)], label, mode);
      await stopAndWait(window);
      await wait(1000);
    }
    const mpv = await mpvPlaying();
    out.mpv = await cpuOver(() => [mpv.pid, ...descendants(mpv.pid)], `mpv playing${pass}`, "mpv");
    await mpv.command("set_property", "pause", true);
    await wait(5000);
    out.mpvPaused = await cpuOver(() => [mpv.pid, ...descendants(mpv.pid)], `mpv paused 5 s and more${pass}`, "mpvPaused");
    await stopAndWait(mpv);
    await wait(2000);
    return out;
  };
  const first = await references("");
  if (BEFORE) figures.before = await appStates(BEFORE, "before: ");
  Object.assign(figures, await appStates(APP, BEFORE ? "after: " : ""));
  await wait(2000);
  const second = await references(", again");
  for (const [key, one] of Object.entries(first)) {
    const two = second[key];
    figures[key] = { own: (one.own + two.own) / 2, sound: (one.sound + two.sound) / 2, total: (one.total + two.total) / 2 };
  }
  await wait(1000);
  figures.noClientEnd = await cpuOver(() => [], "sound server, no client, at the end", "noClientEnd");
} finally {
  await stopAndWait(music.server);
  await cleanup();
}

const idleSound = Math.max(figures.noClient.sound, figures.noClientEnd.sound);
const line = (what, value, target) =>
  console.log(`  ${what}: ${value.toFixed(2)}x (<= ${target})${value <= target ? "" : "  MISSED"}`);
function ratios(f, tag) {
  console.log(`ratios${tag ? ", " + tag : ""} (target in brackets):`);
  const early = f.idleEarly.own / f.still.own;
  console.log(`  signed in, from 3 s / polling reference [${pct(f.idleEarly.own)} / ${pct(f.still.own)}]: ${early.toFixed(2)}x (the start settling; no target)`);
  line(`signed in 30 s, nothing played / polling reference [${pct(f.idle.own)} / ${pct(f.still.own)}]`, f.idle.own / f.still.own, 1.2);
  for (const [key, label] of [["paused", "5 s"], ["pausedLong", "30 s"]]) {
    line(`paused ${label}, app + web / polling reference [${pct(f[key].own)} / ${pct(f.still.own)}]`, f[key].own / f.still.own, 1.2);
    const back = f[key].sound <= idleSound + TICK;
    console.log(
      `  paused ${label}, sound server ${pct(f[key].sound)} against its no-client idle ${pct(idleSound)} (+ one clock tick, ${pct(TICK)})${back ? "" : "  MISSED"}`,
    );
  }
  console.log(`  just after Pause: app + web ${pct(f.justPaused.own)}, sound server ${pct(f.justPaused.sound)}`);
  line(`hidden playing, app + sound server / mpv + sound server [${pct(f.hidden.total)} / ${pct(f.mpv.total)}]`, f.hidden.total / f.mpv.total, 1.0);
  line(`hidden playing, sound server's share / mpv's [${pct(f.hidden.sound)} / ${pct(f.mpv.sound)}]`, f.hidden.sound / f.mpv.sound, 1.2);
  line(
    `plain bar shown / (bar reference + mpv) [${pct(f.plain.total)} / (${pct(f.bar.own)} + ${pct(f.mpv.total)})]`,
    f.plain.total / (f.bar.own + f.mpv.total),
    1.2,
  );
}
if (figures.before) ratios({ ...figures, ...figures.before }, "before");
ratios(figures, figures.before ? "after" : "");
console.log(`  mpv paused: ${pct(figures.mpvPaused.own)}, sound server ${pct(figures.mpvPaused.sound)}`);
process.exit(0);
