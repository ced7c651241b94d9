// The real window while the music server answers 502 to every song for a
// while: a song chosen then stands in the bar, paused, with the server's
// reason under the seek bar and one toast, and plays once the server is back;
// an album playing through such an outage plays its song already fetched to
// the end, then stands at the first one it could not fetch and goes on from
// there, skipping none.

import assert from "node:assert/strict";
import { mkdirSync, writeFileSync } from "node:fs";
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
// that appears, and each title the bar names, in order.
async function watchBar(done, ms, what) {
  const seen = { toasts: [], titles: [] };
  let lastToast = null;
  const deadline = Date.now() + ms;
  for (;;) {
    const [toast, shown] = await js(
      "return [document.querySelector('.toast')?.textContent ?? null, document.querySelector('.player-title')?.textContent ?? null]",
    );
    if (toast !== null && toast !== lastToast) seen.toasts.push(toast);
    lastToast = toast;
    if (shown !== null && seen.titles.at(-1) !== shown) seen.titles.push(shown);
    if (await done(seen)) return seen;
    if (Date.now() > deadline) {
      writeFileSync(join(SHOTS, `timed-out-${what.replaceAll(" ", "-")}.png`), await client.screenshot());
      throw new Error(`timed out waiting for ${what}: ${JSON.stringify(seen)}`);
    }
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}

async function openAlbum(album) {
  await js("document.querySelector('.nav-item')?.click()");
  await eventually(
    () =>
      js(
        `const card = [...document.querySelectorAll('.album-card')].find((c) => c.textContent.includes(arguments[0]));
         if (card) card.click(); return !!card;`,
        [album],
      ),
    20000,
    `album ${album} listed`,
  );
}

const clickSong = (song) =>
  eventually(
    () =>
      js(
        `const row = [...document.querySelectorAll('.song-row, .track-row')].find((r) => r.textContent.includes(arguments[0]));
         if (row) row.click(); return !!row;`,
        [song],
      ),
    20000,
    `song ${song} listed`,
  );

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
