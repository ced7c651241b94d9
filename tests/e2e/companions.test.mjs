// The companion services from the real window: presence frames reach a
// stand-in for the Discord client's socket in the app's runtime folder, and
// the saved password goes to an unlocked keyring on the app's own bus, with
// the user information of a server address that had one.

import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { rmSync } from "node:fs";
import { createServer } from "node:net";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";

import {
  appCapabilities,
  eventually,
  privateEnvironment,
  rawCall,
  readExit,
  requireDisplay,
  startDriver,
  startKeyring,
  startTestServer,
  stopAndWait,
} from "./harness.mjs";

requireDisplay();

// The Discord client's side of its IPC: frames of opcode and length (both
// little-endian 32-bit) and JSON. Answers READY to the handshake and a reply
// with the nonce to each command; records what arrives.
function fakeDiscord(path) {
  const frames = [];
  const server = createServer((socket) => {
    let buffer = Buffer.alloc(0);
    const send = (opcode, value) => {
      const payload = Buffer.from(JSON.stringify(value));
      const head = Buffer.alloc(8);
      head.writeUInt32LE(opcode, 0);
      head.writeUInt32LE(payload.length, 4);
      socket.write(Buffer.concat([head, payload]));
    };
    socket.on("data", (chunk) => {
      buffer = Buffer.concat([buffer, chunk]);
      while (buffer.length >= 8 && buffer.length >= 8 + buffer.readUInt32LE(4)) {
        const opcode = buffer.readUInt32LE(0);
        const length = buffer.readUInt32LE(4);
        const payload = JSON.parse(buffer.subarray(8, 8 + length).toString("utf8"));
        buffer = buffer.subarray(8 + length);
        frames.push({ opcode, payload });
        if (opcode === 0) send(1, { cmd: "DISPATCH", evt: "READY", data: { v: 1 } });
        else if (opcode === 1) send(1, { cmd: payload.cmd, evt: null, nonce: payload.nonce, data: null });
      }
    });
    socket.on("error", () => {});
  });
  server.listen(path);
  return { server, frames };
}

let env, bus, keyring, discord, driver, client, exitFile;
let runs = 0;

async function openApp() {
  exitFile = join(env.HOME, `exit-code-${++runs}`);
  ({ driver, client } = await startDriver(env));
  await client.start(appCapabilities(exitFile));
  await client.setTimeouts({ script: 60000, pageLoad: 60000 });
}

before(async () => {
  ({ env, bus } = await privateEnvironment("companions"));
  keyring = await startKeyring(env);
  discord = fakeDiscord(join(env.XDG_RUNTIME_DIR, "discord-ipc-0"));
  await openApp();
  await eventually(() => client.execute("return !!document.querySelector('#sign-in-server')"), 60000, "page shown");
});

after(async () => {
  await client?.stop();
  await stopAndWait(driver);
  discord?.server.close();
  rmSync(join(env.XDG_RUNTIME_DIR, "discord-ipc-0"), { force: true });
  await Promise.all([stopAndWait(keyring), stopAndWait(bus)]);
});

describe("presence", () => {
  test("an update and a clear reach Discord, without the cover's credentials", async () => {
    const track = {
      title: "T", artist: "A", album: "B",
      artUrl: "http://127.0.0.1:1/rest/getCoverArt?u=demo&t=secrettoken&s=salt&id=al-1&size=512",
      durationSecs: 200, positionSecs: 10, paused: true,
    };
    assert.equal((await rawCall(client, "presence_update", track)).answer, "1null");
    assert.equal((await rawCall(client, "presence_clear", {})).answer, "1null");
    // The page itself may clear first, when it starts with nothing playing.
    const isUpdate = (frame) => frame.payload.args?.activity?.details === "T";
    await eventually(
      () => discord.frames.findIndex(isUpdate) > 0 && discord.frames.length > discord.frames.findIndex(isUpdate) + 1,
      20000,
      "the update and the clear after it",
    );
    const hello = discord.frames[0];
    const at = discord.frames.findIndex(isUpdate);
    const [update, clear] = discord.frames.slice(at, at + 2);
    assert.equal(hello.opcode, 0);
    assert.equal(hello.payload.v, 1);
    assert.match(hello.payload.client_id, /^\d+$/);
    assert.equal(update.payload.cmd, "SET_ACTIVITY");
    assert.deepEqual(update.payload.args.activity, {
      details: "T", state: "A", type: 2, status_display_type: 2, assets: {},
    });
    assert.equal(clear.payload.args.activity, undefined);
    assert.ok(!JSON.stringify(discord.frames).includes("secret"));
  });
});

describe("saved password", () => {
  test("is kept in the keyring, read back and forgotten", async () => {
    const login = { server: "https://music.example", username: "demo" };
    const lookup = () => {
      try {
        return execFileSync("secret-tool", ["lookup", "server", login.server, "username", login.username], {
          env, encoding: "utf8",
        });
      } catch {
        return null;
      }
    };
    assert.equal((await rawCall(client, "credential_load", login)).answer, "1null");
    assert.equal((await rawCall(client, "credential_save", { ...login, password: "correct horse" })).answer, "1null");
    assert.equal((await rawCall(client, "credential_load", login)).answer, '1"correct horse"');
    assert.equal(lookup(), "correct horse");
    assert.equal((await rawCall(client, "credential_clear", login)).answer, "1null");
    assert.equal((await rawCall(client, "credential_load", login)).answer, "1null");
    assert.equal(lookup(), null);
  });
});

describe("a server address typed with user information", () => {
  test("is stored without it everywhere, and the next start signs in through the proxy", async () => {
    const music = await startTestServer(["--basic-login", "proxy-user:proxy-s3cret"]);
    try {
      const typed = music.url.replace("http://", "http://proxy-user:proxy-s3cret@");
      await client.execute(
        `const fill = (id, value) => {
           const el = document.querySelector(id);
           el.value = value; el.dispatchEvent(new Event('input', { bubbles: true }));
         };
         fill('#sign-in-server', arguments[0]); fill('#sign-in-user', 'demo'); fill('#sign-in-password', 'demo');
         document.querySelector('#sign-in-submit').click();`,
        [typed],
      );
      await eventually(() => client.execute("return !!document.querySelector('.app .sidebar')"), 30000, "signed in");
      // The owner and the saved queue are written at once and every few seconds.
      await eventually(() => client.execute("return localStorage.getItem('lumisong.owner') !== null"), 10000, "owner stored");
      const stored = await client.execute("return Object.entries(localStorage)");
      assert.doesNotMatch(JSON.stringify(stored), /proxy-/);
      assert.deepEqual(JSON.parse(Object.fromEntries(stored)["lumisong.login"]), { server: music.url, username: "demo" });
      // What a keyring manager shows: the user information only as a secret.
      const search = (...attribute) => execFileSync("secret-tool", ["search", "--all", ...attribute], { env, encoding: "utf8" });
      const shown = search("server", music.url) + search("address", music.url);
      const lines = shown.split("\n");
      assert.ok(lines.includes("secret = proxy-user:proxy-s3cret"), shown);
      assert.deepEqual(
        lines.filter((line) => !line.startsWith("secret = ") && line.includes("proxy-")),
        [],
      );

      await client.execute("document.querySelector('.titlebar .win-close').click()");
      await eventually(() => readExit(exitFile) !== null, 30000, "app exited");
      await client.stop();
      await stopAndWait(driver);
      await openApp();
      await eventually(
        () => client.execute("return !!document.querySelector('.app .sidebar, .login-card')"),
        60000,
        "page started",
      );
      assert.equal(await client.execute("return !!document.querySelector('.login-card')"), false, "asked to sign in again");
      await eventually(() => client.execute("return !!document.querySelector('.nav-playlist')"), 30000, "playlists listed");
    } finally {
      await stopAndWait(music.server);
    }
  });
});
