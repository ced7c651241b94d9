// The finished frame in the real window: the login screen, the signed-in
// frame and the settings page in each theme (screenshots kept as artifacts),
// a live accent change, the equaliser's controls, the version line, the
// manual update check, a music-folder choice with its reload, and logging out
// to a pre-filled login screen.

import assert from "node:assert/strict";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";

import {
  ARTIFACTS,
  appCapabilities,
  eventually,
  openedUrls,
  privateEnvironment,
  rawCall,
  requireDisplay,
  startDriver,
  startTestServer,
  stopAndWait,
} from "./harness.mjs";

requireDisplay();

let env, cleanup, music, driver, client;

const shots = join(ARTIFACTS, "settings");

async function shot(name) {
  // Past the short transitions and two frames, so the last change is drawn.
  await new Promise((resolve) => setTimeout(resolve, 400));
  await client.executeAsync("requestAnimationFrame(() => requestAnimationFrame(arguments[0]))");
  const png = await client.screenshot();
  assert.equal(png.subarray(1, 4).toString(), "PNG");
  writeFileSync(join(shots, `${name}.png`), png);
}

const js = (script, args) => client.execute(script, args);

async function engine() {
  const { answer } = await rawCall(client, "player_status", {});
  assert.equal(answer[0], "1", answer);
  return JSON.parse(answer.slice(1));
}
const exists = (css) => js("return !!document.querySelector(arguments[0])", [css]);

// Chooses an option of a settings row's drop-down as the user does.
const choose = (label, value) =>
  js(
    `const row = [...document.querySelectorAll('.setting-row')].find((r) => r.querySelector('.setting-label')?.textContent === arguments[0]);
     const select = row.querySelector('select');
     select.value = arguments[1];
     select.dispatchEvent(new Event('change', { bubbles: true }));`,
    [label, value],
  );

const style = (css, property) =>
  js("return getComputedStyle(document.querySelector(arguments[0])).getPropertyValue(arguments[1]).trim()", [css, property]);

before(async () => {
  mkdirSync(shots, { recursive: true });
  ({ env, cleanup } = await privateEnvironment("settings"));
  music = await startTestServer();
  env.LUMISONG_SIGN_IN_SERVER = music.url;
  env.LUMISONG_SIGN_IN_USER = "demo";
  ({ driver, client } = await startDriver(env));
  await client.start(appCapabilities(join(env.HOME, "exit-code")));
  await client.setTimeouts({ script: 60000, pageLoad: 60000 });
  await client.setWindowRect({ width: 1280, height: 800 });
  await eventually(() => exists(".login-card"), 60000, "login screen shown");
});

after(async () => {
  await client?.stop();
  await Promise.all([stopAndWait(driver), stopAndWait(music?.server)]);
  await cleanup?.();
});

describe("the frame", () => {
  test("the login screen, prefilled by the host", async () => {
    await eventually(() => js("return document.querySelector('#sign-in-server').value"), 20000, "server prefilled");
    assert.equal(await js("return document.querySelector('.login-logo').textContent"), "Lumisong");
    assert.equal(await style(".login-card", "width"), "340px");
    await shot("login");
  });

  test("signs in through the login screen and shows the frame with the server's playlists", async () => {
    await js(`const el = document.querySelector('#sign-in-password');
      el.value = 'demo'; el.dispatchEvent(new Event('input', { bubbles: true }));`);
    await client.click("#sign-in-submit");
    await eventually(() => exists(".app .sidebar"), 30000, "signed in");
    await eventually(() => exists(".nav-playlist"), 30000, "playlists listed");
    const sizes = await js(`const h = (css) => Math.round(document.querySelector(css).getBoundingClientRect().height);
      const w = (css) => Math.round(document.querySelector(css).getBoundingClientRect().width);
      return [h('.titlebar'), w('.sidebar'), h('.player-bar')];`);
    assert.deepEqual(sizes, [36, 220, 68]);
    // WebKitGTK's user agent is no Mac's: the page draws its own window buttons.
    const bar = await js(`const bar = document.querySelector('.titlebar');
      return [bar.classList.contains('titlebar-mac'), [...bar.querySelectorAll('.win-btn')].map((b) => b.title)];`);
    assert.deepEqual(bar, [false, ["Minimize", "Maximize", "Close"]]);
    // Without the queue the content reaches the window's right edge.
    assert.equal(await js("return Math.round(document.querySelector('.content-col').getBoundingClientRect().right)"), 1280);
  });

  const THEMES = [
    ["dark", "rgb(13, 13, 16)", "rgb(23, 23, 28)"],
    ["ultradark", "rgb(0, 0, 0)", "rgb(9, 9, 11)"],
    ["premium", "rgb(0, 0, 0)", "rgb(9, 9, 11)"],
  ];

  for (const [theme, bg, raised] of THEMES) {
    test(`the ${theme} theme recolours the frame and the settings page`, async () => {
      await client.click(".sidebar-settings");
      await eventually(() => exists(".settings-page"), 10000, "settings shown");
      await choose("Theme", theme);
      await eventually(async () => (await js("return document.documentElement.dataset.theme")) === theme, 5000, "theme set");
      assert.equal(await style("body", "background-color"), bg);
      assert.equal(await style(".titlebar", "background-color"), raised);
      assert.equal(await style(".sidebar", "background-color"), raised);
      // The text colours stay.
      assert.equal(await style("body", "color"), "rgb(236, 236, 241)");
      if (theme === "premium") assert.equal(await style(".nav-section", "color"), "rgb(212, 175, 55)");
      await js("document.querySelector('.content').scrollTop = 0");
      await shot(`settings-${theme}`);
      await js("document.querySelector('.content').scrollTop = 100000");
      await shot(`settings-${theme}-end`);
      await client.click(".nav-item-iconed");
      await eventually(() => exists(".nav-item-iconed.nav-item-active"), 10000, "home shown");
      await new Promise((resolve) => setTimeout(resolve, 1500));
      await shot(`frame-${theme}`);
    });
  }

  test("a new accent recolours buttons, the active entry, the logo mark and the switches at once", async () => {
    await client.click(".sidebar-settings");
    await eventually(() => exists(".settings-page"), 10000, "settings shown");
    await choose("Theme", "dark");
    await js(`const input = document.querySelector('.accent-input');
      input.value = '#22aa55';
      input.dispatchEvent(new Event('input', { bubbles: true }));`);
    const green = "rgb(34, 170, 85)";
    // Each follows the accent over its short transition.
    for (const [css, property] of [
      [".sidebar-settings", "color"],
      [".logo-mark", "background-color"],
      [".toggle-on", "background-color"],
      [".toggle-on", "border-top-color"],
    ])
      await eventually(async () => (await style(css, property)) === green, 5000, `${css} ${property} recoloured`);
    assert.equal(await js("return document.documentElement.style.getPropertyValue('--accent')"), "#22aa55");
    assert.equal(JSON.parse(await js("return localStorage.getItem('lumisong.settings')")).accent, "#22aa55");
    await shot("settings-accent");
  });

  test("the equaliser's sliders stand upright with +12 at the top and store numbers", async () => {
    await js("document.querySelector('.eq-bands').scrollIntoView({ block: 'center' })");
    const toggle = await js(`const row = [...document.querySelectorAll('.setting-row')].find((r) => r.querySelector('.setting-label')?.textContent === 'Enable equalizer');
      row.querySelector('[role=switch]').click();
      return row.querySelector('[role=switch]').getAttribute('aria-checked');`);
    assert.equal(toggle, "true");
    const rect = await js("const r = document.querySelector('.eq-slider').getBoundingClientRect(); return [Math.round(r.width), Math.round(r.height)]");
    assert.deepEqual(rect, [22, 120]);
    // One step of the fourth band, as the slider reports it.
    await js(`const s = document.querySelectorAll('.eq-slider')[3]; s.value = '7'; s.dispatchEvent(new Event('input', { bubbles: true }));`);
    const stored = JSON.parse(await js("return localStorage.getItem('lumisong.eq')"));
    assert.deepEqual(stored, { enabled: true, gains: [0, 0, 0, 7, 0, 0, 0, 0, 0, 0] });
    assert.equal(await js("return document.querySelectorAll('.eq-db')[3].textContent"), "+7");
    await shot("settings-equalizer");
  });

  test("eq_set answers each of a slider drag's worth of steps (its round trip is logged)", async () => {
    const times = await client.executeAsync(
      `const done = arguments[0];
       const channel = window.webkit.messageHandlers.lumisong;
       (async () => {
         const times = [];
         for (let i = 0; i < 200; i++) {
           const gains = Array.from({ length: 10 }, (_, band) => ((i + band) % 25) - 12);
           const start = performance.now();
           const answer = await channel.postMessage(JSON.stringify({ cmd: "eq_set", args: { gains, enabled: true } }));
           if (answer !== "1null") return done(answer);
           times.push(performance.now() - start);
         }
         done(times.sort((a, b) => a - b));
       })();`,
    );
    assert.ok(Array.isArray(times), String(times));
    const median = times[100];
    const p95 = times[190];
    console.log(`eq_set round trip: median ${median.toFixed(2)} ms, 95th percentile ${p95.toFixed(2)} ms`);
  });

  test("the about row opens the build's addresses in the browser and shows the version", async () => {
    assert.equal(await js("return document.querySelector('.modal-foot').textContent"), "Lumisong v0.3.5");
    const before = openedUrls(env).length;
    await js(`[...document.querySelectorAll('.about-links button')].find((b) => b.textContent === 'Website').click()`);
    await eventually(() => openedUrls(env).length > before, 10000, "address opened");
    assert.match(openedUrls(env).at(-1), /^https:\/\//);
    assert.equal(await client.url(), "lumisong://localhost/index.html");
  });

  test("a link goes to the browser on the user's own click only, and only as http or https", async () => {
    const before = openedUrls(env).length;
    await js(`[['e2e-script', 'https://example.org/by-script'], ['e2e-mail', 'mailto:a@b.example'],
        ['e2e-user', 'https://example.org/by-user']].forEach(([id, href], i) => {
        const link = document.createElement('a');
        Object.assign(link, { id, href, textContent: id });
        link.style = 'position: fixed; left: 300px; z-index: 99999; top: ' + (60 + 30 * i) + 'px';
        document.body.append(link);
      });
      document.querySelector('#e2e-script').click();`);
    await client.click("#e2e-mail");
    await client.click("#e2e-user");
    await eventually(() => openedUrls(env).includes("https://example.org/by-user"), 10000, "the user's link opened");
    assert.deepEqual(openedUrls(env).slice(before), ["https://example.org/by-user"]);
    assert.equal(await client.url(), "lumisong://localhost/index.html");
    await js("document.querySelectorAll('[id^=e2e-]').forEach((link) => link.remove())");
  });

  test("a manual update check ends with its status text", async () => {
    const status = () =>
      js(`const row = [...document.querySelectorAll('.setting-row')].find((r) => r.querySelector('.setting-label')?.textContent === 'Updates');
        return row.querySelector('.setting-desc').textContent;`);
    assert.equal(await status(), "Checked automatically every few minutes");
    await js(`[...document.querySelectorAll('.setting-row button')].find((b) => b.textContent === 'Check for updates').click()`);
    // This build trusts no update key, so the real command refuses.
    const text = await eventually(async () => {
      const now = await status();
      return now.startsWith("Check failed: ") || now === "You're up to date." ? now : null;
    }, 30000, "check ended");
    assert.match(text, /^Check failed: .+/);
    assert.equal(await exists(".update-ready"), false);
  });

  test("a music-folder choice is stored and reloads the page; what played plays on, and the sign-in follows it", async () => {
    // A song repeating on its own, so it still plays when the folder is ticked.
    await js(`[...document.querySelectorAll('.nav-item')].find((e) => e.textContent.includes('Albums')).click()`);
    await eventually(() => js(`const card = [...document.querySelectorAll('.album-card')].find((e) => e.textContent.includes('Northern Lights'));
      if (card) card.click(); return !!card;`), 20000, "album opened");
    await eventually(() => js(`const row = [...document.querySelectorAll('.song-row, .track-row')].find((e) => e.textContent.includes('First Light'));
      if (row) row.click(); return !!row;`), 20000, "song started");
    while ((await js("return document.querySelector('.player-bar .repeat').title")) !== "Repeat: one")
      await js("document.querySelector('.player-bar .repeat').click()");
    const before = await eventually(async () => {
      const s = await engine();
      return s.active && !s.paused && s;
    }, 20000, "engine playing");
    await client.click(".sidebar-settings");
    await eventually(() => exists(".folder-check"), 20000, "folders listed");
    const folders = await js("return [...document.querySelectorAll('.folder-check')].map((l) => l.textContent)");
    assert.ok(folders.length >= 2, JSON.stringify(folders));
    await js("window.beforeReload = true; document.querySelectorAll('.folder-check input')[1].click()");
    await eventually(() => js("return window.beforeReload === undefined"), 20000, "page reloaded");
    const stored = JSON.parse(await js("return localStorage.getItem('lumisong.settings')"));
    assert.equal(stored.musicFolders.length, 1);
    // This test's bus has no credential store: the program kept the password
    // in its memory, and the new page signs in with it.
    await eventually(() => exists(".login-card, .app"), 30000, "page started again");
    assert.equal(await exists(".login-card"), false, "asked to sign in again");
    await eventually(() => exists(".sidebar-settings"), 30000, "signed in");
    // The same account's sign-in brings the queue back, following the song
    // that played on: shown playing, not started again.
    await eventually(
      () => js("return document.querySelector('.player-bar .player-title')?.textContent === 'First Light'"),
      20000,
      "the song shown",
    );
    assert.equal(await js("return document.querySelector('.player-bar button[title=Pause]') !== null"), true);
    const after = await engine();
    assert.deepEqual([after.active, after.paused, after.plays], [true, false, before.plays]);
    await js("document.querySelector('.player-bar button[title=Pause]').click()");
    await eventually(async () => (await engine()).paused, 10000, "engine paused");
    await js("localStorage.setItem('lumisong.repeat', 'off')");
    await client.click(".sidebar-settings");
    const ticked = await eventually(
      () => js("const boxes = document.querySelectorAll('.folder-check input'); return boxes.length ? [...boxes].map((b) => b.checked) : null"),
      20000,
      "folders listed",
    );
    assert.deepEqual(ticked.slice(0, 2), [false, true]);
  });

  test("log out returns to the login screen filled with the last login", async () => {
    await js(`[...document.querySelectorAll('.setting-row button')].find((b) => b.textContent === 'Log out').click()`);
    await eventually(() => exists(".login-card"), 10000, "login screen shown");
    const values = await js("return ['#sign-in-server', '#sign-in-user', '#sign-in-password'].map((id) => document.querySelector(id).value)");
    assert.deepEqual(values, [music.url, "demo", "demo"]);
  });
});
