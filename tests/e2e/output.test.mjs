// The real window when no sound server listens: a song the listener plays
// shows paused with the engine's reason, which the bar keeps saying after
// the toast is gone, the queue stays, and once a sound server comes up on
// that same socket, Play in the bar starts the song there and the bar's
// note goes.
// The app gets its own socket; the test services' sound server is not used.

import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, test } from "node:test";

import {
  ARTIFACTS,
  appCapabilities,
  eventually,
  privateEnvironment,
  rawCall,
  requireDisplay,
  signInAsDemo,
  start,
  startDriver,
  startTestServer,
  stopAndWait,
} from "./harness.mjs";

requireDisplay();

const SHOTS = join(ARTIFACTS, "output");
let env, cleanup, music, driver, client, sound, soundRoot;

const js = (script, args) => client.execute(script, args);
const status = async () => JSON.parse((await rawCall(client, "player_status")).answer.slice(1));
const text = (css) => js("return document.querySelector(arguments[0])?.textContent ?? null", [css]);
const title = (css) => js("return document.querySelector(arguments[0])?.title ?? null", [css]);
const press = (css) => js("document.querySelector(arguments[0]).click()", [css]);
const queueTitles = () =>
  js("return [...document.querySelectorAll('.queue-row .song-title')].map((t) => t.textContent)");
const seconds = (shown) => shown.split(":").reduce((total, part) => total * 60 + Number(part), 0);

// A sound server with one null sink, listening on the app's socket; its
// runtime folder and home are its own, and it joins no session bus.
async function startSoundServer(socket) {
  const runtime = join(soundRoot, "runtime");
  mkdirSync(runtime, { recursive: true, mode: 0o700 });
  const serverEnv = {
    ...process.env,
    HOME: soundRoot,
    XDG_RUNTIME_DIR: runtime,
    PULSE_SERVER: `unix:${socket}`,
  };
  // The test services' sound server holds its name on their bus.
  delete serverEnv.DBUS_SESSION_BUS_ADDRESS;
  delete serverEnv.DISPLAY;
  const server = start(
    "pulseaudio",
    [
      "--daemonize=no",
      "--exit-idle-time=-1",
      "--disallow-exit",
      "-n",
      `--load=module-native-protocol-unix socket=${socket} auth-anonymous=1`,
      "--load=module-null-sink sink_name=lumisong_output_test rate=48000",
    ],
    { env: serverEnv },
  );
  const pactl = (...args) =>
    execFileSync("pactl", args, {
      env: serverEnv,
      encoding: "utf8",
      timeout: 5000,
      stdio: "pipe",
    });
  await eventually(() => pactl("info").includes("lumisong_output_test"), 10000, "sound server up").catch((error) => {
    throw new Error(`${error.message}\n${server.stderrText}`);
  });
  return { server, pactl };
}

before(async () => {
  mkdirSync(SHOTS, { recursive: true });
  soundRoot = mkdtempSync(join(tmpdir(), "lumisong-e2e-sound-"));
  mkdirSync(join(soundRoot, "pulse"));
  ({ env, cleanup } = await privateEnvironment("output"));
  music = await startTestServer();
  env.LUMISONG_SIGN_IN_SERVER = music.url;
  env.LUMISONG_SIGN_IN_USER = "demo";
  env.PULSE_SERVER = `unix:${join(soundRoot, "pulse", "native")}`;
  // The fallback asks the same sound server, never a sound card directly.
  env.SDL_AUDIODRIVER = "pulseaudio";
  ({ driver, client } = await startDriver(env));
  await client.start(appCapabilities(join(env.HOME, "exit-code")));
  await client.setTimeouts({ script: 60000, pageLoad: 60000 });
  await signInAsDemo(js);
});

after(async () => {
  await client?.stop();
  await Promise.all([stopAndWait(driver), stopAndWait(music?.server), stopAndWait(sound?.server)]);
  await cleanup?.();
  if (soundRoot) rmSync(soundRoot, { recursive: true, force: true });
});

test("a song that finds no sound server shows paused with the reason, and plays once one listens", async () => {
  await js("document.querySelector('.nav-item')?.click()");
  await eventually(
    () =>
      js(`const card = [...document.querySelectorAll('.album-card')].find((c) => c.textContent.includes('Northern Lights'));
          if (card) card.click(); return !!card;`),
    20000,
    "album listed",
  );
  // The tone goes on under repeat one while the sound server is asked.
  for (let i = 0; i < 3 && (await title(".player-controls .repeat")) !== "Repeat: one"; i++)
    await press(".player-controls .repeat");
  assert.equal(await title(".player-controls .repeat"), "Repeat: one");
  await eventually(
    () =>
      js(`const row = [...document.querySelectorAll('.song-row, .track-row')].find((r) => r.textContent.includes('Polar Drift'));
          if (row) row.click(); return !!row;`),
    20000,
    "song listed",
  );

  const toast = await eventually(
    async () => {
      const shown = await text(".toast");
      return shown?.startsWith("The sound can't be heard") && shown;
    },
    20000,
    "the toast",
  );
  const failed = await status();
  writeFileSync(join(SHOTS, "no-sound-server.png"), await client.screenshot());
  assert.equal(failed.outputFailures, 1, JSON.stringify(failed));
  assert.equal(failed.active, false);
  assert.ok(failed.outputError.length > 0, JSON.stringify(failed));
  const why = failed.outputError.replace(/\.+$/, "");
  assert.equal(toast, `The sound can't be heard: ${why}. Press Play to try again.`);
  assert.equal(await text(".player-seek .seek-note"), `Can't be heard: ${why}`);
  assert.equal(await title(".player-controls .btn-round"), "Play");
  assert.equal(await text(".player-title"), "Polar Drift");
  if (!(await js("return !!document.querySelector('.queue-panel')"))) await press(".player-right .btn-icon");
  await eventually(async () => (await queueTitles()).length >= 3, 10000, "queue rows");
  assert.deepEqual((await queueTitles()).slice(0, 3), ["First Light", "Second Light", "Polar Drift"]);
  assert.equal(await text(".queue-row.song-row-active .song-title"), "Polar Drift");
  const where = seconds(await text(".player-seek .time"));
  // Once the toast is gone the bar still says why nothing is heard.
  await eventually(async () => (await text(".toast")) === null, 10000, "the toast gone");
  writeFileSync(join(SHOTS, "unheard-after-toast.png"), await client.screenshot());
  assert.equal(await text(".player-seek .seek-note"), `Can't be heard: ${why}`);
  assert.equal(await title(".player-controls .btn-round"), "Play");

  sound = await startSoundServer(join(soundRoot, "pulse", "native"));
  await press(".player-controls .btn-round");
  const playing = await eventually(
    async () => {
      const s = await status();
      return s.active && !s.paused && s.positionSecs > where + 0.5 && s;
    },
    20000,
    "the song playing on the new sound server",
  );
  assert.equal(playing.outputFailures, 1, JSON.stringify(playing));
  assert.equal(await title(".player-controls .btn-round"), "Pause");
  await eventually(async () => seconds(await text(".player-seek .time")) > where, 10000, "the time moving");
  assert.equal(await text(".player-title"), "Polar Drift");
  // Heard again: the bar no longer says it can't be.
  await eventually(async () => (await text(".player-seek .seek-note")) === null, 10000, "the note gone");
  const inputs = sound.pactl("list", "short", "sink-inputs").trim().split("\n").filter(Boolean);
  assert.equal(inputs.length, 1, inputs.join("\n"));
  writeFileSync(join(SHOTS, "playing-again.png"), await client.screenshot());
});
