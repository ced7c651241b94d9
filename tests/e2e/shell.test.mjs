// The page's frame in the real window against the test music server: signing
// in through the login screen, playing an album's song into the null sink,
// keeping login and queue across a restart (also one whose own sign-in finds
// the server away), and logging out.

import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";

import {
  ARTIFACTS,
  appCapabilities,
  eventually,
  privateEnvironment,
  rawCall,
  readExit,
  requireDisplay,
  startDriver,
  startKeyring,
  startTestServer,
  stopAndWait,
} from "./harness.mjs";

requireDisplay();

let env, cleanup, music, keyring, driver, client, exitFile;
let runs = 0;

async function openApp() {
  exitFile = join(env.HOME, `exit-code-${++runs}`);
  ({ driver, client } = await startDriver(env));
  await client.start(appCapabilities(exitFile));
  await client.setTimeouts({ script: 60000, pageLoad: 60000 });
  await eventually(() => client.execute("return !!document.querySelector('.frame')"), 60000, "page shown");
}

async function closeApp() {
  await client.execute("document.querySelector('.titlebar .win-close').click()");
  await eventually(() => readExit(exitFile) !== null, 30000, "app exited");
  assert.equal(readExit(exitFile), 0);
  await client.stop();
  await stopAndWait(driver);
}

async function status() {
  const { answer } = await rawCall(client, "player_status", {});
  assert.equal(answer[0], "1", answer);
  return JSON.parse(answer.slice(1));
}

// Clicks the first element of `selector` whose text holds `text`.
function clickText(selector, text) {
  return eventually(
    () =>
      client.execute(
        `const found = [...document.querySelectorAll(arguments[0])].find((e) => e.textContent.includes(arguments[1]));
         if (found) found.click();
         return !!found;`,
        [selector, text],
      ),
    30000,
    `${text} clicked`,
  );
}

function type(selector, value) {
  return client.execute(
    `const el = document.querySelector(arguments[0]); el.value = arguments[1];
     el.dispatchEvent(new Event('input', {bubbles: true}));`,
    [selector, value],
  );
}

function screenshot(name) {
  return client.screenshot().then((png) => {
    mkdirSync(ARTIFACTS, { recursive: true });
    writeFileSync(join(ARTIFACTS, name), png);
  });
}

// The peak level of one second of what the app's own stream plays: the
// stream is moved to a null sink of this test's own, whose monitor is read.
async function appLoudness() {
  const pactl = (...args) => execFileSync("pactl", args, { encoding: "utf8" });
  const inputs = JSON.parse(pactl("--format=json", "list", "sink-inputs"));
  const ours = inputs.filter((input) => /lumisong/i.test(input.properties?.["application.process.binary"] ?? ""));
  assert.ok(ours.length > 0, "the app has a stream on the sound server");
  const sink = `lumisong_e2e_shell_${process.pid}`;
  const module = pactl("load-module", "module-null-sink", `sink_name=${sink}`, "rate=48000").trim();
  try {
    for (const input of ours) pactl("move-sink-input", String(input.index), sink);
    const recorder = spawn("parec", ["-d", `${sink}.monitor`, "--raw", "--format=s16le", "--channels=2", "--rate=48000"]);
    const chunks = [];
    recorder.stdout.on("data", (chunk) => chunks.push(chunk));
    await new Promise((resolve) => setTimeout(resolve, 1000));
    recorder.kill();
    await new Promise((resolve) => recorder.once("close", resolve));
    const audio = Buffer.concat(chunks);
    let peak = 0;
    for (let i = 0; i + 1 < audio.length; i += 2) peak = Math.max(peak, Math.abs(audio.readInt16LE(i)));
    return { bytes: audio.length, peak };
  } finally {
    pactl("unload-module", module);
  }
}

const localStorageText = () =>
  client.execute("return Object.keys(localStorage).map((k) => k + '=' + localStorage.getItem(k)).join('\\n')");

before(async () => {
  ({ env, cleanup } = await privateEnvironment("shell"));
  keyring = await startKeyring(env);
  music = await startTestServer();
  env.LUMISONG_SIGN_IN_SERVER = music.url;
  env.LUMISONG_SIGN_IN_USER = "demo";
  await openApp();
});

after(async () => {
  await client?.stop().catch(() => {});
  await Promise.all([stopAndWait(driver), stopAndWait(music?.server), stopAndWait(keyring)]);
  await cleanup?.();
});

describe("signing in", () => {
  test("a wrong password shows the sign-in command's text", async () => {
    await eventually(() => client.execute("return document.querySelector('#sign-in-server')?.value"), 20000, "server prefilled");
    await screenshot("shell-login.png");
    await type("#sign-in-password", "wrong");
    await client.execute("document.querySelector('.login-card button[type=submit]').click()");
    const text = await eventually(() => client.execute("return document.querySelector('.login-error')?.textContent"), 30000, "error shown");
    assert.equal(text, "server error: Wrong username or password");
  });

  test("the right password shows the frame with the server's playlists", async () => {
    await type("#sign-in-password", "demo");
    await client.execute("document.querySelector('.login-card button[type=submit]').click()");
    await eventually(() => client.execute("return !!document.querySelector('.frame > .app')"), 30000, "signed in");
    const names = await eventually(
      () => client.execute("const n = [...document.querySelectorAll('.sidebar .nav-playlist')].map((e) => e.textContent); return n.length && n"),
      30000,
      "playlists listed",
    );
    assert.ok(names.some((name) => name.includes("Morning Mix")), JSON.stringify(names));
    // The password went to the keyring, never into the page's storage.
    assert.doesNotMatch(await localStorageText(), /password/);
    const kept = execFileSync("secret-tool", ["search", "--all", "username", "demo"], { env, encoding: "utf8" });
    assert.ok(kept.length > 0);
  });
});

// The test library's songs last a few seconds: each step reads what plays now.
const playingTitle = () =>
  client.execute("return document.querySelector('.player-bar .player-title, .player-bar .player-meta')?.textContent ?? ''");
const ALBUM = ["First Light", "Second Light", "Polar Drift"];
const albumSong = async () => {
  const text = await playingTitle();
  return ALBUM.findIndex((title) => text.includes(title));
};

describe("playing", () => {
  test("a song started from an album plays, Next moves on, and it is heard", async () => {
    await clickText(".nav-item", "Albums");
    await clickText("button, [role=button], .album-card", "Northern Lights");
    await clickText(".song-row, [role=row], button", "First Light");
    const started = await eventually(async () => {
      const s = await status();
      return s.active && !s.paused && s;
    }, 30000, "engine playing");
    const first = await eventually(async () => {
      const at = await albumSong();
      return at >= 0 && at < 2 && { at };
    }, 10000, "an album song shown");
    await client.execute("document.querySelector('.player-bar button[title=Next]').click()");
    await eventually(async () => (await status()).plays > started.plays, 20000, "a new play");
    await eventually(async () => (await albumSong()) > first.at, 10000, "a later song shown");
    await eventually(async () => (await status()).positionSecs > 0.2, 10000, "the next song under way");
    const heard = await appLoudness();
    assert.ok(heard.peak > 1000, `the song is heard in the null sink: ${JSON.stringify(heard)}`);
    await screenshot("shell-playing.png");
  });
});

describe("a reload", () => {
  test("while a song plays keeps it playing, shown with a working Pause", async () => {
    // The test songs last seconds: repeating one keeps the same song going
    // across the reload.
    const repeat = () => client.execute("return document.querySelector('.player-bar .repeat').title");
    while ((await repeat()) !== "Repeat: one") await client.execute("document.querySelector('.player-bar .repeat').click()");
    // A next song appended before Repeat one was pressed may still follow:
    // the song is the one to keep only once it has followed itself.
    const since = (await status()).events.at(-1)?.seq ?? 0;
    const before = await eventually(async () => {
      const s = await status();
      const again = s.events.some((e) => e.seq > since && e.type === "advance" && e.from === e.to);
      return again && s.active && !s.paused && s;
    }, 20000, "the song repeated");
    const title = await playingTitle();
    await client.execute("window.__beforeReload = true; location.reload()");
    await eventually(() => client.execute("return !window.__beforeReload && !!document.querySelector('.frame > .app')"), 60000, "page reloaded");
    await eventually(async () => (await playingTitle()) === title, 20000, "the song shown");
    assert.equal(await client.execute("return document.querySelector('.player-bar button[title=Pause]') !== null"), true);
    const after = await status();
    // Not started again, not paused.
    assert.deepEqual([after.plays, after.active, after.paused], [before.plays, true, false]);
    await client.execute("document.querySelector('.player-bar button[title=Pause]').click()");
    await eventually(async () => (await status()).paused, 10000, "engine paused");
    await screenshot("shell-reloaded-paused.png");
    await client.execute("document.querySelector('.player-bar button[title=Play]').click()");
    await eventually(async () => !(await status()).paused, 10000, "engine playing again");
    while ((await repeat()) !== "Repeat: off") await client.execute("document.querySelector('.player-bar .repeat').click()");
  });
});

// After a restart: signed in by itself, the song back, paused where it was,
// and the album's queue saved again.
async function expectRestored(title, paused) {
  await eventually(() => client.execute("return !!document.querySelector('.frame > .app')"), 60000, "signed in again");
  await eventually(async () => (await playingTitle()) === title, 20000, "the same song back");
  const s = await eventually(async () => {
    const now = await status();
    return now.active && now;
  }, 20000, "song loaded");
  assert.equal(s.paused, true);
  assert.ok(Math.abs(s.positionSecs - paused.positionSecs) < 0.3, `engine at ${s.positionSecs}, paused at ${paused.positionSecs}`);
  assert.equal(await client.execute("return document.querySelector('.player-bar button[title=Play]') !== null"), true);
  const saved = JSON.parse(await client.execute("return localStorage.getItem('lumisong.session')"));
  // Radio mode may have added similar songs after the album.
  assert.deepEqual(saved.songs.slice(0, ALBUM.length).map((song) => song.title), ALBUM);
}

describe("a restart", () => {
  test("signs in by itself and brings the queue back paused at its position", async () => {
    await eventually(async () => (await status()).positionSecs > 0.5, 20000, "some of the song played");
    await client.execute("document.querySelector('.player-bar button[title=Pause]').click()");
    const paused = await eventually(async () => {
      const s = await status();
      return s.paused && s;
    }, 10000, "paused");
    const title = await playingTitle();
    // Only the save the host asks for as the window closes can write it again.
    await client.execute("localStorage.removeItem('lumisong.session')");
    await closeApp();
    await openApp();
    await expectRestored(title, paused);
  });

  test("a page busy as the window closes still saves its queue and place", async () => {
    const paused = await status();
    assert.equal(paused.paused, true);
    const title = await playingTitle();
    await client.execute("localStorage.removeItem('lumisong.session')");
    // The page asks for the close and then holds its thread for a second,
    // so the host's request to save waits behind it.
    await client
      .execute(
        `window.webkit.messageHandlers.lumisong.postMessage(JSON.stringify({cmd: 'plugin:window|close', args: {}}));
         const end = performance.now() + 1000;
         while (performance.now() < end) {}`,
      )
      .catch(() => {});
    await eventually(() => readExit(exitFile) !== null, 30000, "app exited");
    assert.equal(readExit(exitFile), 0);
    await client.stop().catch(() => {});
    await stopAndWait(driver);
    await openApp();
    await expectRestored(title, paused);
  });
  test("with the server away at start, Connect once it is back brings the queue back", async () => {
    const title = await playingTitle();
    const before = await status();
    await closeApp();
    // The automatic sign-in's ping finds no server answering.
    const fault = (path, body) => fetch(`${music.url}/__test/${path}`, { method: "POST", body: JSON.stringify(body) });
    await fault("fault", { endpoint: "ping", drop: true });
    try {
      await openApp();
      await eventually(() => client.execute("return !!document.querySelector('#sign-in-password')?.value"), 60000, "login screen");
    } finally {
      await fault("clear-faults", {});
    }
    await screenshot("shell-login-server-away.png");
    await client.execute("document.querySelector('#sign-in-submit').click()");
    await expectRestored(title, before);
    await screenshot("shell-restored-after-connect.png");
  });

  test("the signed-in frame in each theme", async () => {
    for (const theme of ["dark", "ultradark", "premium"]) {
      await client.execute(
        `const settings = JSON.parse(localStorage.getItem('lumisong.settings'));
         localStorage.setItem('lumisong.settings', JSON.stringify({...settings, theme: arguments[0]}));
         location.reload();`,
        [theme],
      );
      await eventually(
        () => client.execute("return document.documentElement.dataset.theme === arguments[0] && !!document.querySelector('.frame > .app')", [theme]),
        60000,
        `${theme} frame`,
      );
      const surfaces = await client.execute("return getComputedStyle(document.documentElement).getPropertyValue('--bg').trim()");
      assert.equal(surfaces, theme === "dark" ? "#0d0d10" : "#000000");
      await screenshot(`shell-${theme}.png`);
    }
  });

  test("log out returns to a pre-filled login screen and forgets the saved login", async () => {
    await clickText(".sidebar-settings", "Settings");
    await clickText("button", "Log out");
    await eventually(() => client.execute("return !!document.querySelector('.login-card')"), 20000, "login screen");
    const fields = await client.execute(
      "return ['#sign-in-server', '#sign-in-user', '#sign-in-password'].map((id) => document.querySelector(id).value)",
    );
    assert.deepEqual(fields, [music.url, "demo", "demo"]);
    assert.equal(await client.execute("return localStorage.getItem('lumisong.login')"), null);
    assert.throws(() => execFileSync("secret-tool", ["lookup", "server", music.url, "username", "demo"], { env, stdio: "pipe" }));
    await closeApp();
  });
});
