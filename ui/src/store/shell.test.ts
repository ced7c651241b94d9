import { createRoot } from "solid-js";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import type { PlayerEvent, PlayerStatus, Song } from "../api/types";
import * as storage from "../lib/storage";
import { installStorage } from "../test-host";
import { createKeyHandler } from "./keyboard";
import { onMediaControl, onMediaSeek } from "./media";
import { createShell, type ShellBridge, windowTitle } from "./shell";
import { testSong } from "../test-song";

function song(id: string, more: Partial<Song> = {}): Song {
  return testSong(id, { title: `T${id}`, artist: `A${id}`, duration: 200, ...more });
}

type Call = [string, ...unknown[]];
const flush = async () => {
  for (let i = 0; i < 20; i++) await Promise.resolve();
};

function fakeRoot() {
  const style = new Map<string, string>();
  const attributes = new Map<string, string>();
  return {
    style,
    attributes,
    element: {
      style: { setProperty: (name: string, value: string) => void style.set(name, value) },
      setAttribute: (name: string, value: string) => void attributes.set(name, value),
    } as unknown as HTMLElement,
  };
}

function fakeWindow() {
  const handlers = new Map<string, Set<(event: Event) => void>>();
  return {
    handlers,
    addEventListener: (type: string, handler: (event: Event) => void) => {
      if (!handlers.has(type)) handlers.set(type, new Set());
      handlers.get(type)!.add(handler);
    },
    removeEventListener: (type: string, handler: (event: Event) => void) => void handlers.get(type)?.delete(handler),
    fire(type: string, event: Partial<Event> = {}) {
      for (const handler of handlers.get(type) ?? []) handler(event as Event);
    },
  };
}

function setup(
  options: {
    stored?: Record<string, string>;
    answers?: Record<string, (...args: unknown[]) => unknown>;
    hint?: string;
  } = {},
) {
  const calls: Call[] = [];
  const store = installStorage(options.stored);
  const answer =
    (name: string) =>
    (...args: unknown[]) => {
      calls.push([name, ...args]);
      const custom = options.answers?.[name];
      if (!custom)
        return Promise.resolve(
          name === "playerStatus"
            ? { positionSecs: 0, paused: true, ended: 0, active: false, advanced: 0, plays: 0 }
            : null,
        );
      try {
        return Promise.resolve(custom(...args));
      } catch (reason) {
        return Promise.reject(reason);
      }
    };
  const bridge = new Proxy({} as ShellBridge, { get: (_target, name: string) => answer(name) });
  const root = fakeRoot();
  const win = fakeWindow();
  const listeners = new Map<string, (event: { event: string; payload: unknown }) => void>();
  const titles: string[] = [];
  let saveHandler: (() => void) | null = null;
  const logs: unknown[][] = [];
  let shell!: ReturnType<typeof createShell>;
  const dispose = createRoot((dispose) => {
    shell = createShell({
      bridge,
      storage,
      platform: {
        setTitle: (title) => (titles.push(title), Promise.resolve(null)),
        listen: <T>(event: string, handler: (event: { event: string; payload: T }) => void) => {
          calls.push(["listen", event]);
          listeners.set(event, handler as (event: { event: string; payload: unknown }) => void);
          return Promise.resolve(() => void listeners.delete(event));
        },
        setSaveHandler: (save) => (saveHandler = save),
        signInHint: () => Promise.resolve(options.hint ? { server: options.hint, username: null } : null),
      },
      loadEq: () => ({ enabled: true, gains: new Array(10).fill(1) }),
      window: win,
      root: () => root.element,
      log: (...parts) => logs.push(parts),
    });
    return dispose;
  });
  return {
    shell,
    c: shell.controller,
    calls,
    store,
    root,
    win,
    listeners,
    titles,
    logs,
    save: () => saveHandler?.(),
    named: (name: string) => calls.filter((call) => call[0] === name),
    names: () => calls.map((call) => call[0]).filter((name) => name !== "playerStatus"),
    dispose: () => {
      shell.dispose();
      dispose();
    },
  };
}

beforeEach(() => vi.useFakeTimers());
afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

// The engine's status after it played `first` (event 1), moved on by itself
// to each of `then`, and, when `ended`, played the last of them to its end.
function engineStatus(first: string, then: string[] = [], ended = false): PlayerStatus {
  const events: PlayerEvent[] = [{ seq: 1, type: "play", id: first }];
  let at = first;
  for (const to of then) {
    events.push({ seq: events.length + 1, type: "advance", from: at, to });
    at = to;
  }
  if (ended) events.push({ seq: events.length + 1, type: "end", id: at });
  return {
    positionSecs: 0,
    paused: ended,
    ended: ended ? 1 : 0,
    active: !ended,
    advanced: then.length,
    plays: 1,
    songId: ended ? "" : at,
    events,
  };
}

const login = (more: Record<string, unknown> = {}) => JSON.stringify({ server: "http://s", username: "u", ...more });
const session = JSON.stringify({
  songs: [song("a"), song("b")],
  index: 1,
  position: 42,
  server: "http://s",
  username: "u",
});

describe("boot", () => {
  it("runs its steps in order", async () => {
    const t = setup({
      stored: { "lumisong.login": login(), "lumisong.session": session, "lumisong.owner": login() },
      answers: { credentialLoad: () => "pw" },
    });
    expect(t.shell.booting()).toBe(true);
    await t.shell.boot();
    await flush();
    // The restore asks the engine's status first; its start follows the answer.
    expect(t.names()).toEqual([
      "playerSetVolume",
      "eqSet",
      "credentialLoad",
      "ndLogin",
      "updateCheck",
      "listen",
      "listen",
      "playerPlay",
      "mediaUpdate",
      "presenceUpdate",
      "playerSetUpcoming",
    ]);
    expect(t.named("eqSet")).toEqual([["eqSet", new Array(10).fill(1), true]]);
    expect(t.named("ndLogin")).toEqual([["ndLogin", "http://s", "u", "pw"]]);
    expect(t.named("playerPlay")).toEqual([["playerPlay", "b", false, 42]]);
    expect([
      t.shell.booting(),
      t.shell.signedIn(),
      t.shell.playlistsRefresh(),
      t.c.paused(),
      t.shell.queueOpen(),
    ]).toEqual([false, true, 1, true, true]);
    expect([...t.win.handlers.keys()].sort()).toEqual(["beforeunload", "contextmenu", "keydown", "pagehide"]);
    t.dispose();
    expect([...t.win.handlers.values()].every((set) => set.size === 0)).toBe(true);
    expect(t.listeners.size).toBe(0);
  });

  it("saves the queue every 5 s, on unload and when the host asks before closing", async () => {
    const t = setup({
      stored: { "lumisong.login": login(), "lumisong.owner": login() },
      answers: { credentialLoad: () => "pw" },
    });
    await t.shell.boot();
    await t.c.playList([song("a")], 0);
    await flush();
    const saved = () =>
      t.store.has("lumisong.session") ? JSON.parse(t.store.get("lumisong.session")!).position : null;
    expect(saved()).toBeNull();
    vi.advanceTimersByTime(5000);
    expect(saved()).toBe(0);
    t.store.delete("lumisong.session");
    t.win.fire("pagehide");
    expect(saved()).toBe(0);
    t.store.delete("lumisong.session");
    t.save();
    expect(saved()).toBe(0);
    t.dispose();
  });

  it("a storage that fails on every write never stops the boot", async () => {
    const t = setup();
    vi.stubGlobal("localStorage", {
      getItem: () => null,
      setItem: () => {
        throw new DOMException("full", "QuotaExceededError");
      },
      removeItem: () => {},
      key: () => null,
      length: 0,
    });
    await t.shell.boot();
    expect(t.shell.booting()).toBe(false);
    t.dispose();
  });
});

describe("saved login", () => {
  const cases: {
    name: string;
    stored?: string;
    kept?: string | "fail" | null;
    loginFails?: boolean;
    hint?: string;
    sent: string[];
    signedIn: boolean;
    saved: unknown;
    record?: string | null;
  }[] = [
    { name: "none", sent: [], signedIn: false, saved: null, record: null },
    { name: "unreadable", stored: "{", sent: [], signedIn: false, saved: null, record: "{" },
    {
      name: "older form with a password moves it to the credential store",
      stored: login({ password: "old" }),
      sent: ["credentialSave http://s u old", "ndLogin http://s u old"],
      signedIn: true,
      saved: { server: "http://s", username: "u", password: "old" },
      record: login(),
    },
    {
      name: "older form whose save fails is rewritten all the same",
      stored: login({ password: "old" }),
      kept: "fail",
      sent: ["credentialSave http://s u old", "ndLogin http://s u old"],
      signedIn: true,
      saved: { server: "http://s", username: "u", password: "old" },
      record: login(),
    },
    {
      name: "kept password",
      stored: login(),
      kept: "pw",
      sent: ["credentialLoad http://s u", "ndLogin http://s u pw"],
      signedIn: true,
      saved: { server: "http://s", username: "u", password: "pw" },
    },
    {
      name: "no kept password: no sign-in, pre-filled",
      stored: login(),
      kept: null,
      sent: ["credentialLoad http://s u"],
      signedIn: false,
      saved: { server: "http://s", username: "u", password: "" },
    },
    {
      name: "credential store fails",
      stored: login(),
      kept: "fail",
      sent: ["credentialLoad http://s u"],
      signedIn: false,
      saved: { server: "http://s", username: "u", password: "" },
    },
    {
      name: "the host names the saved server",
      stored: login(),
      kept: "pw",
      hint: "http://S/",
      sent: ["credentialLoad http://s u", "ndLogin http://s u pw"],
      signedIn: true,
      saved: { server: "http://s", username: "u", password: "pw" },
    },
    {
      name: "the host names another server: the login screen offers it",
      stored: login(),
      kept: "pw",
      hint: "http://127.0.0.1:4600",
      sent: ["credentialLoad http://s u"],
      signedIn: false,
      saved: { server: "http://s", username: "u", password: "pw" },
    },
    {
      name: "sign-in fails",
      stored: login(),
      kept: "pw",
      loginFails: true,
      sent: ["credentialLoad http://s u", "ndLogin http://s u pw"],
      signedIn: false,
      saved: { server: "http://s", username: "u", password: "pw" },
    },
  ];
  it.each(cases)("$name", async (c) => {
    const fail = (reason: string) => () => {
      throw reason;
    };
    const t = setup({
      hint: c.hint,
      stored: c.stored === undefined ? {} : { "lumisong.login": c.stored },
      answers: {
        credentialLoad: c.kept === "fail" ? fail("no secret service") : () => c.kept ?? null,
        credentialSave: c.kept === "fail" ? fail("no secret service") : () => null,
        ndLogin: c.loginFails ? fail("server error: Wrong username or password") : () => null,
      },
    });
    await t.shell.boot();
    const sent = t.calls
      .filter((call) => ["credentialSave", "credentialLoad", "ndLogin"].includes(call[0] as string))
      .map((call) => call.join(" "));
    expect(sent).toEqual(c.sent);
    expect(t.shell.signedIn()).toBe(c.signedIn);
    expect(t.shell.savedLogin()).toEqual(c.saved);
    if (c.record !== undefined) expect(t.store.get("lumisong.login") ?? null).toBe(c.record);
    // No password ever reaches local storage.
    for (const [key, value] of t.store) if (key !== "lumisong.session") expect(value).not.toMatch(/"password"/);
    t.dispose();
  });
});

describe("signing in and out", () => {
  it("the login screen's sign-in stores the login, keeps the password in the credential store and shows the app", async () => {
    const t = setup();
    await t.shell.boot();
    t.calls.length = 0;
    t.shell.signIn({ server: "http://s", username: "u", password: "pw" });
    await flush();
    expect(t.store.get("lumisong.login")).toBe(login());
    // The first sign-in finds no saved queue: the media controls are cleared.
    expect(t.names()).toEqual(["credentialSave", "mediaClear", "presenceClear"]);
    expect([t.shell.signedIn(), t.shell.playlistsRefresh()]).toEqual([true, 1]);
    t.dispose();
  });

  it("another user clears the previous kept password, the cached library and the saved queue", async () => {
    const t = setup({
      stored: {
        "lumisong.login": login(),
        "lumisong.owner": login(),
        "swr:albums:": "[]",
        "lumisong.session": session,
      },
      answers: {
        credentialLoad: () => "pw",
        ndLogin: (_s, user) => (user === "u" ? Promise.reject("server error: gone") : null),
      },
    });
    await t.shell.boot();
    t.calls.length = 0;
    t.shell.signIn({ server: "http://s", username: "v", password: "pw2" });
    expect(t.calls.slice(0, 2)).toEqual([
      ["credentialClear", "http://s", "u"],
      ["credentialSave", "http://s", "v", "pw2"],
    ]);
    expect([...t.store.keys()].sort()).toEqual(["lumisong.login", "lumisong.owner", "lumisong.settings"]);
    t.dispose();
  });

  it("the same account keeps its cached library", async () => {
    const t = setup({ stored: { "lumisong.owner": login(), "swr:albums:": "[]" } });
    await t.shell.boot();
    t.shell.signIn({ server: "http://s", username: "u", password: "pw" });
    expect(t.store.get("swr:albums:")).toBe("[]");
    t.dispose();
  });

  const returns: { name: string; user: string; saved: string[]; current: string | undefined; sent: string[] }[] = [
    {
      name: "another account neither sees, plays nor saves the previous one's queue",
      user: "v",
      saved: [],
      current: undefined,
      sent: ["playerStop", "mediaClear", "presenceClear"],
    },
    { name: "the same account keeps its queue", user: "u", saved: ["a"], current: "a", sent: [] },
  ];
  it.each(returns)("$name", async (c) => {
    const t = setup();
    await t.shell.boot();
    t.shell.signIn({ server: "http://s", username: "u", password: "pw" });
    await t.c.playList([song("a")], 0);
    t.shell.logout();
    t.store.delete("lumisong.session");
    await flush();
    t.calls.length = 0;
    t.shell.signIn({ server: "http://s", username: c.user, password: "pw" });
    vi.advanceTimersByTime(5000);
    await flush();
    const stored = t.store.get("lumisong.session");
    expect(stored === undefined ? [] : JSON.parse(stored).songs.map((s: Song) => s.id)).toEqual(c.saved);
    expect(t.c.current()?.id).toBe(c.current);
    expect(t.names().filter((name) => ["playerStop", "mediaClear", "presenceClear"].includes(name as string))).toEqual(
      c.sent,
    );
    t.dispose();
  });

  it("after another account's sign-in removed the saved queue, the same list played again is saved whole", async () => {
    const t = setup();
    await t.shell.boot();
    t.shell.signIn({ server: "http://s", username: "u", password: "pw" });
    await t.c.playList([song("a")], 0);
    vi.advanceTimersByTime(5000);
    t.shell.logout();
    t.shell.signIn({ server: "http://s", username: "v", password: "pw" });
    expect(t.store.has("lumisong.session")).toBe(false);
    t.shell.logout();
    t.shell.signIn({ server: "http://s", username: "u", password: "pw" });
    await t.c.playList([song("a")], 0);
    vi.advanceTimersByTime(5000);
    const saved = JSON.parse(t.store.get("lumisong.session") ?? "{}");
    expect([saved.songs?.map((s: Song) => s.id), saved.username]).toEqual([["a"], "u"]);
    t.dispose();
  });

  it("logout forgets the saved login, keeps it in memory to pre-fill, and leaves playback alone", async () => {
    const t = setup({ stored: { "lumisong.login": login() }, answers: { credentialLoad: () => "pw" } });
    await t.shell.boot();
    await t.c.playList([song("a")], 0);
    t.shell.setView({ kind: "albums" });
    t.shell.setSearch("x");
    t.calls.length = 0;
    t.shell.logout();
    expect(t.store.has("lumisong.login")).toBe(false);
    expect(t.names()).toEqual(["credentialClear"]);
    expect([
      t.shell.signedIn(),
      t.shell.view(),
      t.shell.savedLogin()?.password,
      t.c.current()?.id,
      t.shell.searchText(),
    ]).toEqual([false, { kind: "home" }, "pw", "a", "x"]);
    t.dispose();
  });
});

describe("after a page load", () => {
  const playingEngine = { ...engineStatus("x"), positionSecs: 80, paused: false };
  const other = JSON.stringify({ songs: [song("a")], index: 0, position: 1, server: "http://s", username: "other" });
  const cases: {
    name: string;
    stored: Record<string, string>;
    kept?: string | null;
    engine: unknown;
    sent: string[];
  }[] = [
    {
      name: "the login screen: the engine plays on",
      stored: { "lumisong.login": login(), "lumisong.session": session },
      kept: null,
      engine: playingEngine,
      sent: [],
    },
    {
      name: "no saved login at all: the engine plays on",
      stored: {},
      engine: playingEngine,
      sent: [],
    },
    {
      name: "signed in without a saved queue: the engine stops",
      stored: { "lumisong.login": login() },
      engine: playingEngine,
      sent: ["playerStop", "mediaClear", "presenceClear"],
    },
    {
      name: "another account's saved queue: the engine stops",
      stored: { "lumisong.login": login(), "lumisong.owner": login(), "lumisong.session": other },
      engine: playingEngine,
      sent: ["playerStop", "mediaClear", "presenceClear"],
    },
    {
      name: "nothing to restore and an idle engine: the controls are cleared",
      stored: { "lumisong.login": login() },
      engine: { ...engineStatus("x", [], true), events: [] },
      sent: ["mediaClear", "presenceClear"],
    },
  ];
  it.each(cases)("$name", async (c) => {
    const t = setup({
      stored: c.stored,
      answers: { credentialLoad: () => (c.kept === undefined ? "pw" : c.kept), playerStatus: () => c.engine },
    });
    await t.shell.boot();
    await flush();
    const sent = t
      .names()
      .filter((name) =>
        ["playerPlay", "playerStop", "mediaClear", "presenceClear", "mediaUpdate"].includes(name as string),
      );
    expect(sent).toEqual(c.sent);
    expect(t.c.current()).toBeUndefined();
    t.dispose();
  });
});

describe("the saved queue waits for the first sign-in", () => {
  const stored = { "lumisong.login": login(), "lumisong.owner": login(), "lumisong.session": session };
  const fail = (reason: string) => () => {
    throw reason;
  };
  const account = (username: string) => ({ server: "http://s", username, password: "pw" });
  const cases: {
    name: string;
    answers: Record<string, (...args: unknown[]) => unknown>;
    stored?: Record<string, string>;
  }[] = [
    { name: "no credential store at start", answers: { credentialLoad: fail("no secret service") } },
    {
      name: "the server unreachable at start",
      answers: { credentialLoad: () => "pw", ndLogin: fail("network error") },
    },
    {
      name: "after a logout and a quit",
      answers: {},
      stored: { "lumisong.owner": login(), "lumisong.session": session },
    },
  ];
  it.each(cases)("$name: the login screen's sign-in restores it paused", async (c) => {
    const t = setup({ stored: c.stored ?? stored, answers: c.answers });
    await t.shell.boot();
    await flush();
    expect([t.shell.signedIn(), t.c.current()]).toEqual([false, undefined]);
    // Signed out, the page writes nothing over the saved queue.
    vi.advanceTimersByTime(5000);
    t.win.fire("pagehide");
    expect(t.store.get("lumisong.session")).toBe(session);
    t.shell.signIn(account("u"));
    await flush();
    expect(t.named("playerPlay")).toEqual([["playerPlay", "b", false, 42]]);
    expect([t.c.current()?.id, t.c.paused(), t.c.position(), t.shell.queueOpen()]).toEqual(["b", true, 42, true]);
    t.dispose();
  });

  it("a logout and a quit, then the same account's sign-in in a new page", async () => {
    const first = setup({
      stored: { "lumisong.login": login(), "lumisong.owner": login() },
      answers: { credentialLoad: () => "pw" },
    });
    await first.shell.boot();
    await first.c.playList([song("a"), song("b")], 1);
    await first.c.seek(30);
    first.shell.logout();
    first.save();
    first.dispose();
    const t = setup({ stored: Object.fromEntries(first.store) });
    await t.shell.boot();
    await flush();
    t.shell.signIn(account("u"));
    await flush();
    expect(t.named("playerPlay")).toEqual([["playerPlay", "b", false, 30]]);
    t.dispose();
  });

  it("another account's sign-in restores nothing and clears the saved queue", async () => {
    const t = setup({ stored, answers: { credentialLoad: fail("no secret service") } });
    await t.shell.boot();
    await flush();
    t.shell.signIn(account("v"));
    await flush();
    expect([t.named("playerPlay"), t.c.current(), t.store.has("lumisong.session")]).toEqual([[], undefined, false]);
    t.dispose();
  });

  it("only the first sign-in restores, and not after something was started", async () => {
    const t = setup({ stored, answers: { credentialLoad: () => "pw" } });
    await t.shell.boot();
    await flush();
    await t.c.playList([song("x")], 0);
    t.shell.logout();
    t.shell.signIn(account("u"));
    await flush();
    expect([t.named("playerPlay").map((call) => call[1]), t.c.current()?.id]).toEqual([["b", "x"], "x"]);
    t.dispose();
  });
});

describe("a logout while the restore asks the engine", () => {
  const account = (username: string) => ({ server: "http://s", username, password: "pw" });
  const cases: { name: string; then: string[]; current: string | undefined; saved: string | null; stop: boolean }[] = [
    {
      name: "another account's sign-in: its page shows and saves nothing of the first",
      then: ["v"],
      current: undefined,
      saved: null,
      stop: true,
    },
    { name: "the same account's sign-in: the restore goes on", then: ["u"], current: "b", saved: "u", stop: false },
    {
      name: "still signed out: nothing is shown until the next sign-in restores it",
      then: [],
      current: undefined,
      saved: "u",
      stop: false,
    },
  ];
  it.each(cases)("$name", async (c) => {
    let answer!: (status: unknown) => void;
    let asked = 0;
    const playingOn = { positionSecs: 9, paused: false, ended: 0, active: true, advanced: 0, plays: 1 };
    const t = setup({
      stored: { "lumisong.login": login(), "lumisong.owner": login(), "lumisong.session": session },
      answers: {
        credentialLoad: () => "pw",
        playerStatus: () => (++asked === 1 ? new Promise((resolve) => (answer = resolve)) : playingOn),
      },
    });
    await t.shell.boot();
    await flush();
    t.shell.logout();
    for (const user of c.then) t.shell.signIn(account(user));
    answer(playingOn);
    await flush();
    vi.advanceTimersByTime(5000);
    await flush();
    expect(t.c.current()?.id).toBe(c.current);
    const stored = t.store.get("lumisong.session");
    expect(stored === undefined ? null : JSON.parse(stored).username).toBe(c.saved);
    expect(t.named("playerStop").length > 0).toBe(c.stop);
    if (c.then.length === 0) {
      t.shell.signIn(account("u"));
      await flush();
      expect([t.c.current()?.id, t.c.paused()]).toEqual(["b", true]);
    }
    t.dispose();
  });
});

describe("a reload whose sign-in fails while the engine plays on", () => {
  // The earlier page played b of a, b, c and saved the engine's counts; the
  // engine plays on through the load.
  const saved = JSON.stringify({
    songs: [song("a"), song("b"), song("c")],
    index: 1,
    position: 50,
    server: "http://s",
    username: "u",
    seq: 1,
  });
  const playingOn = { ...engineStatus("b"), positionSecs: 80, paused: false };
  const engineCalls = ["playerPlay", "playerStop", "playerPause", "playerResume", "mediaClear", "mediaUpdate"];
  const cases: {
    name: string;
    user: string;
    engine: typeof playingOn;
    current: string | undefined;
    paused: boolean;
    position: number | null;
    sent: string[];
  }[] = [
    {
      name: "the same account follows it playing",
      user: "u",
      engine: playingOn,
      current: "b",
      paused: false,
      position: 80,
      sent: ["mediaUpdate"],
    },
    {
      name: "the same account follows it paused, moved on by itself",
      user: "u",
      engine: { ...engineStatus("b", ["c"]), paused: true, positionSecs: 3 },
      current: "c",
      paused: true,
      position: 3,
      sent: ["mediaUpdate"],
    },
    {
      name: "another account stops it",
      user: "v",
      engine: playingOn,
      current: undefined,
      paused: true,
      position: null,
      sent: ["playerStop", "mediaClear"],
    },
  ];
  it.each(cases)("$name", async (c) => {
    const t = setup({
      stored: { "lumisong.login": login(), "lumisong.owner": login(), "lumisong.session": saved },
      answers: {
        credentialLoad: () => "pw",
        ndLogin: () => Promise.reject("network error: connection refused"),
        playerStatus: () => c.engine,
      },
    });
    await t.shell.boot();
    vi.advanceTimersByTime(1000);
    await flush();
    // Signed out, what the engine plays is left alone.
    expect(t.names().filter((name) => engineCalls.includes(name as string))).toEqual([]);
    t.shell.signIn({ server: "http://s", username: c.user, password: "pw" });
    await flush();
    vi.advanceTimersByTime(250);
    await flush();
    expect(t.names().filter((name) => engineCalls.includes(name as string))).toEqual(c.sent);
    expect([t.c.current()?.id, t.c.paused()]).toEqual([c.current, c.paused]);
    if (c.position !== null) expect(t.c.position()).toBe(c.position);
    t.dispose();
  });
});

describe("the media controls while the reload's sign-in failed", () => {
  const saved = JSON.stringify({
    songs: [song("a"), song("b"), song("c")],
    index: 1,
    position: 50,
    server: "http://s",
    username: "u",
    seq: 1,
  });
  const cases: { name: string; advanced: number; user: string; shown: string; after: string[] }[] = [
    { name: "the same account follows the song paused", advanced: 0, user: "u", shown: "Tb", after: [] },
    { name: "moved on by itself: the song it reached", advanced: 1, user: "u", shown: "Tc", after: [] },
    { name: "another account stops it", advanced: 0, user: "v", shown: "Tb", after: ["playerStop"] },
  ];
  it.each(cases)("pause and play reach the engine; $name", async (c) => {
    const engine = { ...engineStatus("b", c.advanced ? ["c"] : []), positionSecs: 80, paused: false };
    const t = setup({
      stored: { "lumisong.login": login(), "lumisong.owner": login(), "lumisong.session": saved },
      answers: {
        credentialLoad: () => "pw",
        ndLogin: () => Promise.reject("network error: connection refused"),
        playerStatus: () => ({ ...engine }),
        playerPause: () => void (engine.paused = true),
        playerResume: () => void (engine.paused = false),
      },
    });
    await t.shell.boot();
    await flush();
    const control = async (payload: string) => {
      t.calls.length = 0;
      t.listeners.get("media-control")!({ event: "media-control", payload });
      await flush();
      const shown = t.named("mediaUpdate").map((call) => call[1] as { title: string; playing: boolean });
      return [t.names().filter((name) => name !== "mediaUpdate" && name !== "presenceUpdate"), shown];
    };
    // Only pause and play work: Next, Previous and a seek are not offered.
    const shown = (playing: boolean) => [expect.objectContaining({ title: c.shown, playing, canMove: false })];
    expect(await control("pause")).toEqual([["playerPause"], shown(false)]);
    expect(await control("play")).toEqual([["playerResume"], shown(true)]);
    expect(await control("stop")).toEqual([["playerPause"], shown(false)]);
    expect(await control("toggle")).toEqual([["playerResume"], shown(true)]);
    expect(await control("toggle")).toEqual([["playerPause"], shown(false)]);
    expect(engine).toMatchObject({ active: true, paused: true });
    t.calls.length = 0;
    t.shell.signIn({ server: "http://s", username: c.user, password: "pw" });
    await flush();
    const sent = t.names().filter((name) => ["playerPlay", "playerStop", "playerResume"].includes(name as string));
    expect(sent).toEqual(c.after);
    expect([t.c.current()?.title, t.c.paused()]).toEqual([c.user === "u" ? c.shown : undefined, true]);
    // Signed in with the queue, everything is offered again.
    if (c.user === "u") expect(t.named("mediaUpdate").at(-1)?.[1]).not.toHaveProperty("canMove");
    t.dispose();
  });

  it("what is heard meanwhile is saved: after a quit the next start comes back to the song and place reached", async () => {
    const engine = { ...engineStatus("b"), positionSecs: 80, paused: false };
    const t = setup({
      stored: { "lumisong.login": login(), "lumisong.owner": login(), "lumisong.session": saved },
      answers: {
        credentialLoad: () => "pw",
        ndLogin: () => Promise.reject("network error: connection refused"),
        playerStatus: () => ({ ...engine }),
      },
    });
    await t.shell.boot();
    await flush();
    vi.advanceTimersByTime(5000);
    await flush();
    Object.assign(engine, { ...engineStatus("b", ["c"]), positionSecs: 42, paused: false });
    vi.advanceTimersByTime(5000);
    await flush();
    Object.assign(engine, { positionSecs: 47.3 });
    vi.advanceTimersByTime(250);
    await flush();
    t.save();
    t.dispose();
    // The next start: a new engine, holding nothing, and the sign-in succeeds.
    const next = setup({ stored: Object.fromEntries(t.store), answers: { credentialLoad: () => "pw" } });
    await next.shell.boot();
    await flush();
    expect(next.named("playerPlay")).toEqual([["playerPlay", "c", false, 47.3]]);
    expect(JSON.parse(next.store.get("lumisong.session")!)).toMatchObject({ server: "http://s", username: "u" });
    next.dispose();
  });

  it("Space outside the login fields pauses and resumes the engine", async () => {
    const engine = { ...engineStatus("b"), positionSecs: 80, paused: false };
    const t = setup({
      stored: { "lumisong.login": login(), "lumisong.owner": login(), "lumisong.session": saved },
      answers: {
        credentialLoad: () => "pw",
        ndLogin: () => Promise.reject("network error: connection refused"),
        playerStatus: () => ({ ...engine }),
        playerPause: () => void (engine.paused = true),
        playerResume: () => void (engine.paused = false),
      },
    });
    await t.shell.boot();
    await flush();
    const space = async (tagName: string) => {
      t.calls.length = 0;
      t.win.fire("keydown", { key: " ", code: "Space", target: { tagName }, preventDefault: () => {} } as never);
      await flush();
      return t.names().filter((name) => name === "playerPause" || name === "playerResume");
    };
    expect(await space("BODY")).toEqual(["playerPause"]);
    expect(await space("INPUT")).toEqual([]);
    expect(await space("BUTTON")).toEqual(["playerResume"]);
    t.dispose();
  });

  it("the controls follow the engine as it moves on", async () => {
    const engine = { ...engineStatus("b"), positionSecs: 80, paused: false };
    const t = setup({
      stored: { "lumisong.login": login(), "lumisong.owner": login(), "lumisong.session": saved },
      answers: {
        credentialLoad: () => "pw",
        ndLogin: () => Promise.reject("network error: connection refused"),
        playerStatus: () => ({ ...engine }),
      },
    });
    await t.shell.boot();
    const shown = async (change: Partial<typeof engine>) => {
      Object.assign(engine, change);
      t.calls.length = 0;
      vi.advanceTimersByTime(500);
      await flush();
      return t.calls
        .filter((call) => call[0] === "mediaUpdate" || call[0] === "mediaClear")
        .map((call) =>
          call[1] ? [(call[1] as { title: string }).title, (call[1] as { playing: boolean }).playing] : [],
        );
    };
    // What the page before published stands until the engine changes.
    expect(await shown({})).toEqual([]);
    expect(await shown({ positionSecs: 81 })).toEqual([]);
    expect(await shown({ ...engineStatus("b", ["c"]), paused: false, positionSecs: 1 })).toEqual([["Tc", true]]);
    expect(await shown({ paused: true })).toEqual([["Tc", false]]);
    expect(await shown({ ...engineStatus("b", ["c"], true) })).toEqual([[]]);
    expect(await shown({})).toEqual([]);
    t.dispose();
  });

  it("with nothing playing the controls are cleared", async () => {
    const t = setup({
      stored: { "lumisong.login": login(), "lumisong.session": saved },
      answers: { credentialLoad: () => null },
    });
    await t.shell.boot();
    await flush();
    t.calls.length = 0;
    t.listeners.get("media-control")!({ event: "media-control", payload: "play" });
    await flush();
    expect(t.names()).toEqual(["mediaClear", "presenceClear"]);
    t.dispose();
  });
});

describe("sound that cannot be heard", () => {
  it("is told in the toast with the engine's reason, and the bar offers Play", async () => {
    let status: PlayerStatus = { ...engineStatus("x", [], true), events: [] };
    const t = setup({
      stored: { "lumisong.login": login() },
      answers: { credentialLoad: () => "pw", playerStatus: () => status },
    });
    await t.shell.boot();
    vi.advanceTimersByTime(250);
    await flush();
    await t.c.playList([song("a")], 0);
    status = {
      ...status,
      songId: "",
      outputFailures: 1,
      outputError: "no sound server",
      events: [
        { seq: 1, type: "play", id: "a" },
        { seq: 2, type: "outputFailed", reason: "no sound server" },
      ],
    };
    vi.advanceTimersByTime(250);
    await flush();
    expect([t.c.paused(), t.shell.toast()]).toEqual([
      true,
      "The sound can't be heard: no sound server. Press Play to try again.",
    ]);
    t.dispose();
  });
});

describe("settings", () => {
  const cases: {
    name: string;
    stored?: string;
    accent: string;
    theme: string;
    surfaces: string;
    storedAccent: string;
  }[] = [
    { name: "first start: defaults", accent: "#dc143c", theme: "dark", surfaces: "#0d0d10", storedAccent: "#dc143c" },
    {
      name: "the retired accent is dropped",
      stored: JSON.stringify({ accent: "#7c5cff" }),
      accent: "#dc143c",
      theme: "dark",
      surfaces: "#0d0d10",
      storedAccent: "#dc143c",
    },
    {
      name: "an accent that is no colour is dropped",
      stored: JSON.stringify({ accent: "red" }),
      accent: "#dc143c",
      theme: "dark",
      surfaces: "#0d0d10",
      storedAccent: "#dc143c",
    },
    {
      name: "another accent stays",
      stored: JSON.stringify({ accent: "#112233", theme: "ultradark" }),
      accent: "#112233",
      theme: "ultradark",
      surfaces: "#000000",
      storedAccent: "#112233",
    },
    {
      name: "an unknown theme keeps its id with dark colours",
      stored: JSON.stringify({ theme: "neon" }),
      accent: "#dc143c",
      theme: "neon",
      surfaces: "#0d0d10",
      storedAccent: "#dc143c",
    },
    {
      name: "unreadable: defaults",
      stored: "nope",
      accent: "#dc143c",
      theme: "dark",
      surfaces: "#0d0d10",
      storedAccent: "#dc143c",
    },
  ];
  it.each(cases)("$name", async (c) => {
    const t = setup({ stored: c.stored === undefined ? {} : { "lumisong.settings": c.stored } });
    await t.shell.boot();
    expect([t.root.style.get("--accent"), t.root.attributes.get("data-theme"), t.root.style.get("--bg")]).toEqual([
      c.accent,
      c.theme,
      c.surfaces,
    ]);
    const stored = JSON.parse(t.store.get("lumisong.settings")!);
    expect(Object.keys(stored).sort()).toEqual([
      "accent",
      "barViz",
      "crossfade",
      "discordPresence",
      "musicFolders",
      "playhead",
      "radio",
      "theme",
      "updateTrack",
    ]);
    expect(stored.accent).toBe(c.storedAccent);
    t.dispose();
  });

  it("members beyond the known ones are kept", async () => {
    const t = setup({ stored: { "lumisong.settings": JSON.stringify({ future: 1 }) } });
    await t.shell.boot();
    t.shell.applySettings({ radio: false });
    expect(JSON.parse(t.store.get("lumisong.settings")!)).toMatchObject({ future: 1, radio: false });
    t.dispose();
  });

  it("a crossfade change re-sends the upcoming list with the new flag; radio or accent sends nothing", async () => {
    const t = setup();
    await t.shell.boot();
    t.shell.applySettings({ crossfade: false });
    expect(t.named("playerSetUpcoming")).toEqual([]);
    await t.c.playList([song("a"), song("b")], 0);
    t.calls.length = 0;
    t.shell.applySettings({ crossfade: true });
    t.shell.applySettings({ radio: false, accent: "#000000" });
    expect(t.named("playerSetUpcoming")).toEqual([["playerSetUpcoming", ["b"], true]]);
    t.dispose();
  });
});

describe("routing", () => {
  it("album pages remember where they came from; the sidebar clears the search, settings keeps it", async () => {
    const t = setup();
    t.shell.navigate({ kind: "artist", id: "ar1" });
    t.shell.openAlbum("al1");
    expect(t.shell.view()).toEqual({ kind: "album", id: "al1", from: { kind: "artist", id: "ar1" } });
    t.shell.setSearch("jazz");
    t.shell.openSettings();
    vi.advanceTimersByTime(300);
    expect([t.shell.view().kind, t.shell.searchQuery()]).toEqual(["settings", "jazz"]);
    t.shell.navigate({ kind: "tracks" });
    vi.advanceTimersByTime(300);
    expect([t.shell.searchText(), t.shell.searchQuery()]).toEqual(["", ""]);
    t.dispose();
  });

  it("the music folders are fetched each time the settings page opens", async () => {
    const t = setup({ answers: { ndGetMusicFolders: () => [{ id: 1, name: "A" }] } });
    t.shell.navigate({ kind: "albums" });
    expect(t.named("ndGetMusicFolders")).toEqual([]);
    t.shell.openSettings();
    await flush();
    t.shell.navigate({ kind: "home" });
    t.shell.openSettings();
    await flush();
    expect([t.named("ndGetMusicFolders").length, t.shell.musicFolderList()]).toEqual([2, [{ id: 1, name: "A" }]]);
    t.dispose();
  });

  it("the viz scene is stored", () => {
    const t = setup({ stored: { "lumisong.vizscene": "wave" } });
    expect(t.shell.vizScene()).toBe("wave");
    t.shell.setVizScene("radial");
    expect(t.store.get("lumisong.vizscene")).toBe("radial");
    t.dispose();
  });
});

describe("search and toast timers", () => {
  it("the query follows 250 ms after the last change, trimmed", () => {
    const t = setup();
    t.shell.setSearch(" a");
    vi.advanceTimersByTime(200);
    t.shell.setSearch(" ab ");
    vi.advanceTimersByTime(249);
    expect([t.shell.searchText(), t.shell.searchQuery()]).toEqual([" ab ", ""]);
    vi.advanceTimersByTime(1);
    expect(t.shell.searchQuery()).toBe("ab");
    t.shell.setSearch("   ");
    vi.advanceTimersByTime(250);
    expect(t.shell.searchQuery()).toBe("");
    t.dispose();
  });

  it("a second toast replaces the first and stays 2.5 s from its own start", () => {
    const t = setup();
    t.shell.showToast("one");
    vi.advanceTimersByTime(2000);
    t.shell.showToast("two");
    vi.advanceTimersByTime(2000);
    expect(t.shell.toast()).toBe("two");
    vi.advanceTimersByTime(500);
    expect(t.shell.toast()).toBeNull();
    t.dispose();
  });
});

describe("updates", () => {
  it("a found update is downloaded before the prompt shows; then no further check runs", async () => {
    const t = setup({ answers: { updateCheck: () => ({ version: "1.2.3", notes: "" }) } });
    await t.shell.checkForUpdate();
    expect(t.names()).toEqual(["updateCheck", "updateDownload"]);
    expect(t.named("updateCheck")).toEqual([["updateCheck", "dev"]]);
    expect(t.shell.updateReady()).toBe("1.2.3");
    await t.shell.checkForUpdate();
    expect(t.named("updateCheck")).toHaveLength(1);
    t.dispose();
  });

  const quiet: { name: string; answers: Record<string, () => unknown> }[] = [
    { name: "no update", answers: { updateCheck: () => null } },
    {
      name: "check fails",
      answers: {
        updateCheck: () => {
          throw "network error: x";
        },
      },
    },
    {
      name: "download fails",
      answers: {
        updateCheck: () => ({ version: "2.0.0", notes: "" }),
        updateDownload: () => {
          throw "download failed";
        },
      },
    },
  ];
  it.each(quiet)("$name: nothing shown, the next check runs", async (c) => {
    const t = setup({ answers: c.answers });
    await t.shell.checkForUpdate();
    await t.shell.checkForUpdate();
    expect([t.shell.updateReady(), t.named("updateCheck").length, t.logs]).toEqual([null, 2, []]);
    t.dispose();
  });

  it("checks do not overlap, and run every 180 s from the boot", async () => {
    const t = setup({ answers: { updateCheck: () => new Promise(() => {}) } });
    await t.shell.boot();
    void t.shell.checkForUpdate();
    expect(t.named("updateCheck")).toHaveLength(1);
    t.dispose();
    const u = setup({ answers: { updateCheck: () => null } });
    await u.shell.boot();
    await flush();
    vi.advanceTimersByTime(180_000);
    await flush();
    expect(u.named("updateCheck")).toHaveLength(2);
    u.dispose();
  });

  it("one check at a time: the settings page's check follows a running one and shows its steps", async () => {
    let answer!: (info: unknown) => void;
    const t = setup({ answers: { updateCheck: () => new Promise((resolve) => (answer = resolve)) } });
    const background = t.shell.checkForUpdate();
    const asked = t.shell.checkNow();
    void t.shell.checkForUpdate();
    expect(t.shell.updateCheck()).toEqual({ state: "checking" });
    answer({ version: "1.2.3", notes: "" });
    await Promise.all([background, asked]);
    expect([t.names(), t.shell.updateCheck(), t.shell.updateReady()]).toEqual([
      ["updateCheck", "updateDownload"],
      { state: "ready", version: "1.2.3" },
      "1.2.3",
    ]);
    t.dispose();
  });

  it("the settings page's check shows a failure the background check keeps quiet", async () => {
    const t = setup({
      answers: {
        updateCheck: () => {
          throw "network error: x";
        },
      },
    });
    await t.shell.checkNow();
    expect([t.shell.updateCheck(), t.logs]).toEqual([{ state: "failed", reason: "network error: x" }, []]);
    t.dispose();
  });

  it("a failed install logs and withdraws the prompt", async () => {
    const t = setup({
      answers: {
        updateCheck: () => ({ version: "1.2.3", notes: "" }),
        updateApply: () => {
          throw "installer failed";
        },
      },
    });
    await t.shell.checkForUpdate();
    await t.shell.applyUpdate();
    expect([t.shell.updateReady(), t.logs]).toEqual([null, [["update install failed", "installer failed"]]]);
    t.dispose();
  });
});

describe("window title", () => {
  it("follows the current song", async () => {
    expect(windowTitle(song("a"))).toBe("Ta – Aa · Lumisong");
    expect(windowTitle(song("a", { artist: null }))).toBe("Ta –  · Lumisong");
    expect(windowTitle(undefined)).toBe("Lumisong");
    const t = setup();
    await t.c.playList([song("a")], 0);
    await flush();
    expect(t.titles).toEqual(["Lumisong", "Ta – Aa · Lumisong"]);
    t.dispose();
  });

  it("follows the song the engine plays on after a logout", async () => {
    let status: PlayerStatus = { ...engineStatus("x", [], true), events: [] };
    const t = setup({
      stored: { "lumisong.login": login() },
      answers: { credentialLoad: () => "pw", playerStatus: () => status },
    });
    await t.shell.boot();
    vi.advanceTimersByTime(250);
    await flush();
    await t.c.playList([song("a"), song("b")], 0);
    status = engineStatus("a");
    vi.advanceTimersByTime(250);
    await flush();
    t.shell.logout();
    status = { ...engineStatus("a", ["b"]), positionSecs: 3 };
    vi.advanceTimersByTime(250);
    await flush();
    expect(t.titles.at(-1)).toBe("Tb – Ab · Lumisong");
    expect(t.named("mediaUpdate").at(-1)?.[1]).toMatchObject({ title: "Tb", playing: true });
    t.dispose();
  });
});

describe("keyboard", () => {
  type KeyCase = {
    name: string;
    key: string;
    code?: string;
    ctrl?: boolean;
    meta?: boolean;
    target?: string;
    song?: boolean;
    position?: number;
    duration?: number | null;
    expect: string[];
    prevented: boolean;
  };
  const cases: KeyCase[] = [
    { name: "Escape closes overlays", key: "Escape", expect: ["close"], prevented: false },
    {
      name: "Escape in a field also blurs it",
      key: "Escape",
      target: "INPUT",
      expect: ["close", "blur"],
      prevented: false,
    },
    { name: "Space toggles pause", key: " ", code: "Space", expect: ["toggle"], prevented: true },
    {
      name: "Space on a button toggles pause",
      key: " ",
      code: "Space",
      target: "BUTTON",
      expect: ["toggle"],
      prevented: true,
    },
    {
      name: "Space without a song goes to the engine the page before left playing",
      key: " ",
      code: "Space",
      song: false,
      expect: ["signed out toggle"],
      prevented: true,
    },
    { name: "Space in a field types", key: " ", code: "Space", target: "INPUT", expect: [], prevented: false },
    { name: "Space in a text area types", key: " ", code: "Space", target: "TEXTAREA", expect: [], prevented: false },
    {
      name: "right arrow, unknown duration",
      key: "ArrowRight",
      position: 10,
      duration: null,
      expect: ["seek 15"],
      prevented: true,
    },
    {
      name: "right arrow near the end",
      key: "ArrowRight",
      position: 198,
      duration: 200,
      expect: ["seek 199.5"],
      prevented: true,
    },
    { name: "left arrow at 3 s", key: "ArrowLeft", position: 3, expect: ["seek 0"], prevented: true },
    { name: "arrows without a song", key: "ArrowLeft", song: false, expect: [], prevented: false },
    { name: "Ctrl+F", key: "f", ctrl: true, expect: ["focus"], prevented: true },
    { name: "Cmd+Shift+F", key: "F", meta: true, expect: ["focus"], prevented: true },
    { name: "Ctrl+F on the volume slider", key: "f", ctrl: true, target: "INPUT", expect: [], prevented: false },
    { name: "plain f", key: "f", expect: [], prevented: false },
  ];
  it.each(cases)("$name", (c) => {
    const done: string[] = [];
    const handler = createKeyHandler({
      controller: {
        current: () =>
          c.song === false ? undefined : song("a", { duration: c.duration === undefined ? 200 : c.duration }),
        position: () => c.position ?? 0,
        togglePause: async () => void done.push("toggle"),
        seek: async (s: number) => void done.push(`seek ${s}`),
        controlSignedOut: async (command: string) => void done.push(`signed out ${command}`),
      },
      closeOverlays: () => done.push("close"),
      focusSearch: () => done.push("focus"),
    });
    let prevented = false;
    handler({
      key: c.key,
      code: c.code ?? c.key,
      ctrlKey: Boolean(c.ctrl),
      metaKey: Boolean(c.meta),
      target: { tagName: c.target ?? "BODY", blur: () => done.push("blur") },
      preventDefault: () => (prevented = true),
    } as unknown as KeyboardEvent);
    expect(done).toEqual(c.expect);
    expect(prevented).toBe(c.prevented);
  });
});

describe("media controls", () => {
  const cases: { payload: unknown; paused: boolean; song?: boolean; expect: string[] }[] = [
    { payload: "toggle", paused: true, expect: ["toggle"] },
    { payload: "toggle", paused: true, song: false, expect: ["signed out toggle"] },
    { payload: "play", paused: true, song: false, expect: ["signed out play"] },
    { payload: "pause", paused: true, song: false, expect: ["signed out pause"] },
    { payload: "stop", paused: true, song: false, expect: ["signed out pause"] },
    { payload: "next", paused: true, song: false, expect: ["next"] },
    { payload: "play", paused: true, expect: ["toggle"] },
    { payload: "play", paused: false, expect: [] },
    { payload: "pause", paused: false, expect: ["pause"] },
    { payload: "pause", paused: true, expect: ["pause"] },
    { payload: "stop", paused: false, expect: ["pause"] },
    { payload: "stop", paused: true, expect: ["pause"] },
    { payload: "next", paused: false, expect: ["next"] },
    { payload: "previous", paused: false, expect: ["previous"] },
    { payload: "rewind", paused: false, expect: [] },
    { payload: 7, paused: false, expect: [] },
  ];
  const target = (paused: boolean, done: string[], withSong = true) => ({
    current: () => (withSong ? song("a") : undefined),
    paused: () => paused,
    togglePause: async () => void done.push("toggle"),
    pause: () => void done.push("pause"),
    next: () => void done.push("next"),
    previous: () => void done.push("previous"),
    seek: async (s: number) => void done.push(`seek ${s}`),
    controlSignedOut: async (command: string) => void done.push(`signed out ${command}`),
  });
  it.each(cases)("media-control $payload while paused=$paused", (c) => {
    const done: string[] = [];
    onMediaControl(target(c.paused, done, c.song !== false), c.payload);
    expect(done).toEqual(c.expect);
  });

  const seeks: [unknown, string[]][] = [
    [12.5, ["seek 12.5"]],
    [-3, ["seek 0"]],
    [NaN, []],
    [Infinity, []],
    ["12", []],
    [null, []],
  ];
  it.each(seeks)("media-seek %s", (payload, expected) => {
    const done: string[] = [];
    onMediaSeek(target(false, done), payload);
    expect(done).toEqual(expected);
  });

  it("the shell's listeners reach the controller", async () => {
    const t = setup({ stored: { "lumisong.login": login() }, answers: { credentialLoad: () => "pw" } });
    await t.shell.boot();
    await flush();
    await t.c.playList([song("a")], 0);
    t.calls.length = 0;
    t.listeners.get("media-seek")!({ event: "media-seek", payload: 30 });
    t.listeners.get("media-control")!({ event: "media-control", payload: "pause" });
    await flush();
    expect(t.names()).toEqual([
      "playerSeek",
      "playerPause",
      "mediaUpdate",
      "presenceUpdate",
      "mediaUpdate",
      "presenceUpdate",
    ]);
    t.dispose();
  });
});
