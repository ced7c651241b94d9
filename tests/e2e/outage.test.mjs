// The real window while the music server cannot be had: while no connect is
// answered, a song chosen stands in the bar loading, the song before it
// silent, the OS media controls showing it paused at its start, and plays
// (the media controls then playing) soon after connects are answered; while the
// server answers 502 to every song, a song chosen stands in the bar, paused,
// with the server's reason under the seek bar and one toast, and plays once
// the server is back; an album playing through such an outage plays its song
// already fetched to the end, then stands at the first one it could not fetch
// and goes on from there, skipping none.

import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, test } from "node:test";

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

requireDisplay();

const SHOTS = join(ARTIFACTS, "outage");
let env, cleanup, music, driver, client;

const js = (script, args) => client.execute(script, args);
const status = async () => JSON.parse((await rawCall(client, "player_status")).answer.slice(1));
const text = (css) => js("return document.querySelector(arguments[0])?.textContent ?? null", [css]);
const title = (css) => js("return document.querySelector(arguments[0])?.title ?? null", [css]);
const control = (path, body = {}) =>
  fetch(`${music.url}/__test/${path}`, { method: "POST", body: JSON.stringify(body) }).then((r) => {
    assert.equal(r.status, 200, `${path} taken`);
  });
// The stream requests the server was sent, by song id, in order.
const streamed = async () => {
  const log = await (await fetch(`${music.url}/__test/requests`)).json();
  return log.filter((r) => r.endpoint === "stream").map((r) => r.pairs.find(([name]) => name === "id")?.[1]);
};

// What the bar shows, sampled until `done` answers true: each new toast text
// that appears, and each title the bar names, in order; `seen` goes on from
// an earlier watch.
async function watchBar(done, ms, what, seen = { toasts: [], titles: [], toast: null }) {
  const deadline = Date.now() + ms;
  for (;;) {
    const [toast, shown] = await js(
      "return [document.querySelector('.toast')?.textContent ?? null, document.querySelector('.player-title')?.textContent ?? null]",
    );
    if (toast !== null && toast !== seen.toast) seen.toasts.push(toast);
    seen.toast = toast;
    if (shown !== null && seen.titles.at(-1) !== shown) seen.titles.push(shown);
    if (await done(seen)) return seen;
    if (Date.now() > deadline) {
      writeFileSync(join(SHOTS, `timed-out-${what.replaceAll(" ", "-")}.png`), await client.screenshot());
      throw new Error(`timed out waiting for ${what}: ${JSON.stringify(seen)}`);
    }
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}

// What the OS media controls show, as a desktop reads them from the app's
// MPRIS player on the session bus: the playback status, the title and the
// position in seconds.
function mediaControls() {
  const get = (property) =>
    execFileSync(
      "gdbus",
      ["call", "--session", "--dest", "org.mpris.MediaPlayer2.lumisong", "--object-path", "/org/mpris/MediaPlayer2",
       "--method", "org.freedesktop.DBus.Properties.Get", "org.mpris.MediaPlayer2.Player", property],
      { env, encoding: "utf8" },
    );
  return [
    /'(\w+)'/.exec(get("PlaybackStatus"))?.[1] ?? null,
    /'xesam:title': <'([^']*)'>/.exec(get("Metadata"))?.[1] ?? null,
    Number(/int64 (-?\d+)/.exec(get("Position"))?.[1] ?? NaN) / 1e6,
  ];
}

const openAlbum = (album) => openAlbumIn(js, album);
const clickSong = (song) => clickSongIn(js, song);

// The peak level of what the app's streams play for `ms`, moved meanwhile
// to a null sink of this test's own and read from its monitor; 0 when the
// app has no stream.
async function appPeak(ms = 1000) {
  const pactl = (...args) => execFileSync("pactl", args, { encoding: "utf8" });
  const inputs = JSON.parse(pactl("--format=json", "list", "sink-inputs"));
  const ours = inputs.filter((input) => /lumisong/i.test(input.properties?.["application.process.binary"] ?? ""));
  if (!ours.length) return 0;
  const sink = `lumisong_e2e_outage_${process.pid}`;
  const module = pactl("load-module", "module-null-sink", `sink_name=${sink}`, "rate=48000").trim();
  try {
    for (const input of ours) pactl("move-sink-input", String(input.index), sink);
    const recorder = spawn("parec", ["-d", `${sink}.monitor`, "--raw", "--format=s16le", "--channels=2", "--rate=48000"]);
    const chunks = [];
    recorder.stdout.on("data", (chunk) => chunks.push(chunk));
    await new Promise((resolve) => setTimeout(resolve, ms));
    recorder.kill();
    await new Promise((resolve) => recorder.once("close", resolve));
    const audio = Buffer.concat(chunks);
    let peak = 0;
    for (let i = 0; i + 1 < audio.length; i += 2) peak = Math.max(peak, Math.abs(audio.readInt16LE(i)));
    return peak;
  } finally {
    pactl("unload-module", module);
  }
}

// The song the engine holds plays on, and the position moves.
const heard = () =>
  eventually(
    async () => {
      const first = await status();
      if (!first.active || first.paused) return false;
      await new Promise((resolve) => setTimeout(resolve, 400));
      const then = await status();
      return then.active && then.positionSecs > first.positionSecs && then;
    },
    40000,
    "the song heard",
  );

before(async () => {
  mkdirSync(SHOTS, { recursive: true });
  ({ env, cleanup } = await privateEnvironment("outage"));
  music = await startTestServer();
  env.LUMISONG_SIGN_IN_SERVER = music.url;
  env.LUMISONG_SIGN_IN_USER = "demo";
  ({ driver, client } = await startDriver(env));
  await client.start(appCapabilities(join(env.HOME, "exit-code")));
  await client.setTimeouts({ script: 60000, pageLoad: 60000 });
  await signInAsDemo(js);
});

after(async () => {
  await control("clear-faults").catch(() => {});
  await client?.stop();
  await Promise.all([stopAndWait(driver), stopAndWait(music?.server)]);
  await cleanup?.();
});

const press = (css) => js("document.querySelector(arguments[0]).click()", [css]);

test("a song chosen while no connect is answered stands loading over silence, and plays soon after connects are answered", async () => {
  // The song before it plays on by itself meanwhile.
  await openAlbum("Northern Lights");
  await clickSong("Polar Drift");
  while ((await title(".player-controls .repeat")) !== "Repeat: one") await press(".player-controls .repeat");
  await heard();
  await openAlbum("Delta");
  await eventually(() => js("return document.body.textContent.includes('Confluence')"), 20000, "Delta listed");
  assert.ok((await appPeak()) > 1000, "the song before heard");

  // Longer than the 10 s a connect is given: the page tries again meanwhile.
  const hangMs = 16000;
  await control("connects", { hang: true, forMs: hangMs });
  const answered = Date.now() + hangMs;
  try {
    await chosenWhileConnectsHang(answered);
  } finally {
    // The tests after this one need the server and no song repeated.
    await new Promise((resolve) => setTimeout(resolve, Math.max(0, answered - Date.now())));
    while ((await title(".player-controls .repeat")) !== "Repeat: off") await press(".player-controls .repeat");
  }
  await press(".player-controls .btn-round");
  await eventually(async () => (await status()).paused, 20000, "paused");
});

async function chosenWhileConnectsHang(answered) {
  await clickSong("Confluence");
  const chosen = Date.now();

  // Loading: the chosen title, the play button busy, the time still, and
  // nothing heard of the song before once its short fade is over. The media
  // controls name it paused at its start once the engine took its Play (at
  // once, well within the first second).
  const loading = [];
  const told = [];
  let peak = null;
  while (Date.now() - chosen < 8000) {
    loading.push(
      await js(`const button = document.querySelector('.player-controls .btn-round');
                return [document.querySelector('.player-title')?.textContent, button.title,
                        button.getAttribute('aria-busy'), document.querySelector('.player-seek .time')?.textContent];`),
    );
    if (Date.now() - chosen > 1000) told.push(mediaControls());
    if (peak === null && Date.now() - chosen > 600) {
      peak = await appPeak();
      writeFileSync(join(SHOTS, "chosen-while-connects-hang.png"), await client.screenshot());
    }
    await new Promise((resolve) => setTimeout(resolve, 200));
  }
  assert.equal(peak, 0, "the song before silent");
  const shown = [...new Set(loading.map((sample) => JSON.stringify(sample)))];
  assert.deepEqual(shown, [JSON.stringify(["Confluence", "Loading — press to pause", "true", "0:00"])]);
  const paused = JSON.stringify(["Paused", "Confluence", 0]);
  assert.deepEqual([...new Set(told.map((sample) => JSON.stringify(sample)))], [paused], "the media controls while it loads");

  // The connect given up, the page says so and tries again by itself.
  const away = await watchBar(
    async () => (await text(".player-seek .seek-note")) !== null,
    10000,
    "the line after the connect gave up",
  );
  writeFileSync(join(SHOTS, "connects-hang-line.png"), await client.screenshot());
  assert.equal(await text(".player-seek .seek-note"), "Can't reach the server — trying again · no answer from the server");
  assert.deepEqual(away.titles, ["Confluence"]);
  assert.equal(JSON.stringify(mediaControls()), paused, "the media controls while the page tries again");

  // A connect is given 10 s, and the page tries again 2 s after a failure:
  // well within 15 s of connects being answered, the song plays.
  // Until then the media controls go on showing it paused, and at most turn to playing.
  const states = [];
  const back = await watchBar(
    async () => {
      const [state, name] = mediaControls();
      if (states.at(-1) !== `${state} ${name}`) states.push(`${state} ${name}`);
      const now = await status();
      return Date.now() > answered && now.songId === "tr-7-1" && now.active && !now.paused;
    },
    answered - Date.now() + 15000,
    "the chosen song playing once connects are answered",
    away,
  );
  assert.deepEqual(back.titles, ["Confluence"]);
  assert.deepEqual(back.toasts, ["Can't reach the server for Confluence: no answer from the server. Trying again…"]);
  assert.deepEqual(states, ["Paused Confluence", "Playing Confluence"].slice(0, states.length), "the media controls till it sounds");
  await heard();
  await eventually(async () => (await text(".player-seek .seek-note")) === null, 20000, "the note gone");
  writeFileSync(join(SHOTS, "chosen-plays-once-connects-answered.png"), await client.screenshot());
  assert.equal(await title(".player-controls .btn-round"), "Pause");
  // Heard, it is told as playing.
  const [state, name] = await eventually(() => {
    const now = mediaControls();
    return now[0] === "Playing" && now;
  }, 5000, "the media controls playing");
  assert.deepEqual([state, name], ["Playing", "Confluence"]);
}

test("a song chosen while the server is away stands in the bar with the reason, and plays once it is back", async () => {
  await openAlbum("Low Tide");
  await control("clear-requests");
  await control("fault", { endpoint: "stream", status: 502 });
  await clickSong("Undertow");

  // Away long enough for the page to try the song twice more by itself.
  const away = await watchBar(
    async () => (await streamed()).filter((id) => id === "tr-4-1").length >= 3,
    60000,
    "two tries of the song",
  );
  const note = await text(".player-seek .seek-note");
  writeFileSync(join(SHOTS, "chosen-while-away.png"), await client.screenshot());
  assert.equal(note, "Can't reach the server — trying again · the server answered 502 Bad Gateway");
  // The client's own words are for the curious, in the tooltip.
  assert.equal(await title(".player-seek .seek-note"), "network error: HTTP status server error (502 Bad Gateway)");
  assert.deepEqual(away.toasts, ["Can't reach the server for Undertow: the server answered 502 Bad Gateway. Trying again…"]);
  assert.deepEqual(away.titles, ["Undertow"]);
  assert.equal(await title(".player-controls .btn-round"), "Play");
  assert.equal((await status()).active, false);

  await control("clear-faults");
  const back = await watchBar(async () => (await status()).active && !(await status()).paused, 40000, "the song playing");
  assert.deepEqual(back.titles, ["Undertow"]);
  await heard();
  await eventually(async () => (await text(".player-seek .seek-note")) === null, 20000, "the note gone");
  writeFileSync(join(SHOTS, "chosen-plays-once-back.png"), await client.screenshot());
  assert.equal(await text(".player-title"), "Undertow");
  assert.equal(await title(".player-controls .btn-round"), "Pause");
  // Paused, so nothing of it is fetched while the next test starts its own.
  await js("document.querySelector('.player-controls .btn-round').click()");
  await eventually(async () => (await status()).paused, 20000, "paused");
});

test("an album playing through an outage goes on from the first song it could not fetch, none skipped", async () => {
  await openAlbum("Small Rooms");
  await control("clear-requests");
  // The first song's request gets through; every later one is answered 502.
  await control("fault", { endpoint: "stream", status: 502, skip: 1 });
  await clickSong("Kitchen Light");

  // The outage lasts until the bar has stood at the second song for 13 s,
  // through two of the page's own tries.
  let since = null;
  const away = await watchBar(
    async (seen) => {
      const standing = seen.titles.at(-1) === "Stairwell" && (await text(".player-seek .seek-note")) !== null;
      since = standing ? (since ?? Date.now()) : null;
      return since !== null && Date.now() - since > 13000;
    },
    90000,
    "the bar standing at the second song",
  );
  writeFileSync(join(SHOTS, "album-stands-at-second.png"), await client.screenshot());
  assert.deepEqual(away.titles, ["Kitchen Light", "Stairwell"]);
  assert.equal(away.toasts.length, 1, JSON.stringify(away.toasts));
  assert.equal(away.toasts[0], "Can't reach the server for Stairwell: the server answered 502 Bad Gateway. Trying again…");
  assert.equal(await text(".player-seek .seek-note"), "Can't reach the server — trying again · the server answered 502 Bad Gateway");
  assert.equal(await title(".player-controls .btn-round"), "Play");
  assert.equal(await text(".player-seek .time"), "0:00");

  await control("clear-faults");
  const back = await watchBar(async (seen) => seen.titles.at(-1) === "Attic", 60000, "the album going on");
  assert.deepEqual(back.titles, ["Stairwell", "Attic"]);
  await heard();
  writeFileSync(join(SHOTS, "album-goes-on.png"), await client.screenshot());
  await eventually(async () => (await text(".player-seek .seek-note")) === null, 20000, "the note gone");
});
