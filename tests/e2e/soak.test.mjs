// The window left signed in and playing for five minutes (LUMISONG_E2E_SOAK_SECS
// to change it) while the page polls the engine and keeps repainting a
// canvas as the visualisers do: the page's process never ends and the page
// is never loaded again.

import assert from "node:assert/strict";
import { after, before, test } from "node:test";

import {
  appCapabilities,
  eventually,
  privateEnvironment,
  rawCall,
  requireDisplay,
  startDriver,
  startTestServer,
  stopAndWait,
} from "./harness.mjs";

requireDisplay();

const SECONDS = Number(process.env.LUMISONG_E2E_SOAK_SECS ?? 300);
const SONGS = ["tr-1-1", "tr-1-2", "tr-1-3", "tr-2-1", "tr-3-1", "tr-4-1"];

let env, cleanup, music, driver, client;

before(async () => {
  ({ env, cleanup } = await privateEnvironment("soak"));
  music = await startTestServer();
  ({ driver, client } = await startDriver(env));
  await client.start(appCapabilities(`${env.HOME}/exit-code`));
  await client.setTimeouts({ script: 60000, pageLoad: 60000 });
  await eventually(() => client.execute("return document.readyState === 'complete'"), 60000, "page shown");
});

after(async () => {
  await client?.stop();
  await Promise.all([stopAndWait(driver), stopAndWait(music?.server)]);
  await cleanup?.();
});

test(`signed in and playing for ${SECONDS} s, the page's process lives on`, { timeout: (SECONDS + 120) * 1000 }, async () => {
  const login = await rawCall(client, "nd_login", { server: music.url, username: "demo", password: "demo" });
  assert.match(login.answer, /^1/, JSON.stringify(login));
  // The page's side: the status poll every 250 ms, the next song once one
  // ends, and a canvas redrawn every frame.
  await client.execute(
    `const songs = arguments[0];
     const call = (cmd, args) => window.webkit.messageHandlers.lumisong
       .postMessage(JSON.stringify({cmd, args})).then((answer) => {
         if (answer[0] !== '1') throw new Error(answer.slice(1));
         return JSON.parse(answer.slice(1));
       });
     const soak = window.__soak = {polls: 0, plays: 0, errors: [], frames: 0};
     let next = 0, starting = false;
     const play = () => {
       starting = true;
       call('player_play', {songId: songs[next++ % songs.length], fade: false})
         .then(() => soak.plays++, (e) => soak.errors.push(String(e)))
         .finally(() => setTimeout(() => { starting = false; }, 500));
     };
     setInterval(() => call('player_status', {}).then((status) => {
       soak.polls++;
       soak.position = status.positionSecs;
       if (!status.active && !starting) play();
     }, (e) => soak.errors.push(String(e))), 250);
     const canvas = document.createElement('canvas');
     canvas.width = 640; canvas.height = 120;
     canvas.style.cssText = 'position:fixed;left:0;bottom:0;z-index:99';
     document.body.append(canvas);
     const g = canvas.getContext('2d');
     const draw = (t) => {
       soak.frames++;
       g.clearRect(0, 0, canvas.width, canvas.height);
       for (let i = 0; i < 64; i++) {
         const h = 60 + 55 * Math.sin(t / 200 + i / 4);
         g.fillStyle = 'hsl(' + ((i * 6 + t / 20) % 360) + ', 70%, 55%)';
         g.fillRect(i * 10, canvas.height - h, 8, h);
       }
       requestAnimationFrame(draw);
     };
     requestAnimationFrame(draw);`,
    [SONGS],
  );

  const crashed = () => /the page's process ended/.test(driver.stderrText);
  const deadline = Date.now() + SECONDS * 1000;
  let last = { polls: 0, frames: 0 };
  while (Date.now() < deadline) {
    await new Promise((resolve) => setTimeout(resolve, Math.min(10000, Math.max(0, deadline - Date.now()))));
    assert.ok(!crashed(), driver.stderrText);
    // A page loaded again has lost the soak's state.
    const soak = await client.execute("return window.__soak || null");
    assert.ok(soak, "the page was loaded again");
    assert.deepEqual(soak.errors, []);
    assert.ok(soak.polls > last.polls, `the poll stopped at ${soak.polls}`);
    assert.ok(soak.frames > last.frames, `the canvas stopped at ${soak.frames} frames`);
    last = soak;
  }
  // Four polls a second; songs of a few seconds follow one another.
  assert.ok(last.polls >= SECONDS * 3, `${last.polls} polls`);
  assert.ok(last.plays >= Math.min(10, SECONDS / 10), `${last.plays} plays`);
  assert.ok(!crashed(), driver.stderrText);
});
