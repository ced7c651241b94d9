// The real window playing an album through a song that cannot be played:
// one the decoder refuses, one the server answers 404 for, one the server
// answers "Song not found" for. The song is named in one toast, the bar
// shows every other title once, in order, and the engine plays each of them
// once, skipping none; cross-fade on, radio off so the album's end is the end.
// And an album playing while a proxy in front of the server answers every
// request 404, the ping too: no song is passed, and the album goes on once
// the server is back.

import assert from "node:assert/strict";
import { existsSync, mkdirSync, readdirSync, writeFileSync } from "node:fs";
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

const SHOTS = join(ARTIFACTS, "unplayable");
let env, cleanup, music, driver, client;

const js = (script, args) => client.execute(script, args);
const status = async () => JSON.parse((await rawCall(client, "player_status")).answer.slice(1));
const control = (path, body = {}) =>
  fetch(`${music.url}/__test/${path}`, { method: "POST", body: JSON.stringify(body) }).then((r) => {
    assert.equal(r.status, 200, `${path} taken`);
  });

// The first bytes of an Ogg page: audio to the server's reply checks, a
// container the decoder does not read.
const OGG = `OggS\u0000\u0002${"\u0000".repeat(22)}${"\u0001vorbis".repeat(600)}`;

const openAlbum = (album) => openAlbumIn(js, album);
const clickSong = (song) => clickSongIn(js, song);

const shotName = (name) => name.split(",")[0].replaceAll(" ", "-");

// From the bar naming `first` until the engine tells the end of `last`:
// each title the bar names, each toast and each line under the seek bar, in
// order, and the songs the engine began (its plays and advances), read from
// its journal after `applied`.
async function watchUntilEnd(first, last, applied, what) {
  const seen = { titles: [], toasts: [], notes: [], began: [] };
  let lastToast = null;
  const deadline = Date.now() + 60000;
  for (;;) {
    const [toast, shown, note] = await js(
      `return [document.querySelector('.toast')?.textContent ?? null, document.querySelector('.player-title')?.textContent ?? null,
               document.querySelector('.player-seek .seek-note')?.textContent ?? null]`,
    );
    if (note !== null && seen.notes.at(-1) !== note) seen.notes.push(note);
    if (toast !== null && toast !== lastToast) {
      seen.toasts.push(toast);
      writeFileSync(join(SHOTS, `${shotName(what)}-toast-${seen.toasts.length}.png`), await client.screenshot());
    }
    lastToast = toast;
    if (shown !== null && seen.titles.at(-1) !== shown && (seen.titles.length || shown === first)) seen.titles.push(shown);
    const { events } = await status();
    const fresh = events.filter((event) => event.seq > applied);
    if (fresh.length && fresh[0].seq !== applied + 1) throw new Error(`journal read with a gap: ${JSON.stringify(events)}`);
    for (const event of fresh) {
      applied = event.seq;
      if (event.type === "play") seen.began.push(event.id);
      if (event.type === "advance") seen.began.push(event.to);
      if (event.type === "end" && event.id === last) return seen;
    }
    if (Date.now() > deadline) {
      writeFileSync(join(SHOTS, `${shotName(what)}-timed-out.png`), await client.screenshot());
      throw new Error(`timed out waiting for the end of ${what}: ${JSON.stringify(seen)}`);
    }
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}

before(async () => {
  mkdirSync(SHOTS, { recursive: true });
  ({ env, cleanup } = await privateEnvironment("unplayable"));
  music = await startTestServer();
  env.LUMISONG_SIGN_IN_SERVER = music.url;
  env.LUMISONG_SIGN_IN_USER = "demo";
  ({ driver, client } = await startDriver(env));
  await client.start(appCapabilities(join(env.HOME, "exit-code")));
  await client.setTimeouts({ script: 60000, pageLoad: 60000 });
  await client.setWindowRect({ width: 1280, height: 800 });
  // The stored settings are read when the page starts.
  await eventually(() => js("return !!document.querySelector('#sign-in-server')"), 60000, "sign-in form");
  await js(`localStorage.setItem('lumisong.settings', JSON.stringify({crossfade: true, radio: false}));
            window.__beforeReload = true; location.reload();`);
  await eventually(() => js("return !window.__beforeReload"), 30000, "page reloaded");
  await signInAsDemo(js);
});

after(async () => {
  await control("clear-faults").catch(() => {});
  await client?.stop();
  await Promise.all([stopAndWait(driver), stopAndWait(music?.server)]);
  await cleanup?.();
});

const cases = [
  {
    name: "a song the decoder refuses, next while the album plays",
    album: "Small Rooms",
    fault: { when: { id: "tr-6-2" }, body: OGG, contentType: "audio/ogg" },
    click: "Kitchen Light",
    titles: ["Kitchen Light", "Attic"],
    began: ["tr-6-1", "tr-6-3"],
    toast: /^Can't play Stairwell: \S/,
  },
  {
    name: "a song the server answers 404 for, next while the album plays",
    album: "Northern Lights",
    fault: { when: { id: "tr-1-2" }, status: 404 },
    click: "First Light",
    titles: ["First Light", "Polar Drift"],
    began: ["tr-1-1", "tr-1-3"],
    toast: /^The server refused Second Light: song not found$/,
  },
  {
    name: "a song the server answers Song not found for, chosen",
    album: "Northern Lights",
    fault: { when: { id: "tr-1-2" }, envelope: "failed", code: 70, message: "Song not found" },
    click: "Second Light",
    titles: ["Second Light", "Polar Drift"],
    began: ["tr-1-3"],
    toast: /^The server refused Second Light: song not found$/,
  },
];

for (const c of cases) {
  test(`${c.name}: named once, passed, every other song played once in order`, async () => {
    await openAlbum(c.album);
    await control("clear-faults");
    await control("fault", { endpoint: "stream", ...c.fault });
    const applied = (await status()).events.at(-1)?.seq ?? 0;
    await clickSong(c.click);
    const seen = await watchUntilEnd(c.click, c.began.at(-1), applied, c.name);
    writeFileSync(join(SHOTS, `${shotName(c.name)}-end.png`), await client.screenshot());
    assert.deepEqual(seen.titles, c.titles, JSON.stringify(seen));
    assert.deepEqual(seen.began, c.began, JSON.stringify(seen));
    assert.equal(seen.toasts.length, 1, JSON.stringify(seen.toasts));
    assert.match(seen.toasts[0], c.toast);
    // The bar stands at the album's last song, with nothing to say.
    assert.equal(await js("return document.querySelector('.player-title')?.textContent"), c.titles.at(-1));
    assert.equal(await js("return document.querySelector('.player-seek .seek-note')?.textContent ?? null"), null);
  });
}

test("an album playing while a proxy answers every request 404 for 15 s: no song passed, the album goes on after, with one line", async () => {
  await openAlbum("Northern Lights");
  await control("clear-faults");
  await control("clear-requests");
  // The first song is had before the server goes (whole in the track cache);
  // the rest is asked for while it is away.
  const preloaded = await rawCall(client, "player_preload", { songId: "tr-1-1" });
  assert.equal(preloaded.thrown, undefined);
  const cached = (id) =>
    readdirSync(env.XDG_CACHE_HOME).some((app) => existsSync(join(env.XDG_CACHE_HOME, app, "tracks", id)));
  await eventually(() => cached("tr-1-1"), 20000, "the first song cached");
  await control("route", { lost: true, forMs: 15000 });
  const applied = (await status()).events.at(-1)?.seq ?? 0;
  await clickSong("First Light");
  const seen = await watchUntilEnd("First Light", "tr-1-3", applied, "route lost");
  writeFileSync(join(SHOTS, "route-lost-end.png"), await client.screenshot());
  assert.deepEqual(seen.titles, ["First Light", "Second Light", "Polar Drift"], JSON.stringify(seen));
  assert.deepEqual(seen.began, ["tr-1-1", "tr-1-2", "tr-1-3"], JSON.stringify(seen));
  assert.deepEqual(seen.toasts, ["Can't reach the server for Second Light: the server answered 404 Not Found. Trying again…"]);
  assert.deepEqual(seen.notes, ["Can't reach the server — trying again · the server answered 404 Not Found"]);
  // What the server's ping answered decided it.
  const log = await (await fetch(`${music.url}/__test/requests`)).json();
  assert.ok(log.some((r) => r.endpoint === "ping"), "the ping asked");
});
