// The library views in the real window against the test music server:
// every view from the sidebar, albums opened from the grid, the home rows
// and the search, playing from a view, stars and favourites, rating, the
// share link on the clipboard, and a playlist created, renamed, edited and
// deleted through the page, checked on the server. Each view is saved as a
// screenshot.

import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";

import {
  ARTIFACTS,
  appCapabilities,
  eventually,
  privateEnvironment,
  requireDisplay,
  startDriver,
  startTestServer,
  stopAndWait,
} from "./harness.mjs";
import { displayPicture, encodePng } from "./pictures.mjs";

requireDisplay();

let env, cleanup, music, driver, client;
const shots = join(ARTIFACTS, "views");

// The server's own view of a record, read past the app.
async function rest(endpoint, pairs = {}) {
  const query = new URLSearchParams({ u: "demo", p: "demo", v: "1.16.1", c: "e2e", f: "json", ...pairs });
  const body = await (await fetch(`${music.url}/rest/${endpoint}?${query}`)).json();
  return body["subsonic-response"];
}

const js = (script, args) => client.execute(script, args);

// Marks the first element matching `css` whose text is `text` (or any text)
// and clicks it as the user does, so the click counts as a user gesture.
async function clickOn(css, text) {
  // A fresh answer may redraw the element between marking and clicking: mark again.
  await eventually(async () => {
    const found = await js(
      `document.querySelectorAll('[data-e2e]').forEach((e) => e.removeAttribute('data-e2e'));
       const el = [...document.querySelectorAll(arguments[0])].find((e) => arguments[1] === null || e.textContent.trim() === arguments[1]);
       if (!el) return false;
       el.scrollIntoView({block: 'center'});
       el.setAttribute('data-e2e', '1');
       return true;`,
      [css, text ?? null],
    );
    if (!found) return false;
    await client.click("[data-e2e]");
    return true;
  }, 20000, `${css} "${text ?? ""}" clicked`);
}

async function rightClick(css, index = 0) {
  await js(
    `const el = document.querySelectorAll(arguments[0])[arguments[1]];
     const r = el.getBoundingClientRect();
     el.dispatchEvent(new MouseEvent('contextmenu', {bubbles: true, cancelable: true, clientX: r.left + 20, clientY: r.top + 10, button: 2}));`,
    [css, index],
  );
  await eventually(() => js("return !!document.querySelector('.context-menu')"), 10000, "menu open");
}

const text = (css) => js("return [...document.querySelectorAll(arguments[0])].map((e) => e.textContent)", [css]);
const waitText = (css, expected, ms = 20000) =>
  eventually(async () => (await text(css)).some((t) => t.includes(expected)), ms, `${css} shows "${expected}"`);

async function shot(name) {
  await new Promise((r) => setTimeout(r, 600)); // covers and fonts settle
  writeFileSync(join(shots, `${name}.png`), await client.screenshot());
}

async function navigate(label) {
  await clickOn(".sidebar button", label);
}

before(async () => {
  mkdirSync(shots, { recursive: true });
  ({ env, cleanup } = await privateEnvironment("views"));
  music = await startTestServer();
  env.LUMISONG_SIGN_IN_SERVER = music.url;
  env.LUMISONG_SIGN_IN_USER = "demo";
  ({ driver, client } = await startDriver(env));
  await client.start(appCapabilities(join(env.HOME, "exit-code")));
  await client.setTimeouts({ script: 60000, pageLoad: 60000 });
  await eventually(() => js("return !!document.querySelector('#sign-in-password')"), 60000, "sign-in shown");
  await eventually(() => js("return document.querySelector('#sign-in-server').value"), 20000, "server prefilled");
  await js(`const el = document.querySelector('#sign-in-password'); el.value = 'demo'; el.dispatchEvent(new Event('input', {bubbles: true}));`);
  await clickOn("#sign-in-submit");
  await eventually(() => js("return !!document.querySelector('.sidebar')"), 30000, "signed in");
});

after(async () => {
  await client?.stop();
  await Promise.all([stopAndWait(driver), stopAndWait(music?.server)]);
  await cleanup?.();
});

describe("library views", () => {
  test("home: rows and genres; an album from a row goes back home", async () => {
    await navigate("Home");
    await waitText(".genre-name", "Hip-Hop");
    await waitText(".home-sub", "Recently played");
    await shot("home");
    await clickOn(".album-row .album-card", null);
    await waitText(".album-view .btn-ghost", "← Albums");
    await clickOn(".album-view > .btn-ghost", "← Albums");
    await waitText(".section-title", "Home");
  });

  test("a genre lists its songs", async () => {
    await clickOn(".genre-card .genre-name", "Rock");
    await waitText(".genre-title", "Rock");
    await eventually(async () => (await text(".song-row")).length === 4, 20000, "four rock songs");
    await shot("genre");
  });

  test("albums grid, an album page, and playing from it", async () => {
    await navigate("Albums");
    await waitText(".album-grid .album-name", "Northern Lights");
    await shot("albums");
    await clickOn(".album-grid .album-card .album-name", "Northern Lights");
    await waitText(".album-header h2", "Northern Lights");
    assert.deepEqual(await text(".track-list .track-title"), ["First Light", "Second Light", "Polar Drift"]);
    await shot("album");
    await clickOn(".track-row .track-title", "Second Light");
    await eventually(
      () => js("return !!document.querySelector('.track-row.song-row-active') && document.querySelector('.track-row.song-row-active').textContent.includes('Second Light')"),
      30000,
      "the playing row is marked",
    );
    const scrobbles = await eventually(async () => {
      const now = await (await fetch(`${music.url}/__test/scrobbles`)).json();
      return now.some((s) => s.id === "tr-1-2") && now;
    }, 30000, "now playing reported");
    assert.ok(scrobbles.some((s) => s.id === "tr-1-2" && s.submission === false));
  });

  test("artists grid and an artist page; an album from it offers the way back", async () => {
    await navigate("Artists");
    await waitText(".artist-grid .album-name", "Aurora Lane");
    await shot("artists");
    await clickOn(".artist-card .album-name", "Aurora Lane");
    await waitText(".album-header h2", "Aurora Lane");
    await waitText(".album-grid .album-name", "Northern Lights");
    await shot("artist");
    await clickOn(".album-grid .album-card .album-name", "Northern Lights");
    await waitText(".album-view > .btn-ghost", "← Artist");
  });

  test("search results open an album", async () => {
    await js(`const el = document.querySelector('.search-input'); el.value = 'light'; el.dispatchEvent(new Event('input', {bubbles: true}));`);
    await waitText(".home-sub", "Songs");
    await waitText(".song-title", "First Light");
    await shot("search");
    await clickOn(".album-grid .album-card .album-name", "Northern Lights");
    await waitText(".album-header h2", "Northern Lights");
    assert.equal(await js("return document.querySelector('.search-input').value"), "");
  });

  test("tracks: every song, sorted by plays, with a menu for a selection", async () => {
    await navigate("Tracks");
    await eventually(async () => (await text(".tracks .song-row")).length === 18, 30000, "18 songs");
    await js(`const s = document.querySelector('.sort-select'); s.value = 'plays'; s.dispatchEvent(new Event('change', {bubbles: true}));`);
    const plays = (await text(".song-row .plays")).map((t) => Number(t.replace(" plays", "")));
    assert.equal(plays.length, 18);
    assert.deepEqual(plays, [...plays].sort((a, b) => b - a));
    assert.equal(plays[0], 12);
    await shot("tracks");
    await js(`const rows = document.querySelectorAll('.tracks .song-row');
      rows[0].dispatchEvent(new MouseEvent('click', {bubbles: true, ctrlKey: true}));
      rows[2].dispatchEvent(new MouseEvent('click', {bubbles: true, shiftKey: true}));`);
    assert.equal((await text(".song-row-selected")).length, 3);
    await rightClick(".tracks .song-row", 1);
    assert.deepEqual((await text(".context-menu .context-item")).slice(0, 4), ["Play 3 tracks", "Play next", "Add to queue", "Add all to playlist ▸"]);
    await shot("tracks-menu");
    await js("document.dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape', bubbles: true}))");
    await js("document.body.dispatchEvent(new MouseEvent('mousedown', {bubbles: true}))");
    await eventually(() => js("return !document.querySelector('.context-menu')"), 10000, "menu closed");
  });

  test("the Sort list opens in the dark over the dark page, on the whole display", async () => {
    await navigate("Tracks");
    await eventually(async () => (await text(".tracks .song-row")).length === 18, 30000, "18 songs");
    const shown = new Set(displayPicture(env).windows.map((w) => w.id));
    // The pointer's own click: the driver's opens no list of the toolkit's.
    const frame = await client.windowRect();
    const [left, top, width, height] = await js(
      "const r = document.querySelector('.sort-select').getBoundingClientRect(); return [r.left, r.top, r.width, r.height];",
    );
    const xdotool = (...args) => execFileSync("xdotool", args.map(String), { env }).toString();
    const [homeX, homeY] = xdotool("getmouselocation").match(/x:(\d+) y:(\d+)/).slice(1);
    xdotool("mousemove", Math.round(frame.x + left + width / 2), Math.round(frame.y + top + height / 2), "click", 1);
    // GTK shows the open list in a window of its own, over the page.
    const { picture, list } = await eventually(() => {
      const now = displayPicture(env);
      const opened = now.windows.find((w) => !shown.has(w.id) && w.width >= 50 && w.height >= 50);
      return opened && { picture: now, list: opened };
    }, 10000, "the list open");
    writeFileSync(join(shots, "tracks-sort-open.png"), encodePng(picture));
    // Its background, the commonest colour in it, is dark.
    const counts = new Map();
    for (let y = 0; y < list.height; y++)
      for (let x = 0; x < list.width; x++) {
        const key = list.picture.at(x, y).join(",");
        counts.set(key, (counts.get(key) ?? 0) + 1);
      }
    const background = [...counts.entries()].sort((a, b) => b[1] - a[1])[0][0];
    const [r, g, b] = background.split(",").map(Number);
    assert.ok(0.2126 * r + 0.7152 * g + 0.0722 * b < 96, `the list's background is ${background}`);
    xdotool("key", "Escape");
    await eventually(() => !displayPicture(env).windows.some((w) => w.id === list.id), 10000, "the list closed");
    // The real pointer goes back where the other tests had it. Left over the
    // Sort list it would steer later menus; off the window it would take the
    // keyboard focus along (no window manager: focus follows the pointer),
    // and the focus lost would close the menus they open.
    xdotool("mousemove", homeX, homeY);
    await eventually(() => js("return document.hasFocus()"), 10000, "the page focused again");
  });

  test("starring from the menu refreshes the favourites; rating reaches the server", async () => {
    await navigate("Favorites");
    await waitText(".song-title", "Polar Drift");
    const before = (await text(".song-row .song-title")).length;
    const row = (await text(".song-row .song-title")).indexOf("Polar Drift");
    await rightClick(".song-row", row);
    await clickOn(".context-menu .context-item", "Unfavorite");
    await eventually(async () => (await text(".song-row .song-title")).length === before - 1, 20000, "the song left the list");
    await shot("favorites");
    const starred = (await rest("getStarred2")).starred2.song ?? [];
    assert.ok(!starred.some((s) => s.id === "tr-1-3"));

    await rightClick(".song-row", 0);
    const stars = await text(".context-rating .star");
    assert.equal(stars.length, 5);
    await shot("song-menu");
    await clickOn(".context-rating .star:nth-child(3)");
    await eventually(async () => {
      const songs = (await rest("getStarred2")).starred2.song ?? [];
      return songs.some((s) => s.userRating === 3);
    }, 20000, "rating 3 stored");
  });

  test("the share link lands on the clipboard", async () => {
    await rightClick(".song-row", 0);
    await clickOn(".context-menu .context-item", "Copy share link");
    await eventually(async () => (await text(".toast")).some((t) => t.length > 0), 20000, "toast shown");
    const toast = (await text(".toast"))[0];
    assert.equal(toast, "Share link copied");
    // Paste into the search box with the keyboard: the clipboard's own text.
    const input = await client.find(".search-input");
    await client.request("POST", client.path(`/element/${input}/click`), {});
    await client.request("POST", client.path(`/element/${input}/value`), { text: "\uE009v\uE009" });
    const pasted = await eventually(() => js("return document.querySelector('.search-input').value"), 10000, "pasted");
    assert.match(pasted, /\/share\/sh-1$/);
    await js(`const el = document.querySelector('.search-input'); el.value = ''; el.dispatchEvent(new Event('input', {bubbles: true}));`);
  });
});

describe("playlists", () => {
  test("create from the menu, rename, remove an entry, delete; the server agrees", async () => {
    await navigate("Albums");
    await clickOn(".album-grid .album-card .album-name", "Northern Lights");
    await waitText(".track-title", "First Light");
    await rightClick(".track-row", 0);
    await clickOn(".context-menu .context-item", "Add to playlist ▸");
    // The playlists arrive under the entry and push it down: a click aimed
    // before they arrive lands on one of them.
    await eventually(() => js("return !!document.querySelector('.context-playlists .context-check')"), 10000, "the playlists listed");
    await clickOn(".context-menu .context-item", "+ New playlist…");
    await eventually(() => js("return !!document.querySelector('.context-new input')"), 10000, "new playlist form");
    await js(`const el = document.querySelector('.context-new input'); el.value = 'Late Walk'; el.dispatchEvent(new Event('input', {bubbles: true}));
      el.form.requestSubmit();`);
    const created = await eventually(async () => {
      const lists = (await rest("getPlaylists")).playlists.playlist ?? [];
      return lists.find((p) => p.name === "Late Walk" && p.songCount === 1);
    }, 20000, "playlist created with the song");

    // Add two more through the menu's ticks.
    for (const index of [1, 2]) {
      await rightClick(".track-row", index);
      await clickOn(".context-menu .context-item", "Add to playlist ▸");
      await clickOn(".context-menu .context-check", "✓Late Walk");
      await eventually(async () => (await rest("getPlaylist", { id: created.id })).playlist.entry?.length === index + 1, 20000, "added");
      await js("document.body.dispatchEvent(new MouseEvent('mousedown', {bubbles: true}))");
    }

    await clickOn('.sidebar [title="Late Walk"]');
    await eventually(async () => (await text(".album-header h2")).some((t) => t.includes("Late Walk")), 20000, "playlist page");
    await eventually(async () => (await text(".track-list .track-row")).length === 3, 20000, "three entries");
    await shot("playlist");

    await clickOn(".album-header .btn-icon");
    await js(`const el = document.querySelector('.rename-form input'); el.value = '  Night Walk '; el.dispatchEvent(new Event('input', {bubbles: true}));`);
    await clickOn(".rename-form .btn-accent", "Save");
    await waitText(".album-header h2", "Night Walk");
    const renamed = (await rest("getPlaylist", { id: created.id })).playlist;
    assert.equal(renamed.name, "Night Walk");

    await rightClick(".track-list .track-row", 1);
    await clickOn(".context-menu .context-item", "Remove from playlist");
    await eventually(async () => (await rest("getPlaylist", { id: created.id })).playlist.entry?.length === 2, 20000, "removed");
    const entries = (await rest("getPlaylist", { id: created.id })).playlist.entry.map((e) => e.id);
    assert.deepEqual(entries, ["tr-1-1", "tr-1-3"]);
    await eventually(async () => (await text(".track-list .track-row")).length === 2, 20000, "page shows two");

    await clickOn(".header-actions button", "Delete");
    await clickOn(".header-actions .btn-danger", "Confirm delete?");
    await waitText(".section-title", "Home");
    const lists = (await rest("getPlaylists")).playlists.playlist ?? [];
    assert.ok(!lists.some((p) => p.id === created.id));
  });
});
