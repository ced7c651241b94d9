// The real window under Xvfb, driven through WebKitWebDriver: the page loads
// from the app's own scheme, commands answer through the bridge, covers load
// from `art`, events reach the page, the view never leaves the app, and
// closing the window ends the program with 0 after the page has saved.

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
  readExit,
  requireDisplay,
  startDriver,
  startTestServer,
  stop,
  stopAndWait,
} from "./harness.mjs";

requireDisplay();

let env, bus, cleanup, music, driver, client, exitFile, capabilities;

async function openApp() {
  ({ driver, client } = await startDriver(env));
  capabilities = await client.start(appCapabilities(exitFile));
  await client.setTimeouts({ script: 60000, pageLoad: 60000 });
  await eventually(() => client.execute("return !!document.querySelector('#sign-in-server')"), 60000, "page shown");
}

before(async () => {
  ({ env, bus, cleanup } = await privateEnvironment("window"));
  music = await startTestServer();
  env.LUMISONG_SIGN_IN_SERVER = music.url;
  env.LUMISONG_SIGN_IN_USER = "demo";
  exitFile = join(env.HOME, "exit-code");
  await openApp();
});

after(async () => {
  await client?.stop();
  await Promise.all([stopAndWait(driver), stopAndWait(music?.server)]);
  await cleanup?.();
});

describe("the window", () => {
  test("shows the page from the app's own origin with the app's identity", async () => {
    assert.equal(await client.url(), "lumisong://localhost/index.html");
    assert.equal(await client.title(), "Lumisong");
    assert.equal(capabilities.browserVersion, "0.3.5");
    const rect = await client.windowRect();
    assert.deepEqual([rect.width, rect.height], [1280, 800]);
    assert.equal(await client.execute("return isSecureContext"), true);
  });

  test("keeps its minimum size", async () => {
    const rect = await client.setWindowRect({ width: 500, height: 400 });
    assert.ok(rect.width >= 960 && rect.height >= 600, JSON.stringify(rect));
    await client.setWindowRect({ width: 1280, height: 800 });
  });

  test("prefills the sign-in form from the host under the title bar", async () => {
    await eventually(
      () => client.execute("return document.querySelector('#sign-in-server').value"),
      20000,
      "server prefilled",
    );
    assert.equal(await client.execute("return document.querySelector('#sign-in-server').value"), music.url);
    assert.equal(await client.execute("return document.querySelector('#sign-in-user').value"), "demo");
    assert.equal(await client.execute("return document.querySelector('.titlebar .logo-text').textContent"), "Lumisong");
  });
});

describe("commands through the bridge", () => {
  test("answers with envelopes the page turns into values and plain texts", async () => {
    const cases = [
      ["plugin:app|version", {}, '1"0.3.5"'],
      ["nd_loginx", {}, "0Command nd_loginx not found"],
      ["Nd_login", {}, "0Command Nd_login not found"],
      ["nd_login", { server: music.url }, "0invalid args `username` for command `nd_login`: command nd_login missing required key username"],
      ["nd_cover_url", { id: "al-1", size: 512 }, "0not logged in"],
      ["nd_cover_url", { id: "al-1", size: -1 }, "0invalid args `size` for command `nd_cover_url`: invalid value: integer `-1`, expected u32"],
      ["plugin:window|set_size", { width: 10, height: 10 }, "0Command plugin:window|set_size not allowed by ACL"],
      ["plugin:process|exit", { code: 3 }, "0Command plugin:process|exit not allowed by ACL"],
      ["plugin:window|nope", {}, "0Command plugin:window|nope not found"],
      ["plugin:window|set_title", { title: 5 }, "0invalid args `title` for command `plugin:window|set_title`: invalid type: number, expected a string"],
      ["plugin:opener|open_url", { url: "file:///etc/passwd" }, "0not allowed to open this address"],
      ["plugin:opener|open_url", { url: "javascript:alert(1)" }, "0not allowed to open this address"],
    ];
    for (const [cmd, args, expected] of cases) {
      const { answer, thrown } = await rawCall(client, cmd, args);
      assert.equal(thrown, undefined, cmd);
      assert.equal(answer, expected, cmd);
    }
    const rect = await client.windowRect();
    assert.deepEqual([rect.width, rect.height], [1280, 800], "set_size had no effect");
  });

  test("a failed sign-in shows the server's text unchanged", async () => {
    await client.execute(`
      const set = (id, value) => { const el = document.querySelector(id); el.value = value; el.dispatchEvent(new Event('input', {bubbles: true})); };
      set('#sign-in-password', 'wrong');
      document.querySelector('#sign-in-submit').click();`);
    const text = await eventually(
      () => client.execute("return document.querySelector('#sign-in-error').textContent"),
      30000,
      "sign-in error shown",
    );
    assert.equal(text, "server error: Wrong username or password");
  });

  test("signing in resolves, albums are listed and covers load from art", async () => {
    const loadImage = (src) =>
      client.executeAsync(
        `const done = arguments[1];
         const img = new Image(); img.onload = () => done({width: img.naturalWidth}); img.onerror = () => done('error');
         img.src = arguments[0];`,
        [src],
      );
    // Nobody signed in: the scheme answers 503 and the image fails.
    assert.equal(await loadImage("art://localhost/cov-al-1?size=64"), "error");
    await client.execute(`
      const set = (id, value) => { const el = document.querySelector(id); el.value = value; el.dispatchEvent(new Event('input', {bubbles: true})); };
      set('#sign-in-password', 'demo');
      document.querySelector('#sign-in-submit').click();`);
    await eventually(() => client.execute("return !!document.querySelector('.frame > .app')"), 30000, "signed in");
    assert.equal(await client.execute("return document.querySelector('.login-error')"), null);
    const drawn = await eventually(
      () =>
        client.execute(`const img = [...document.querySelectorAll('.content img')].find((i) => i.complete && i.naturalWidth > 0);
                        return img ? img.src : null;`),
      30000,
      "an album's cover drawn",
    );
    assert.match(drawn, /^art:\/\/localhost\/cov-al-[\w-]+\?size=\d+$/);
    const cover = await loadImage("art://localhost/cov-al-1?size=64");
    assert.ok(cover.width > 0, JSON.stringify(cover));
    assert.equal(await loadImage("art://localhost/no-such-cover?size=64"), "error");
    assert.equal(await loadImage("art://localhost/bad%2Fid?size=64"), "error");
  });

  test("every command of the table answers the page", async () => {
    // Each command with no arguments at all: a keyed one names its first
    // missing key, one without keys runs (nothing staged for the updates).
    const keyed = {
      nd_login: "server", nd_get_album: "id", nd_get_albums: "listType", nd_get_songs: "offset",
      nd_get_songs_by_genre: "genre", nd_get_artist: "id", nd_get_top_songs: "artist",
      nd_get_similar: "id", nd_search: "query", nd_set_starred: "id", nd_set_rating: "id",
      nd_scrobble: "id", nd_get_playlist: "id", nd_create_playlist: "name",
      nd_add_to_playlist: "playlistId", nd_update_playlist: "playlistId",
      nd_remove_from_playlist: "playlistId", nd_delete_playlist: "id", nd_create_share: "id",
      nd_cover_url: "id", nd_get_lyrics: "songId", player_play: "songId", player_preload: "songId",
      player_set_upcoming: "songIds", player_seek: "positionSecs", player_set_volume: "volume",
      viz_spectrum: "bands", eq_set: "gains", presence_update: "title", media_update: "title",
      update_check: "channel", credential_save: "server", credential_load: "server",
      credential_clear: "server",
    };
    const bare = {
      nd_get_genres: /^1\[/, nd_get_music_folders: /^1\[/, nd_get_artists: /^1\[/,
      nd_get_starred: /^1\[/, nd_get_playlists: /^1\[/, player_pause: /^1null$/,
      player_resume: /^1null$/, player_stop: /^1null$/, player_status: /^1\{/, viz_samples: /^1\[/,
      presence_clear: /^1null$/, media_clear: /^1null$/,
      update_download: /^0no update staged — run update_check first$/, update_apply: /^0no update staged$/,
    };
    assert.equal(Object.keys(keyed).length + Object.keys(bare).length, 48);
    for (const [cmd, key] of Object.entries(keyed)) {
      const { answer } = await rawCall(client, cmd, {});
      assert.equal(answer, `0invalid args \`${key}\` for command \`${cmd}\`: command ${cmd} missing required key ${key}`);
    }
    for (const [cmd, expected] of Object.entries(bare)) {
      const { answer } = await rawCall(client, cmd, {});
      assert.match(answer, expected, cmd);
    }
  });

  test("an event raised off the main thread reaches the page", async () => {
    // Records what the host delivers, then hands it on to the page.
    await client.execute(`window.__e2eEvents = [];
      const deliver = window.__lumisongEvent;
      window.__lumisongEvent = (event, payload) => { window.__e2eEvents.push(event + ' ' + JSON.stringify(payload)); deliver(event, payload); };`);
    const { answer } = await rawCall(client, "plugin:automation|emit", { event: "media-control", payload: "play" });
    assert.equal(answer, "1null");
    const text = await eventually(
      () => client.execute("return window.__e2eEvents.at(-1)"),
      10000,
      "event shown",
    );
    assert.equal(text, 'media-control "play"');
  });

  test("a press on the OS media controls reaches the page as an event", async () => {
    const { execFileSync } = await import("node:child_process");
    // The page publishes a track first, as it does when a play begins.
    const track = { title: "T", artist: "A", album: "B", artUrl: null, durationSecs: 60, positionSecs: 1, playing: true };
    assert.equal((await rawCall(client, "media_update", track)).answer, "1null");
    await eventually(
      () => execFileSync("playerctl", ["--list-all"], { env, encoding: "utf8" }).includes("lumisong"),
      10000,
      "the player on the bus",
    );
    execFileSync("playerctl", ["--player=lumisong", "next"], { env });
    const text = await eventually(
      () => client.execute("const t = window.__e2eEvents.at(-1) ?? ''; return t.includes('next') && t"),
      10000,
      "the press shown",
    );
    assert.equal(text, 'media-control "next"');
  });
});

describe("the view stays on the app", () => {
  test("navigation to other origins is refused", async () => {
    await client.execute("window.__stillHere = true");
    // A refused navigation never loads: don't wait long for it.
    await client.setTimeouts({ pageLoad: 2000 });
    for (const url of ["https://example.invalid/", "file:///etc/passwd", "about:blank"]) {
      await client.navigate(url).catch(() => {});
      assert.match(await client.url(), /^lumisong:\/\/localhost\//, url);
    }
    await client.setTimeouts({ pageLoad: 60000 });
    await client.execute("location.href = 'file:///etc/passwd'");
    await client.execute("const a = document.createElement('a'); a.href = 'data:text/html,x'; document.body.append(a); a.click();");
    await client.executeAsync("setTimeout(arguments[0], 500)");
    assert.match(await client.url(), /^lumisong:\/\/localhost\//);
    assert.equal(await client.execute("return window.__stillHere === true"), true, "the page kept its state");
  });

  test("addresses open in the system browser only for http and https", async () => {
    assert.equal((await rawCall(client, "plugin:opener|open_url", { url: "https://example.org/a" })).answer, "1null");
    for (const url of ["mailto:someone@example.org", "tel:+100", "file:///etc/passwd"]) {
      const { answer } = await rawCall(client, "plugin:opener|open_url", { url });
      assert.equal(answer, "0not allowed to open this address", url);
    }
    // Links the user follows out of the app: a new window, and a plain link.
    await client.execute(`
      const link = (id, href, target) => {
        const a = document.createElement('a'); a.id = id; a.href = href; a.textContent = id;
        if (target) a.target = target;
        a.style.cssText = 'position:fixed;top:40%;left:' + (target ? 30 : 60) + '%;z-index:99;font-size:24px';
        document.body.append(a);
      };
      link('e2e-blank', 'https://example.org/b', '_blank');
      link('e2e-plain', 'https://example.org/c');`);
    await client.click("#e2e-blank");
    await client.click("#e2e-plain");
    const expected = ["https://example.org/a", "https://example.org/b", "https://example.org/c"];
    await eventually(() => openedUrls(env).length >= expected.length, 20000, "addresses opened");
    assert.deepEqual(openedUrls(env).sort(), [...expected].sort());
    assert.match(await client.url(), /^lumisong:\/\/localhost\//);
  });

  test("the page's policy blocks inline and remote scripts", async () => {
    const result = await client.executeAsync(`const done = arguments[0];
      window.__inlineRan = false;
      const inline = document.createElement('script'); inline.textContent = 'window.__inlineRan = true'; document.head.append(inline);
      const remote = document.createElement('script'); remote.src = 'https://example.invalid/x.js';
      remote.onerror = () => done({inline: window.__inlineRan, remote: 'blocked'});
      remote.onload = () => done({inline: window.__inlineRan, remote: 'loaded'});
      document.head.append(remote);`);
    assert.deepEqual(result, { inline: false, remote: "blocked" });
  });
});

describe("ending", () => {
  test("a screenshot of the signed-in window", async () => {
    mkdirSync(ARTIFACTS, { recursive: true });
    const png = await client.screenshot();
    assert.equal(png.subarray(1, 4).toString(), "PNG");
    writeFileSync(join(ARTIFACTS, "window.png"), png);
  });

  test("closing the window ends with 0 and the page's storage survives a restart", async () => {
    await client.execute("localStorage.setItem('lumisong.e2e', 'kept')");
    await client.execute("document.querySelector('.titlebar .win-close').click()");
    await eventually(() => readExit(exitFile) !== null, 30000, "app exited");
    assert.equal(readExit(exitFile), 0);
    await client.stop();
    await stopAndWait(driver);
    exitFile = join(env.HOME, "exit-code-2");
    await openApp();
    assert.equal(await client.execute("return localStorage.getItem('lumisong.e2e')"), "kept");
  });
});
