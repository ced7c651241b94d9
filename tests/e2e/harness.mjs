// What the window tests share: a private session bus and home for each app,
// the test music server, WebKitWebDriver, and waiting without fixed sleeps.

import { execFileSync, spawn } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createInterface } from "node:readline";

import { WebDriver } from "./webdriver.mjs";

export const APP = process.env.LUMISONG_E2E_APP;
export const TEST_SERVER = process.env.LUMISONG_E2E_TEST_SERVER;
export const TRAY_HOST = process.env.LUMISONG_E2E_TRAY_HOST;
export const ARTIFACTS = process.env.LUMISONG_E2E_ARTIFACTS ?? tmpdir();
const HERE = new URL(".", import.meta.url).pathname;

// Without a display there is nothing to test: CTest counts 77 as skipped.
export function requireDisplay() {
  if (!process.env.DISPLAY) {
    console.log("no DISPLAY: window tests skipped");
    process.exit(77);
  }
}

const children = new Set();
process.on("exit", () => {
  for (const child of children) child.kill("SIGKILL");
});

export function start(command, args, options = {}) {
  const child = spawn(command, args, { stdio: ["pipe", "pipe", "pipe"], ...options });
  children.add(child);
  child.exited = new Promise((resolve) =>
    child.on("exit", (code, signal) => {
      children.delete(child);
      // What the child started (the web view's processes) may outlive it a
      // little, finishing their writes, and still hold its pipes: once the
      // child's last output has had time to arrive, they keep no test alive.
      setTimeout(() => {
        for (const stream of [child.stdin, child.stdout, child.stderr]) stream?.destroy();
      }, 2000).unref();
      resolve({ code, signal });
    }),
  );
  child.stderrText = "";
  child.stderr.on("data", (chunk) => {
    child.stderrText += chunk;
    if (process.env.LUMISONG_E2E_VERBOSE) process.stderr.write(chunk);
  });
  child.lines = createInterface({ input: child.stdout });
  return child;
}

export function stop(child) {
  if (child && child.exitCode === null && child.signalCode === null) child.kill("SIGTERM");
}

// Stops a child and waits for its end; one that ignores the request for
// `ms` is killed.
export async function stopAndWait(child, ms = 10000) {
  if (!child) return;
  stop(child);
  const timer = setTimeout(() => child.kill("SIGKILL"), ms);
  await child.exited;
  clearTimeout(timer);
}

// The first line of a child's output that matches, or a failure after `ms`.
export function waitForLine(child, pattern, ms = 60000) {
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`no line matching ${pattern} within ${ms} ms`)), ms);
    const onLine = (line) => {
      const match = line.match(pattern);
      if (match) {
        clearTimeout(timer);
        child.lines.off("line", onLine);
        resolve(match);
      }
    };
    child.lines.on("line", onLine);
  });
}

// Polls `probe` until it gives a truthy value; fails after `ms`.
export async function eventually(probe, ms = 30000, what = "condition") {
  const deadline = Date.now() + ms;
  let last;
  for (;;) {
    try {
      last = await probe();
      if (last) return last;
    } catch (error) {
      last = error;
    }
    if (Date.now() > deadline) throw new Error(`${what} not met within ${ms} ms (last: ${last})`);
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}

// Signs in from the sign-in form, whose server the app was started with, as
// the test server's demo user; `js` runs a script in the page.
export async function signInAsDemo(js) {
  await eventually(() => js("return !!document.querySelector('#sign-in-server')?.value"), 60000, "sign-in form");
  await js(`const field = document.querySelector('#sign-in-password');
            field.value = 'demo'; field.dispatchEvent(new Event('input', {bubbles: true}));
            document.querySelector('#sign-in-submit').click();`);
  await eventually(() => js("return !!document.querySelector('.player-bar')"), 30000, "signed in");
}

export async function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
    server.on("error", reject);
  });
}

// A fresh home with XDG folders and a private session bus for one app.
// `stuckOpener`: http: addresses go to an application whose desktop entry is
// a named pipe, so reading it to start the opener waits until the test opens
// the pipe (`env.LUMISONG_E2E_STUCK_OPENER` names it).
export async function privateEnvironment(name, { stuckOpener = false } = {}) {
  const root = mkdtempSync(join(tmpdir(), `lumisong-e2e-${name}-`));
  const dirs = { HOME: "home", XDG_CONFIG_HOME: "config", XDG_DATA_HOME: "data", XDG_CACHE_HOME: "cache" };
  const env = { ...process.env, NO_AT_BRIDGE: "1", GDK_BACKEND: "x11" };
  for (const [key, dir] of Object.entries(dirs)) {
    env[key] = join(root, dir);
    mkdirSync(env[key], { recursive: true });
  }
  env.XDG_RUNTIME_DIR = join(root, "runtime");
  mkdirSync(env.XDG_RUNTIME_DIR, { recursive: true, mode: 0o700 });
  // The system browser is a recorder of the addresses it is given.
  env.LUMISONG_E2E_URLS = join(root, "opened-urls");
  const schemes = [...(stuckOpener ? [] : ["http"]), "https", "mailto", "tel"].map((scheme) => `x-scheme-handler/${scheme}`);
  mkdirSync(join(env.XDG_DATA_HOME, "applications"), { recursive: true });
  writeFileSync(
    join(env.XDG_DATA_HOME, "applications", "lumisong-e2e-browser.desktop"),
    `[Desktop Entry]\nType=Application\nName=Browser\nExec=${join(HERE, "record-url.sh")} %u\n` +
      `MimeType=${schemes.join(";")};\nNoDisplay=true\n`,
  );
  const defaults = schemes.map((type) => `${type}=lumisong-e2e-browser.desktop`);
  if (stuckOpener) {
    env.LUMISONG_E2E_STUCK_OPENER = join(env.XDG_DATA_HOME, "applications", "lumisong-e2e-stuck.desktop");
    execFileSync("mkfifo", [env.LUMISONG_E2E_STUCK_OPENER]);
    defaults.push("x-scheme-handler/http=lumisong-e2e-stuck.desktop");
  }
  writeFileSync(join(env.XDG_CONFIG_HOME, "mimeapps.list"), `[Default Applications]\n${defaults.join("\n")}\n`);
  delete env.LUMISONG_AUTOMATION;
  delete env.WEBKIT_INSPECTOR_SERVER;
  // A bus that starts no services: nothing the app asks for on it (the
  // accessibility bus, a keyring, settings) is started behind the test's back.
  const busConfig = join(root, "bus.conf");
  writeFileSync(
    busConfig,
    `<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=${root}</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
`,
  );
  const bus = start("dbus-daemon", [`--config-file=${busConfig}`, "--nofork", "--print-address=1"], { env });
  const [address] = await waitForLine(bus, /^unix:.*/, 10000);
  env.DBUS_SESSION_BUS_ADDRESS = address;
  // Best effort: processes the app started may still be writing their caches.
  const cleanup = async () => {
    await stopAndWait(bus);
    try {
      rmSync(root, { recursive: true, force: true, maxRetries: 5, retryDelay: 200 });
    } catch {
      // Left for the system's temporary-file cleaning.
    }
  };
  return { root, env, bus, cleanup };
}

// An unlocked keyring on the environment's bus, for saved passwords. It
// must own its name before anything asks the Secret Service, or the bus
// would start the desktop's own daemon.
export async function startKeyring(env) {
  const keyring = start("gnome-keyring-daemon", ["--foreground", "--unlock", "--components=secrets"], { env });
  keyring.stdin.end("lumisong-e2e-keyring");
  await eventually(
    () =>
      execFileSync(
        "gdbus",
        ["call", "--session", "--dest", "org.freedesktop.DBus", "--object-path", "/org/freedesktop/DBus",
         "--method", "org.freedesktop.DBus.NameHasOwner", "org.freedesktop.secrets"],
        { env, encoding: "utf8" },
      ).includes("true"),
    20000,
    "the keyring on the bus",
  );
  return keyring;
}

// `options`: more of the server's options, such as ["--basic-login", "u:p"].
export async function startTestServer(options = []) {
  const server = start(TEST_SERVER, ["--port", "0", "--user", "demo", "--password", "demo", ...options]);
  const [, url] = await waitForLine(server, /listening on (http:\/\/127\.0\.0\.1:\d+)/, 20000);
  return { server, url };
}

// WebKitWebDriver driving the app; the app records its exit code in
// `exitFile` through the wrapper.
export async function startDriver(env) {
  const port = await freePort();
  const driver = start("WebKitWebDriver", [`--port=${port}`, "--host=127.0.0.1"], {
    env: { ...env, LUMISONG_AUTOMATION: "1" },
  });
  const client = new WebDriver(`http://127.0.0.1:${port}`);
  await eventually(() => client.request("GET", "/status").then((s) => s.ready !== undefined), 20000, "driver up");
  return { driver, client };
}

// `command`: what starts the app (the app itself, or a script that starts it).
export function appCapabilities(exitFile, command = [APP]) {
  return {
    "webkitgtk:browserOptions": { binary: join(HERE, "record-exit.sh"), args: [exitFile, ...command] },
  };
}

// The addresses the stand-in browser was asked to open so far.
export function openedUrls(env) {
  return existsSync(env.LUMISONG_E2E_URLS) ? readFileSync(env.LUMISONG_E2E_URLS, "utf8").split("\n").filter(Boolean) : [];
}

export function readExit(file) {
  return existsSync(file) ? Number(readFileSync(file, "utf8").trim()) : null;
}

// Calls the page's channel directly and gives the envelope the host sent.
export function rawCall(client, cmd, args = {}) {
  return client.executeAsync(
    `const done = arguments[arguments.length - 1];
     window.webkit.messageHandlers.lumisong.postMessage(JSON.stringify({cmd: arguments[0], args: arguments[1]}))
       .then((answer) => done({answer}), (error) => done({thrown: String(error)}));`,
    [cmd, args],
  );
}

// Opens the album whose card names `album` from the Albums view.
export async function openAlbumIn(js, album) {
  await js("document.querySelector('.nav-item')?.click()");
  await eventually(
    () =>
      js(
        `const card = [...document.querySelectorAll('.album-card')].find((c) => c.textContent.includes(arguments[0]));
         if (card) card.click(); return !!card;`,
        [album],
      ),
    20000,
    `album ${album} listed`,
  );
}

// Clicks the first listed song row that names `song`.
export function clickSongIn(js, song) {
  return eventually(
    () =>
      js(
        `const row = [...document.querySelectorAll('.song-row, .track-row')].find((r) => r.textContent.includes(arguments[0]));
         if (row) row.click(); return !!row;`,
        [song],
      ),
    20000,
    `song ${song} listed`,
  );
}
