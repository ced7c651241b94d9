// What the window host trusts and how it ends: only the main frame showing
// the app's own origin is answered, opening an address never holds up the
// replies to the page, and the page's processes end with the app whatever
// the page is doing.

import assert from "node:assert/strict";
import { closeSync, constants, openSync, readdirSync, readFileSync, realpathSync } from "node:fs";
import { join } from "node:path";
import { after, before, test } from "node:test";

import {
  APP,
  appCapabilities,
  eventually,
  privateEnvironment,
  rawCall,
  readExit,
  requireDisplay,
  startDriver,
  stopAndWait,
} from "./harness.mjs";

requireDisplay();

let env, cleanup, driver, client, exitFile;

// Processes running `program` with this test's private home. The name comes
// from the kernel's short form first: reading other processes' memory (their
// command line) may wait on them.
function processesOf(program) {
  const found = [];
  for (const name of readdirSync("/proc")) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, "utf8");
      if (stat.slice(stat.indexOf("(") + 1, stat.lastIndexOf(")")) !== program.slice(0, 15)) continue;
      if (readFileSync(`/proc/${name}/environ`, "utf8").split("\0").includes(`HOME=${env.HOME}`)) found.push(Number(name));
    } catch {
      // Ended meanwhile, or another user's.
    }
  }
  return found;
}

before(async () => {
  ({ env, cleanup } = await privateEnvironment("host", { stuckOpener: true }));
  exitFile = join(env.HOME, "exit-code");
  ({ driver, client } = await startDriver(env));
  await client.start(appCapabilities(exitFile));
  await client.setTimeouts({ script: 60000, pageLoad: 60000 });
  await eventually(() => client.execute("return !!document.querySelector('#sign-in-server')"), 60000, "page shown");
});

after(async () => {
  await client?.stop();
  await stopAndWait(driver);
  await cleanup?.();
});

test("a subframe of another origin gets no answer from the host", async () => {
  await client.execute(`const frame = document.createElement('iframe');
    frame.id = 'e2e-frame'; frame.sandbox = 'allow-scripts'; document.body.append(frame);`);
  await client.switchToFrame("#e2e-frame");
  try {
    assert.equal(await client.execute("return origin"), "null");
    assert.equal(await client.execute("return typeof window.webkit.messageHandlers.lumisong.postMessage"), "function");
    for (const [cmd, args] of [["plugin:window|set_title", { title: "from a frame" }], ["plugin:app|version", {}], ["player_status", {}]]) {
      const { answer } = await rawCall(client, cmd, args);
      assert.equal(answer, "0messages are taken only from the app's own page", cmd);
    }
  } finally {
    await client.switchToFrame(null);
  }
  assert.equal(await client.title(), "Lumisong");
  assert.equal((await rawCall(client, "plugin:app|version")).answer, '1"0.3.5"');
});

test("an address whose opener never answers holds up no other reply", async () => {
  // Starting http:'s opener waits on its desktop entry, a pipe nobody writes.
  const result = await client.executeAsync(`const done = arguments[0];
    const channel = window.webkit.messageHandlers.lumisong;
    const call = (cmd, args) => channel.postMessage(JSON.stringify({cmd, args}));
    let opened = 'no answer yet';
    call('plugin:opener|open_url', {url: 'http://stuck.example/'}).then((answer) => (opened = answer));
    call('plugin:app|version', {}).then((version) => done({version, opened}));`);
  assert.deepEqual(result, { version: '1"0.3.5"', opened: "no answer yet" });
  // Let the waiting read go on: it finds no entry, and the open fails.
  try {
    closeSync(openSync(env.LUMISONG_E2E_STUCK_OPENER, constants.O_WRONLY | constants.O_NONBLOCK));
  } catch {
    // Nobody reads it (any more).
  }
});

test("closing the window of a busy page leaves no web process of the app", async () => {
  const app = realpathSync(APP).split("/").at(-1);
  assert.ok(processesOf("WebKitWebProcess").length > 0, "the page runs in a web process");
  // Later than the driver's answer, which the busy page could not send.
  await client.execute("setTimeout(() => { for (;;) {} }, 300)");
  await new Promise((resolve) => setTimeout(resolve, 1000));
  const [pid] = processesOf(app);
  assert.ok(pid, "the app's process");
  // A termination request ends the app as closing its window does.
  process.kill(pid, "SIGTERM");
  await eventually(() => readExit(exitFile) !== null, 30000, "app exited");
  assert.equal(readExit(exitFile), 0);
  await eventually(() => processesOf("WebKitWebProcess").length === 0, 2000, "no web process left");
});
