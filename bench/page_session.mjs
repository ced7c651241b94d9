// Steps through the app's page that the long-running benchmarks share:
// signing in with some settings, and playing the test server's song on repeat.

import { eventually, signInAsDemo } from "../tests/e2e/harness.mjs";

const wait = (ms) => new Promise((done) => setTimeout(done, ms));

// From the sign-in form: stores `settings` over the defaults (and repeat
// "one", the queue panel's bars scene), reloads, and signs in as demo.
export async function signIn(js, settings) {
  await eventually(() => js("return !!document.querySelector('#sign-in-server')?.value"), 60000, "sign-in form");
  await js(
    `localStorage.setItem('lumisong.settings', JSON.stringify(Object.assign(JSON.parse(localStorage.getItem('lumisong.settings') || '{}'), arguments[0])));
     localStorage.setItem('lumisong.repeat', 'one'); localStorage.setItem('lumisong.vizscene', 'bars');
     window.__beforeReload = true; location.reload();`,
    [settings],
  );
  await eventually(() => js("return !window.__beforeReload"), 30000, "page reloaded");
  await signInAsDemo(js);
}

// Plays "Polar Drift" of "Northern Lights" (repeat "one" plays it on).
export async function playSong(js) {
  await eventually(
    () =>
      js(`const card = [...document.querySelectorAll('.album-card')].find((c) => c.textContent.includes('Northern Lights'));
          if (card) card.click(); return !!card;`),
    20000,
    "album",
  );
  await eventually(
    () =>
      js(`const row = [...document.querySelectorAll('.song-row, .track-row')].find((r) => r.textContent.includes('Polar Drift'));
          if (row) row.click(); return !!row;`),
    20000,
    "song",
  );
  await eventually(() => js("return document.querySelector('.player-title')?.textContent === 'Polar Drift'"), 20000, "playing");
  await wait(1500);
}
