// The program as a process: a start-up failure ends it with 101 and one
// line, without the tests' automation switch it opens no inspector port, an
// update started from where it was staged moves itself in place once it is
// up, and the run command's start logic shows the sign-in form a server that
// answers.

import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import {
  chmodSync,
  closeSync,
  copyFileSync,
  mkdirSync,
  mkdtempSync,
  openSync,
  readdirSync,
  readFileSync,
  readlinkSync,
  statSync,
} from "node:fs";
import { connect, createServer } from "node:net";
import { join } from "node:path";
import { after, before, test } from "node:test";

import {
  APP,
  TEST_SERVER,
  appCapabilities,
  eventually,
  freePort,
  privateEnvironment,
  readExit,
  requireDisplay,
  start,
  startDriver,
  startTestServer,
  stop,
  stopAndWait,
} from "./harness.mjs";

requireDisplay();

let env, bus, cleanup;

before(async () => {
  ({ env, bus, cleanup } = await privateEnvironment("startup"));
});

after(async () => await cleanup?.());

test("without a display start-up fails with 101 and says why", async () => {
  const noDisplay = { ...env };
  delete noDisplay.DISPLAY;
  delete noDisplay.WAYLAND_DISPLAY;
  const app = start(APP, [], { env: noDisplay });
  const { code } = await app.exited;
  assert.equal(code, 101);
  assert.match(app.stderrText, /^error while running application: cannot open display\n$/m);
});

test("automation stays off unless the tests turn it on", async () => {
  const port = await freePort();
  const app = start(APP, [], {
    env: { ...env, WEBKIT_INSPECTOR_SERVER: `127.0.0.1:${port}`, LUMISONG_TRACE_STARTUP: "1" },
  });
  try {
    const painted = new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error("no first paint")), 60000);
      app.stderr.on("data", () => {
        if (/startup: page painted after \d+ ms/.test(app.stderrText)) {
          clearTimeout(timer);
          resolve();
        }
      });
    });
    await painted;
    const refused = await new Promise((resolve) => {
      const socket = connect(port, "127.0.0.1");
      socket.on("connect", () => {
        socket.destroy();
        resolve(false);
      });
      socket.on("error", () => resolve(true));
    });
    assert.equal(refused, true, "an inspector port is open");
  } finally {
    app.kill("SIGTERM");
  }
  const { code } = await app.exited;
  assert.equal(code, 0, "a termination request ends like closing the window");
});

// The processes that run `program`.
function runningFrom(program) {
  return readdirSync("/proc")
    .filter((entry) => /^\d+$/.test(entry))
    .filter((pid) => {
      try {
        return readlinkSync(`/proc/${pid}/exe`) === program;
      } catch {
        return false;
      }
    })
    .map(Number);
}

test("an update takes the old program's place once its window and page are up", async () => {
  const folder = mkdtempSync(join(env.HOME, "install-"));
  const target = join(folder, "lumisong");
  // The old program is one that starts, with a mode of its own.
  copyFileSync("/usr/bin/true", target);
  chmodSync(target, 0o750);
  const marker = join(folder, "marker");
  mkdirSync(marker);
  // The stand-in installer installs the window program over it and starts
  // it, as update_apply does; the new program writes where it does.
  const log = openSync(join(folder, "output"), "w");
  const installer = spawn(process.env.LUMISONG_E2E_UPDATE_PROBE, [], {
    env: {
      ...env,
      LUMISONG_PROBE_ROLE: "installer",
      LUMISONG_PROBE_PACKAGE: APP,
      LUMISONG_PROBE_TARGET: target,
      LUMISONG_TEST_MARKER: marker,
    },
    stdio: ["ignore", log, log],
  });
  closeSync(log);
  const said = () => {
    try {
      return readFileSync(join(marker, "installer"), "utf8");
    } catch {
      return "";
    }
  };
  try {
    await eventually(() => said() && said() !== "staged", 60000, "the new program's word");
    assert.equal(said(), "started");
    // It has said that it runs, and waits (up to 5 s) for the old program
    // to end before it opens its window: it is not in place yet.
    assert.equal(statSync(target).size, statSync("/usr/bin/true").size);
    // The old program quits.
    installer.kill("SIGKILL");
    await eventually(() => statSync(target).size === statSync(APP).size, 60000, "the new program in place");
    const output = readFileSync(join(folder, "output"), "utf8");
    assert.equal(statSync(target).mode & 0o7777, 0o750, output);
    assert.deepEqual(readdirSync(folder).sort(), ["lumisong", "marker", "output"]);
    // It runs on from its place, and ends as asked.
    const [pid] = runningFrom(target);
    assert.ok(pid, `no program runs from ${target}: ${output}`);
    process.kill(pid, "SIGTERM");
    await eventually(() => runningFrom(target).length === 0, 30000, "the new program's end");
  } finally {
    installer.kill("SIGKILL");
    for (const pid of runningFrom(target)) process.kill(pid, "SIGKILL");
  }
});

// One start through the run command's own start logic (scripts/start-app.sh):
// gives what the sign-in form shows and whether signing in as demo/demo with
// it works, then closes the window.
async function runCommandStart(name, extraEnv) {
  const exitFile = join(env.HOME, `exit-${name}`);
  const { driver, client } = await startDriver({ ...env, ...extraEnv });
  try {
    const runStart = new URL("run-start.sh", import.meta.url).pathname;
    await client.start(appCapabilities(exitFile, [runStart, APP, TEST_SERVER]));
    await client.setTimeouts({ script: 60000, pageLoad: 60000 });
    const read = () =>
      client.execute("return ['#sign-in-server', '#sign-in-user', '#sign-in-password'].map((id) => document.querySelector(id)?.value)");
    // The host's suggestion arrives after the form is drawn.
    await eventually(async () => (await read())[0]?.startsWith("http://127.0.0.1:"), 60000, `${name}: form filled`);
    await client.executeAsync("setTimeout(arguments[0], 300)");
    const shown = await read();
    await client.execute(`
      const set = (id, value) => { const el = document.querySelector(id); el.value = value; el.dispatchEvent(new Event('input', {bubbles: true})); };
      if (!document.querySelector('#sign-in-user').value) set('#sign-in-user', 'demo');
      set('#sign-in-password', 'demo');
      document.querySelector('#sign-in-submit').click();`);
    const outcome = await eventually(
      () => client.execute("return document.querySelector('.frame > .app') ? 'signed in' : document.querySelector('#sign-in-error')?.textContent"),
      30000,
      `${name}: sign-in answered`,
    );
    await client.execute("document.querySelector('.titlebar .win-close')?.click()");
    await eventually(() => readExit(exitFile) !== null, 30000, `${name}: app exited`);
    return { shown, outcome };
  } finally {
    await client.stop().catch(() => {});
    await stopAndWait(driver);
  }
}

test("the run command's later starts sign in to the server the form shows", async () => {
  // The bundled server's port from run to run, taken by the test so that
  // test runs side by side never share it.
  const port = await freePort();
  const bundled = `http://127.0.0.1:${port}`;
  const runs = { LUMISONG_BUNDLED_PORT: String(port), LUMISONG_SERVER: "" };
  const first = await runCommandStart("first", runs);
  assert.deepEqual(first, { shown: [bundled, "demo", ""], outcome: "signed in" });
  // The saved login names the bundled server again; no keyring here keeps
  // the password, so it is typed as in the first run.
  const second = await runCommandStart("second", runs);
  assert.deepEqual(second, { shown: [bundled, "demo", ""], outcome: "signed in" });

  // Another program holds the port: the server takes another, and the form
  // shows that one, not the saved login's.
  const holder = createServer().listen(port, "127.0.0.1");
  await new Promise((resolve) => holder.once("listening", resolve));
  try {
    const moved = await runCommandStart("moved", runs);
    assert.notEqual(moved.shown[0], bundled);
    assert.deepEqual(moved, { shown: [moved.shown[0], "demo", ""], outcome: "signed in" });
  } finally {
    holder.close();
  }

  // An address given to the run command is the one the form shows.
  const own = await startTestServer();
  try {
    const given = await runCommandStart("given", { ...runs, LUMISONG_SERVER: own.url });
    assert.deepEqual(given, { shown: [own.url, "", ""], outcome: "signed in" });
  } finally {
    await stopAndWait(own.server);
  }
});
