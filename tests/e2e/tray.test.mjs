// The tray icon "main" through a stand-in tray host on a private session
// bus: its title, icon and menu as a desktop panel reads them, and its items
// ("Show Lumisong" keeps the program running, "Quit" ends it with 0).

import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, test } from "node:test";

import { APP, TRAY_HOST, privateEnvironment, requireDisplay, start, stopAndWait, waitForLine } from "./harness.mjs";

requireDisplay();

let env, bus, cleanup, host, app, item;

function command(line, pattern, to = host) {
  const answer = waitForLine(to, pattern, 10000);
  to.stdin.write(line + "\n");
  return answer;
}

function threads(pid) {
  try {
    const args = ["-p", String(pid), "-batch", "-ex", "thread apply all bt 12"];
    return execFileSync("gdb", args, { timeout: 60000, stdio: ["ignore", "pipe", "pipe"] }).toString().slice(-12000);
  } catch (error) {
    return `(not read: ${error.message.split("\n")[0]})`;
  }
}

// Starts the tray host (with `hostArgs`) and the app; resolves once the app's
// item has registered, with the item and the lines the host said until then.
async function startBoth(env, hostArgs = []) {
  const host = start(TRAY_HOST, hostArgs, { env });
  await waitForLine(host, /^ready$/, 10000);
  const earlier = [];
  host.lines.on("line", (line) => earlier.push(line));
  const registered = waitForLine(host, /^item (.*)$/, 60000);
  const app = start(APP, [], { env });
  const ended = app.exited.then((end) => {
    throw new Error(`the app ended before its item registered (${JSON.stringify(end)})`);
  });
  try {
    const item = JSON.parse((await Promise.race([registered, ended]))[1]);
    return { host, app, item, earlier };
  } catch (error) {
    // What the two said, and where a running app stands, tell a hang from a crash.
    error.message += `\nthe app's output:\n${app.stderrText.slice(-6000)}\nthe tray host's output:\n${host.stderrText.slice(-2000)}`;
    if (app.exitCode === null && app.signalCode === null) error.message += `\nthe app's threads:\n${threads(app.pid)}`;
    host.stdin.end();
    await Promise.all([stopAndWait(app), stopAndWait(host)]);
    throw error;
  }
}

before(async () => {
  ({ env, bus, cleanup } = await privateEnvironment("tray"));
  ({ host, app, item } = await startBoth(env));
});

after(async () => {
  host?.stdin.end();
  await Promise.all([stopAndWait(app), stopAndWait(host)]);
  await cleanup?.();
});

// A second app and tray host of their own, beside the first.
test("a registration the tray host drops is made again: the same item, registered once", async () => {
  const { env, cleanup } = await privateEnvironment("tray-dropped");
  let host, app;
  try {
    let item, earlier;
    ({ host, app, item, earlier } = await startBoth(env, ["--drop-first"]));
    const dropped = earlier.find((line) => line.startsWith("dropped "));
    assert.ok(dropped, earlier.join("\n"));
    assert.equal(item.path, dropped.slice("dropped ".length), "the item that was dropped, not a new one");
    assert.equal(item.id, "main");
    assert.deepEqual(
      item.menu.map(({ label }) => label),
      ["Show Lumisong", "Quit"],
    );
    // Past one more wait of the app's (5 s), nothing has registered again.
    await new Promise((resolve) => setTimeout(resolve, 6000));
    const [, count] = await command("registrations", /^registrations (\d+)$/, host);
    assert.equal(count, "1");
    assert.equal(app.stderrText.match(/registering it again/g)?.length, 1, app.stderrText);

    await command("click Quit", /^clicked Quit$/, host);
    const { code, signal } = await app.exited;
    assert.equal(signal, null);
    assert.equal(code, 0, app.stderrText);
  } finally {
    host?.stdin.end();
    await Promise.all([stopAndWait(app), stopAndWait(host)]);
    await cleanup();
  }
});

test("the item shows the app's title and a 32x32 icon", () => {
  assert.equal(item.id, "main");
  assert.equal(item.title, "Lumisong");
  assert.equal(item.icon, "dev.ferncroft.lumisong");
  const png = readFileSync(join(item.iconThemePath, `${item.icon}.png`));
  assert.equal(png.subarray(1, 4).toString(), "PNG");
  assert.deepEqual([png.readUInt32BE(16), png.readUInt32BE(20)], [32, 32]);
});

test("the menu holds exactly Show Lumisong and Quit, both enabled", () => {
  assert.deepEqual(
    item.menu.map(({ label, enabled, type }) => ({ label, enabled, type })),
    [
      { label: "Show Lumisong", enabled: true, type: "standard" },
      { label: "Quit", enabled: true, type: "standard" },
    ],
  );
});

test("Show Lumisong and a middle click bring the window back and keep the program running", async () => {
  assert.deepEqual(await command("click Show Lumisong", /^(clicked|error) (.*)$/).then((m) => m[1]), "clicked");
  assert.deepEqual(await command("secondary", /^(secondary|error.*)$/).then((m) => m[1]), "secondary");
  // The item still answers: the program runs on.
  const [, layout] = await command("layout", /^layout (.*)$/);
  assert.equal(JSON.parse(layout).length, 2);
  assert.equal(app.exitCode, null);
});

test("Quit ends the program with exit code 0, and a Show during the quit brings no window back", async () => {
  const [window] = execFileSync("xdotool", ["search", "--onlyvisible", "--pid", String(app.pid)], { env })
    .toString()
    .trim()
    .split("\n");
  assert.ok(window, "the app's window is shown");
  // The window's map changes as the X server tells them; a property set here
  // says when the watcher listens.
  const watcher = start("xev", ["-id", window, "-event", "structure", "-event", "property"], { env });
  const events = [];
  let end;
  try {
    // The mark is set again until the watcher, which may still be starting, reports one.
    const listening = waitForLine(watcher, /PropertyNotify/, 20000);
    let heard = false;
    listening.then(() => (heard = true)).catch(() => {});
    for (let mark = 1; !heard && mark <= 80; mark++) {
      execFileSync("xprop", ["-id", window, "-f", "LUMISONG_TEST_MARK", "8s", "-set", "LUMISONG_TEST_MARK", String(mark)], {
        env,
      });
      await Promise.race([listening, new Promise((resolve) => setTimeout(resolve, 250))]);
    }
    await listening;
    watcher.lines.on("line", (line) => {
      const kind = /^(MapNotify|UnmapNotify|DestroyNotify) event/.exec(line);
      if (kind) events.push(kind[1]);
    });

    // The quit hides the window and lets the page unload; the Show comes meanwhile.
    host.stdin.write("click Quit\nclick Show Lumisong\nsecondary\n");
    end = await app.exited;
  } finally {
    // A watcher left running would hold the test file open until its timeout.
    await stopAndWait(watcher);
  }
  assert.equal(end.signal, null);
  assert.equal(end.code, 0, app.stderrText);
  assert.equal(events[0], "UnmapNotify", events.join(" "));
  assert.ok(!events.includes("MapNotify"), events.join(" "));
});
