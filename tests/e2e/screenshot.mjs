// Makes the README's picture from the real window against the test music
// server: signed in, an album open, one of its songs playing, the queue
// panel open. Usage: node tests/e2e/screenshot.mjs OUT.png (with the
// LUMISONG_E2E_* variables the window tests use, under a display).

import { writeFileSync } from "node:fs";
import { join } from "node:path";

import {
  appCapabilities,
  eventually,
  privateEnvironment,
  requireDisplay,
  start,
  startDriver,
  stopAndWait,
  TEST_SERVER,
  waitForLine,
} from "./harness.mjs";

requireDisplay();
const out = process.argv[2];
if (!out) {
  console.error("usage: screenshot.mjs OUT.png");
  process.exit(2);
}

const { env, cleanup } = await privateEnvironment("screenshot");
const music = start(TEST_SERVER, ["--port", "0", "--user", "demo", "--password", "demo", "--generate-songs", "240", "--seed", "7"]);
let driver, client;
try {
  const [, url] = await waitForLine(music, /listening on (http:\/\/127\.0\.0\.1:\d+)/, 20000);
  env.LUMISONG_SIGN_IN_SERVER = url;
  env.LUMISONG_SIGN_IN_USER = "demo";
  ({ driver, client } = await startDriver(env));
  await client.start(appCapabilities(join(env.HOME, "exit-code")));
  await client.setTimeouts({ script: 60000, pageLoad: 60000 });
  await client.setWindowRect({ width: 1280, height: 800 }).catch(() => {});
  const js = (script, args) => client.execute(script, args);
  const clickOn = (css, text) =>
    eventually(async () => {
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

  await eventually(() => js("return !!document.querySelector('#sign-in-password')"), 60000, "sign-in shown");
  await eventually(() => js("return document.querySelector('#sign-in-server').value"), 20000, "server prefilled");
  await js(`const el = document.querySelector('#sign-in-password'); el.value = 'demo'; el.dispatchEvent(new Event('input', {bubbles: true}));`);
  await clickOn("#sign-in-submit");
  await eventually(() => js("return !!document.querySelector('.sidebar')"), 30000, "signed in");

  await clickOn(".sidebar button", "Albums");
  await clickOn(".album-grid .album-card .album-name", null);
  await eventually(() => js("return document.querySelectorAll('.track-row').length > 3"), 20000, "album open");
  // The third song, so the queue shows some of what was and what comes.
  await js(`document.querySelectorAll('[data-e2e]').forEach((e) => e.removeAttribute('data-e2e'));
    document.querySelectorAll('.track-row .track-title')[2].setAttribute('data-e2e', '1');`);
  await client.click("[data-e2e]");
  await eventually(() => js("return !!document.querySelector('.player-title')"), 30000, "a song playing");
  if (!(await js("return !!document.querySelector('.queue-panel')"))) await clickOn(".player-bar button[title='Queue']", null);
  await eventually(() => js("return !!document.querySelector('.queue-panel')"), 10000, "queue open");
  // The test songs are a few seconds long: pause mid-song, so the picture
  // shows a part-played waveform rather than the next song loading.
  await eventually(() => js("return document.querySelector('.player-bar .time')?.textContent !== '0:00'"), 20000, "position moves");
  await clickOn(".player-bar button[title='Pause']", null);
  // Covers, waveform and fonts settle.
  await new Promise((resolve) => setTimeout(resolve, 1500));
  await js("document.activeElement?.blur?.()");
  writeFileSync(out, await client.screenshot());
  console.log(`wrote ${out}`);
} finally {
  await client?.stop();
  await Promise.all([stopAndWait(driver), stopAndWait(music)]);
  await cleanup();
}
