import { createRoot } from "solid-js";
import { afterEach, describe, expect, it, vi } from "vitest";

import * as storage from "../lib/storage";
import { installStorage } from "../test-host";
import { createLogin, type LoginBridge } from "./login";

type Call = [string, ...unknown[]];

function setup(
  stored: Record<string, string>,
  answers: Partial<Record<keyof LoginBridge, (...args: unknown[]) => unknown>> = {},
) {
  const store = installStorage(stored);
  const calls: Call[] = [];
  const bridge = new Proxy({} as LoginBridge, {
    get:
      (_target, name: keyof LoginBridge) =>
      (...args: unknown[]) => {
        calls.push([name, ...args]);
        return Promise.resolve(answers[name]?.(...args) ?? null);
      },
  });
  const login = createRoot(() => createLogin({ bridge, storage }));
  return { login, store, calls };
}

// Every stored text, keys and values.
const everything = (store: Map<string, string>) => [...store].flat().join("\n");

afterEach(() => vi.unstubAllGlobals());

describe("an address typed with user information", () => {
  it("is stored without it; the user information goes with the password", () => {
    const t = setup({});
    t.login.signIn({ server: "https://proxy:s3cret@music.example/nd", username: "u", password: "pw" });
    expect(t.calls).toEqual([["credentialSave", "https://music.example/nd", "u", "pw", "proxy:s3cret"]]);
    expect(JSON.parse(t.store.get("lumisong.login")!)).toEqual({ server: "https://music.example/nd", username: "u" });
    expect(JSON.parse(t.store.get("lumisong.owner")!)).toEqual({ server: "https://music.example/nd", username: "u" });
    expect(everything(t.store)).not.toMatch(/proxy|s3cret|pw/);
    expect(t.login.owner()).toEqual({ server: "https://music.example/nd", username: "u" });
    expect(t.login.savedLogin()).toEqual({
      server: "https://music.example/nd",
      username: "u",
      password: "pw",
      userInfo: "proxy:s3cret",
    });
  });

  it("is put back for the sign-in at the next start", async () => {
    const t = setup(
      { "lumisong.login": JSON.stringify({ server: "https://music.example", username: "u" }) },
      { credentialLoad: () => ({ password: "pw", userInfo: "proxy:s3cret" }) },
    );
    expect(await t.login.signInSaved()).toBe(true);
    expect(t.calls).toEqual([
      ["credentialLoad", "https://music.example", "u"],
      ["ndLogin", "https://proxy:s3cret@music.example", "u", "pw"],
    ]);
    expect(t.login.owner()).toEqual({ server: "https://music.example", username: "u" });
    expect(everything(t.store)).not.toMatch(/proxy|s3cret/);
  });

  it("stored as typed by an older page moves to the credential store, keeping the account's queue", async () => {
    const typed = "https://proxy:s3cret@music.example";
    const session = { songs: [{ id: "a" }], index: 0, server: typed, username: "u", stamp: "1.1" };
    const t = setup(
      {
        "lumisong.login": JSON.stringify({ server: typed, username: "u" }),
        "lumisong.owner": JSON.stringify({ server: typed, username: "u" }),
        "lumisong.session": JSON.stringify(session),
      },
      { credentialLoad: (server) => (server === typed ? "pw" : null) },
    );
    expect(await t.login.signInSaved()).toBe(true);
    expect(t.calls).toEqual([
      ["credentialLoad", typed, "u"],
      ["credentialSave", "https://music.example", "u", "pw", "proxy:s3cret"],
      ["credentialClear", typed, "u"],
      ["ndLogin", typed, "u", "pw"],
    ]);
    expect(everything(t.store)).not.toMatch(/proxy|s3cret/);
    expect(JSON.parse(t.store.get("lumisong.session")!)).toEqual({ ...session, server: "https://music.example" });
  });

  it("in an older record with its password moves with the password", async () => {
    const typed = "https://proxy:s3cret@music.example";
    const t = setup({ "lumisong.login": JSON.stringify({ server: typed, username: "u", password: "pw" }) });
    expect(await t.login.signInSaved()).toBe(true);
    expect(t.calls).toEqual([
      ["credentialSave", "https://music.example", "u", "pw", "proxy:s3cret"],
      ["ndLogin", typed, "u", "pw"],
    ]);
    expect(everything(t.store)).not.toMatch(/proxy|s3cret|pw/);
  });
});
