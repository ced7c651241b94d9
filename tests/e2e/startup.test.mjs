// The program as a process: a start-up failure ends it with 101 and one
// line, and without the tests' automation switch it opens no inspector port.

import assert from "node:assert/strict";
import { connect } from "node:net";
import { after, before, test } from "node:test";

import { APP, freePort, privateEnvironment, requireDisplay, start, stop } from "./harness.mjs";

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
