// The tracks view against a generated library in the real window: how soon
// the first rows show after the first page arrives, what the page's walk
// costs against the same requests made by a plain loop in the same run, and
// the frame times while scrolling from top to bottom.
//
//   LUMISONG_E2E_APP=build/release/src/lumisong \
//   LUMISONG_E2E_TEST_SERVER=build/release/tools/lumisong-test-server \
//   node bench/tracks_view.mjs [songs]        (under a display, e.g. Xvfb)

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
} from "../tests/e2e/harness.mjs";

requireDisplay();
const songs = Number(process.argv[2] ?? 100000);

const { env, cleanup } = await privateEnvironment("bench-tracks");
const server = start(TEST_SERVER, ["--port", "0", "--generate-songs", String(songs), "--seed", "7"]);
const [, url] = await waitForLine(server, /listening on (http:\/\/127\.0\.0\.1:\d+)/, 120000);
env.LUMISONG_SIGN_IN_SERVER = url;
env.LUMISONG_SIGN_IN_USER = "demo";
const { driver, client } = await startDriver(env);
try {
  await client.start(appCapabilities(join(env.HOME, "exit-code")));
  await client.setTimeouts({ script: 600000, pageLoad: 60000 });
  const js = (script, args = []) => client.execute(script, args);
  await eventually(() => js("return !!document.querySelector('#sign-in-password')"), 60000, "sign-in shown");
  await eventually(() => js("return document.querySelector('#sign-in-server').value"), 20000, "server prefilled");
  await js(`const el = document.querySelector('#sign-in-password'); el.value = 'demo'; el.dispatchEvent(new Event('input', {bubbles: true}));
    document.querySelector('#sign-in-submit').click();`);
  await eventually(() => js("return !!document.querySelector('.sidebar')"), 30000, "signed in");

  // The same requests as the walk, one after the other, straight through the channel.
  const plain = await client.executeAsync(`
    const done = arguments[arguments.length - 1];
    const channel = window.webkit.messageHandlers.lumisong;
    (async () => {
      const t0 = performance.now();
      let total = 0;
      for (let offset = 0; ; offset += 500) {
        const answer = await channel.postMessage(JSON.stringify({ cmd: "nd_get_songs", args: { offset, size: 500 } }));
        const page = JSON.parse(answer.slice(1));
        if (page.length === 0) break;
        total += page.length;
      }
      done({ ms: performance.now() - t0, total });
    })();`);

  // The walk: time of the first page's answer, of the first drawn row, of the end.
  await js(`
    const channel = window.webkit.messageHandlers.lumisong;
    const post = channel.postMessage.bind(channel);
    window.__bench = { firstPage: 0, firstRow: 0, start: 0, end: 0 };
    channel.postMessage = (message) => {
      const call = JSON.parse(message);
      if (call.cmd === "nd_get_songs" && !window.__bench.start) window.__bench.start = performance.now();
      return post(message).then((answer) => {
        if (call.cmd === "nd_get_songs" && !window.__bench.firstPage) window.__bench.firstPage = performance.now();
        return answer;
      });
    };
    new MutationObserver((_, observer) => {
      if (document.querySelector('.tracks-scroll .song-row')) {
        requestAnimationFrame(() => (window.__bench.firstRow = performance.now()));
        observer.disconnect();
      }
    }).observe(document.body, { childList: true, subtree: true });
    [...document.querySelectorAll('.sidebar button')].find((b) => b.textContent.trim() === 'Tracks').click();`);
  await eventually(
    () => js("return !!document.querySelector('.tracks-scroll') && !document.querySelector('.tracks-scroll').textContent.includes('Loading library…')"),
    600000,
    "walk done",
  );
  const walk = await js("window.__bench.end = performance.now(); return window.__bench");
  const rows = await js("return document.querySelectorAll('.tracks-scroll .song-row').length");
  console.log(`walk: ${JSON.stringify({ plainMs: Math.round(plain.ms), walkMs: Math.round(walk.end - walk.start), firstRowsMs: Math.round(walk.firstRow - walk.firstPage), rows })}`);

  // The frame rate of this display with nothing to do, for reference.
  const idle = await client.executeAsync(`
    const done = arguments[arguments.length - 1];
    const deltas = [];
    let last = performance.now();
    const step = () => {
      const now = performance.now();
      deltas.push(now - last);
      last = now;
      if (deltas.length > 120) return done(deltas.slice(1).sort((a, b) => a - b)[Math.floor(deltas.length * 0.95) - 1]);
      requestAnimationFrame(step);
    };
    requestAnimationFrame(step);`);

  // The page's own work per scroll step (the rows' update, then layout),
  // apart from painting, which this display may make slow by itself.
  const steps = await js(`
    let scroller = document.querySelector('.tracks-scroll');
    while (scroller && !['auto', 'scroll'].includes(getComputedStyle(scroller).overflowY)) scroller = scroller.parentElement;
    const script = [], layout = [];
    for (let i = 0; i < 40; i++) {
      scroller.scrollTop += 400;
      const t0 = performance.now();
      scroller.dispatchEvent(new Event('scroll'));
      const t1 = performance.now();
      void document.body.offsetHeight;
      script.push(t1 - t0);
      layout.push(performance.now() - t1);
    }
    scroller.scrollTop = 0;
    const median = (list) => list.sort((a, b) => a - b)[list.length >> 1];
    return { scriptMs: median(script), layoutMs: median(layout) };`);

  // Scroll from top to bottom, one step per frame.
  const frames = await client.executeAsync(`
    const done = arguments[arguments.length - 1];
    let scroller = document.querySelector('.tracks-scroll');
    while (scroller && !['auto', 'scroll'].includes(getComputedStyle(scroller).overflowY)) scroller = scroller.parentElement;
    scroller = scroller || document.scrollingElement;
    const deltas = [];
    let added = 0;
    new MutationObserver((records) => { for (const r of records) added += r.addedNodes.length; }).observe(scroller, { childList: true, subtree: true });
    let last = performance.now();
    const step = () => {
      const now = performance.now();
      deltas.push(now - last);
      last = now;
      if (scroller.scrollTop + scroller.clientHeight >= scroller.scrollHeight - 1 || deltas.length > 600) return done({ deltas, added });
      scroller.scrollTop += Math.max(200, (scroller.scrollHeight - scroller.clientHeight) / 400);
      requestAnimationFrame(step);
    };
    requestAnimationFrame(step);`);
  const added = frames.added;
  const deltas = frames.deltas;
  deltas.shift();
  const sorted = [...deltas].sort((a, b) => a - b);
  const under = deltas.filter((d) => d <= 16.7).length / deltas.length;
  const result = {
    songs: plain.total,
    plainLoopMs: Math.round(plain.ms),
    walkMs: Math.round(walk.end - walk.start),
    walkOverPlain: +((walk.end - walk.start) / plain.ms).toFixed(2),
    firstRowsAfterFirstPageMs: Math.round(walk.firstRow - walk.firstPage),
    rowsDrawn: rows,
    scrollFrames: deltas.length,
    nodesAddedWhileScrolling: added,
    framesUnder16_7ms: +(under * 100).toFixed(1),
    stepScriptMs: +steps.scriptMs.toFixed(1),
    stepLayoutMs: +steps.layoutMs.toFixed(1),
    idleFrameP95Ms: +idle.toFixed(1),
    frameP95Ms: sorted.length ? +sorted[Math.floor(sorted.length * 0.95)].toFixed(1) : null,
  };
  console.log(JSON.stringify(result, null, 2));
} finally {
  await client.stop();
  await Promise.all([stopAndWait(driver), stopAndWait(server)]);
  await cleanup();
}
