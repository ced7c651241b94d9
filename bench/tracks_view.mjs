// The tracks view against a generated library in the real window: how soon
// the first rows show after the first page arrives, what the page's walk
// costs against the same requests made by a plain loop in the same run, the
// walk with a sort chosen against the walk without, and the frame times
// while scrolling from top to bottom. Then the whole library played as the
// queue against a queue of 2,000 songs in the same run: the web process's
// memory against the tracks view loaded, idle CPU, the time a click takes
// to show, the 5-second session save and the next start.
//
//   LUMISONG_E2E_APP=build/release/src/lumisong \
//   LUMISONG_E2E_TEST_SERVER=build/release/tools/lumisong-test-server \
//   node bench/tracks_view.mjs [songs]        (under a display, e.g. Xvfb)

import { writeFileSync } from "node:fs";
import { join } from "node:path";

import {
  appCapabilities,
  eventually,
  privateEnvironment,
  rawCall,
  requireDisplay,
  start,
  startDriver,
  startKeyring,
  stopAndWait,
  TEST_SERVER,
  waitForLine,
} from "../tests/e2e/harness.mjs";
import { cpuOver, treeRssMb } from "./proc_figures.mjs";

requireDisplay();
const songs = Number(process.argv[2] ?? 100000);

const { env, cleanup } = await privateEnvironment("bench-tracks");
// The password is kept, so a reload signs in by itself and restores the queue.
const keyring = await startKeyring(env);
const server = start(TEST_SERVER, ["--port", "0", "--generate-songs", String(songs), "--seed", "7"]);
const [, url] = await waitForLine(server, /listening on (http:\/\/127\.0\.0\.1:\d+)/, 120000);
env.LUMISONG_SIGN_IN_SERVER = url;
env.LUMISONG_SIGN_IN_USER = "demo";
const { driver, client } = await startDriver(env);
const js = (script, args = []) => client.execute(script, args);
const wait = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
try {
  await client.start(appCapabilities(join(env.HOME, "exit-code")));
  await client.setTimeouts({ script: 600000, pageLoad: 60000 });
  await signIn();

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

  const walk = await walkTracks(null);
  const sortedWalk = await walkTracks("title");
  await js(`const select = document.querySelector('.sort-select'); select.value = 'default'; select.dispatchEvent(new Event('change'));`);
  const rows = await js("return document.querySelectorAll('.tracks-scroll .song-row').length");
  console.log(`walk: ${JSON.stringify({ plainMs: Math.round(plain.ms), walk, sortedWalk, rows })}`);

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
    walkMs: walk.ms,
    walkOverPlain: +(walk.ms / plain.ms).toFixed(2),
    sortedWalkMs: sortedWalk.ms,
    sortedWalkOverWalk: +(sortedWalk.ms / walk.ms).toFixed(2),
    walkFramesOver100ms: walk.longFrames,
    sortedWalkFramesOver100ms: sortedWalk.longFrames,
    sortedWalkWorstFrameMs: sortedWalk.worstFrameMs,
    firstRowsAfterFirstPageMs: walk.firstRowsMs,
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
  console.log(JSON.stringify(await queueFigures(), null, 2));
  console.log(JSON.stringify(await artistsFigures(), null, 2));
} finally {
  await client.stop();
  await Promise.all([stopAndWait(driver), stopAndWait(server), stopAndWait(keyring)]);
  await cleanup();
}

// Signs in on the fresh page; the password goes to the keyring.
async function signIn() {
  await eventually(() => js("return !!document.querySelector('#sign-in-password')"), 60000, "sign-in shown");
  await eventually(() => js("return document.querySelector('#sign-in-server').value"), 20000, "server prefilled");
  await js(`const el = document.querySelector('#sign-in-password'); el.value = 'demo'; el.dispatchEvent(new Event('input', {bubbles: true}));
    document.querySelector('#sign-in-submit').click();`);
  await eventually(() => js("return !!document.querySelector('.sidebar')"), 30000, "signed in");
}

// Times the page's own calls of the songs command and its session writes.
async function instrument() {
  await js(`
    if (window.__bench) return;
    const channel = window.webkit.messageHandlers.lumisong;
    const post = channel.postMessage.bind(channel);
    window.__bench = { start: 0, firstPage: 0, walkEnd: 0, saves: [] };
    channel.postMessage = (message) => {
      const call = JSON.parse(message);
      if (call.cmd === "nd_get_songs" && !window.__bench.start) window.__bench.start = performance.now();
      return post(message).then((answer) => {
        if (call.cmd === "nd_get_songs") {
          if (!window.__bench.firstPage) window.__bench.firstPage = performance.now();
          if (answer === "1[]") window.__bench.walkEnd = performance.now();
        }
        return answer;
      });
    };
    const setItem = Storage.prototype.setItem;
    Storage.prototype.setItem = function (key, value) {
      const t0 = performance.now();
      setItem.call(this, key, value);
      if (key === "lumisong.session") window.__bench.saves.push({ ms: performance.now() - t0, chars: value.length });
    };`);
}

function openView(label) {
  return js(`[...document.querySelectorAll('.sidebar button')].find((b) => b.textContent.trim() === arguments[0]).click();`, [label]);
}

// One walk of the library by a newly opened tracks view with nothing
// stored, the sort `sortKey` chosen as soon as the view shows (none: the
// loaded order): its time, the time to the first drawn rows after the first
// page, and the frames over 100 ms meanwhile.
async function walkTracks(sortKey) {
  await instrument();
  await openView("Home");
  await js(`
    for (const key of Object.keys(localStorage)) if (key.startsWith('swr:tracks:')) localStorage.removeItem(key);
    Object.assign(window.__bench, { start: 0, firstPage: 0, walkEnd: 0, firstRow: 0, gaps: [], frames: true });
    const sortKey = arguments[0];
    new MutationObserver((_, observer) => {
      const select = document.querySelector('.sort-select');
      if (sortKey && select && select.value !== sortKey) {
        select.value = sortKey;
        select.dispatchEvent(new Event('change'));
      }
      if (document.querySelector('.tracks-scroll .song-row')) {
        requestAnimationFrame(() => (window.__bench.firstRow = performance.now()));
        observer.disconnect();
      }
    }).observe(document.body, { childList: true, subtree: true });
    let last = performance.now();
    const frame = (now) => {
      window.__bench.gaps.push(now - last);
      last = now;
      if (window.__bench.frames) requestAnimationFrame(frame);
    };
    requestAnimationFrame(frame);`, [sortKey]);
  await openView("Tracks");
  await eventually(
    () => js("return !!document.querySelector('.tracks-scroll') && !document.querySelector('.tracks-scroll').textContent.includes('Loading library…')"),
    600000,
    "walk done",
  );
  const b = await js("window.__bench.end = performance.now(); window.__bench.frames = false; return window.__bench");
  return {
    ms: Math.round(b.end - b.start),
    firstRowsMs: Math.round(b.firstRow - b.firstPage),
    longFrames: b.gaps.filter((g) => g > 100).length,
    worstFrameMs: Math.round(Math.max(0, ...b.gaps)),
  };
}

function webMb() {
  return Math.round(treeRssMb(driver.pid, "WebKitWebProcess"));
}

// From a click on a queue row to the frame after its mark shows.
function rowClick() {
  return client.executeAsync(`const done = arguments[arguments.length - 1];
    const rows = [...document.querySelectorAll('.queue-row')];
    const row = rows.find((r, k) => k > 2 && !r.classList.contains('song-row-active'));
    const t0 = performance.now();
    row.click();
    const check = () => (row.classList.contains('song-row-active') ? requestAnimationFrame(() => done(performance.now() - t0)) : setTimeout(check, 1));
    check();`);
}

// The queue playing: idle CPU, memory, a row click and the session saves.
async function playingFigures(label) {
  await eventually(() => js("return !!document.querySelector('.player-title') && !!document.querySelector('.queue-row')"), 600000, "queue shown");
  await wait(3000);
  await js("window.__bench.saves = []");
  const cpu = await cpuOver(driver.pid, 10, label);
  const saves = await js("return window.__bench.saves");
  const clickMs = await rowClick();
  return {
    idleCores: +cpu.toFixed(3),
    webMb: webMb(),
    rowClickMs: Math.round(clickMs),
    sessionSaves: saves.length,
    sessionSaveMs: +Math.max(0, ...saves.map((save) => save.ms)).toFixed(1),
    sessionChars: Math.max(0, ...saves.map((save) => save.chars)),
  };
}

// The next start: a reload signs in with the kept password and restores
// the saved queue; the time from the reload to the frame that shows it.
async function nextStart() {
  await js("window.__beforeReload = true; location.reload();");
  await eventually(() => js("return !window.__beforeReload"), 30000, "page reloaded");
  return Math.round(
    await client.executeAsync(`const done = arguments[arguments.length - 1];
      const shown = () => document.querySelector('.queue-row') && document.querySelector('.player-title');
      if (shown()) return done(performance.now());
      new MutationObserver((_, observer) => {
        if (!shown()) return;
        observer.disconnect();
        requestAnimationFrame(() => done(performance.now()));
      }).observe(document.body, { childList: true, subtree: true });`),
  );
}

// The artists grid of the generated library: the time to its first cards,
// the cards drawn, and after a jump to the bottom the last artist shown.
async function artistsFigures() {
  await openView("Home");
  await js("window.__artists = performance.now()");
  await openView("Artists");
  const shown = await client.executeAsync(`const done = arguments[arguments.length - 1];
    const check = () => document.querySelector('.artist-card') ? requestAnimationFrame(() => done(performance.now() - window.__artists)) : setTimeout(check, 1);
    check();`);
  const figures = await client.executeAsync(`const done = arguments[arguments.length - 1];
    const grid = document.querySelector('.artist-grid');
    let scroller = grid;
    while (scroller && !['auto', 'scroll'].includes(getComputedStyle(scroller).overflowY)) scroller = scroller.parentElement;
    const cards = () => document.querySelectorAll('.artist-card');
    const top = cards().length;
    const columns = getComputedStyle(grid).gridTemplateColumns.split(' ').length;
    scroller.scrollTop = scroller.scrollHeight;
    setTimeout(() => {
      const last = [...cards()].pop();
      done({ columns, cardsAtTop: top, cardsAtBottom: cards().length, lastName: last.querySelector('.album-name').textContent,
        lastBottomInView: Math.round(scroller.getBoundingClientRect().bottom - last.getBoundingClientRect().bottom) });
    }, 1000);`);
  const artists = await rawCall(client, "nd_get_artists", {});
  const list = JSON.parse(artists.answer.slice(1));
  if (process.env.BENCH_SCREENSHOTS) writeFileSync(join(process.env.BENCH_SCREENSHOTS, "artists-bottom.png"), await client.screenshot());
  await js("let s = document.querySelector('.artist-grid'); while (s && !['auto', 'scroll'].includes(getComputedStyle(s).overflowY)) s = s.parentElement; s.scrollTop = 0;");
  return { artists: list.length, firstCardsMs: Math.round(shown), ...figures, lastArtist: list[list.length - 1]?.name };
}

async function queueFigures() {

  // 2,000 songs: a Shift-range over the tracks view, played from its menu.
  const label = await client.executeAsync(`const done = arguments[arguments.length - 1];
    let scroller = document.querySelector('.tracks-scroll');
    while (scroller && !['auto', 'scroll'].includes(getComputedStyle(scroller).overflowY)) scroller = scroller.parentElement;
    scroller.scrollTop = 0;
    const rows = () => [...document.querySelectorAll('.tracks-scroll .song-row')];
    requestAnimationFrame(() => {
      rows()[0].click();
      const pitch = rows()[1].getBoundingClientRect().top - rows()[0].getBoundingClientRect().top;
      const top = rows()[0].getBoundingClientRect().top;
      scroller.scrollTop = 1999 * pitch - 200;
      setTimeout(() => {
        const target = rows().find((r) => Math.abs(r.getBoundingClientRect().top - (top + 200)) < pitch / 2);
        if (!target) return done("no row at " + (top + 200) + ": " + rows().map((r) => r.getBoundingClientRect().top).join(" "));
        target.dispatchEvent(new MouseEvent('click', { bubbles: true, shiftKey: true }));
        target.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, clientX: 400, clientY: 300 }));
        done([...document.querySelectorAll('.context-item')].map((b) => b.textContent).find((t) => t.startsWith('Play ')));
      }, 500);
    });`);
  if (label !== "Play 2000 tracks") throw new Error(`the selection reads ${label}`);
  await js("[...document.querySelectorAll('.context-item')].find((b) => b.textContent === 'Play 2000 tracks').click()");
  const small = await playingFigures("2,000 songs queued");
  small.nextStartMs = await nextStart();

  // The whole library, from the tracks view's "Play".
  await instrument();
  await openView("Tracks");
  await eventually(() => js("return window.__bench.walkEnd > 0"), 600000, "walk done");
  await wait(3000);
  const tracksMb = webMb();
  const playMs = await client.executeAsync(`const done = arguments[arguments.length - 1];
    const t0 = performance.now();
    const title = document.querySelector('.player-title')?.textContent;
    document.querySelector('.tracks-toolbar .btn-accent').click();
    const check = () => {
      const now = document.querySelector('.player-title')?.textContent;
      if (now && now !== title && document.querySelector('.queue-row')) requestAnimationFrame(() => done(performance.now() - t0));
      else setTimeout(check, 1);
    };
    check();`);
  const whole = await playingFigures("whole library queued");
  if (process.env.BENCH_SCREENSHOTS) writeFileSync(join(process.env.BENCH_SCREENSHOTS, "queue-all.png"), await client.screenshot());
  whole.playClickMs = Math.round(playMs);
  whole.nextStartMs = await nextStart();
  return {
    tracksViewWebMb: tracksMb,
    queue2000: small,
    queueAll: whole,
    webMbAllOverTracks: +(whole.webMb / tracksMb).toFixed(2),
    idleCpuAllOver2000: +(whole.idleCores / small.idleCores).toFixed(2),
    nextStartAllOver2000: +(whole.nextStartMs / small.nextStartMs).toFixed(2),
  };
}
