// The saved login and signing in and out. The password lives in memory and
// in the operating system's credential store, never in local storage.

import { createSignal } from "solid-js";

import type * as bridgeModule from "../api/bridge";
import type { SignInHint } from "../api/platform";
import type { LoginRecord } from "../api/types";
import { sameServer } from "../lib/serverAddress";
import * as storageHelpers from "../lib/storage";
import { type Owner, sameAccount, SESSION_KEY } from "./session";

export const LOGIN_KEY = "lumisong.login";
// The account whose library the cached query results and the saved queue hold.
export const OWNER_KEY = "lumisong.owner";

export type LoginBridge = Pick<
  typeof bridgeModule,
  "ndLogin" | "credentialSave" | "credentialLoad" | "credentialClear"
>;
export type LoginStorage = Pick<typeof storageHelpers, "get" | "getJSON" | "setJSON" | "remove" | "removeByPrefix">;

const ignore = () => {};

export function createLogin(deps: {
  bridge: LoginBridge;
  storage: LoginStorage;
  onSignedIn?: () => void;
  // The server the host was started for, if any.
  signInHint?: () => Promise<SignInHint | null>;
  // The saved queue was removed from storage.
  onSavedQueueRemoved?: () => void;
}) {
  const { bridge, storage } = deps;
  const [signedIn, setSignedIn] = createSignal(false);
  const [savedLogin, setSavedLogin] = createSignal<LoginRecord | null>(null);

  // The account of the last sign-in; the queue it played stays its own after
  // a logout.
  const [account, setAccount] = createSignal<Owner | null>(null);
  const owner = () => account();

  // Another account's cached library and saved queue are removed, never shown.
  function claimStorage(account: Owner): void {
    const previous = storage.getJSON<Owner>(OWNER_KEY);
    if (!sameAccount(previous, account)) {
      storage.removeByPrefix(storageHelpers.CACHE_PREFIX);
      const session = storage.getJSON<Partial<Owner>>(SESSION_KEY);
      if (session && typeof session === "object" && !sameAccount(session as Owner, account)) {
        storage.remove(SESSION_KEY);
        deps.onSavedQueueRemoved?.();
      }
    }
    storage.setJSON(OWNER_KEY, { server: account.server, username: account.username });
  }

  function enter(record: LoginRecord): void {
    claimStorage(record);
    setAccount({ server: record.server, username: record.username });
    setSavedLogin(record);
    setSignedIn(true);
    deps.onSignedIn?.();
  }

  // Boot: the stored login, its password from the credential store (an older
  // record's clear-text password moves there), then a sign-in when there is one.
  async function signInSaved(): Promise<boolean> {
    const text = storage.get(LOGIN_KEY);
    if (text === null) return false;
    let record: Record<string, unknown>;
    try {
      record = JSON.parse(text);
    } catch {
      return false;
    }
    if (
      typeof record !== "object" ||
      record === null ||
      typeof record.server !== "string" ||
      typeof record.username !== "string"
    )
      return false;
    const server = record.server;
    const username = record.username;
    let password: string | null = null;
    if ("password" in record) {
      password = typeof record.password === "string" ? record.password : null;
      if (password !== null) await bridge.credentialSave(server, username, password).catch(ignore);
      storage.setJSON(LOGIN_KEY, { server, username });
    } else {
      try {
        const kept = await bridge.credentialLoad(server, username);
        password = typeof kept === "string" ? kept : null;
      } catch {
        password = null;
      }
    }
    const login = { server, username, password: password ?? "" };
    setSavedLogin(login);
    if (!password) return false;
    // A server the host names wins: the login screen offers it instead.
    const hint = deps.signInHint ? await deps.signInHint().catch(() => null) : null;
    if (hint && !sameServer(hint.server, server)) return false;
    try {
      await bridge.ndLogin(server, username, password);
    } catch {
      return false;
    }
    enter(login);
    return true;
  }

  // The login screen signed in with this record.
  function signIn(record: LoginRecord): void {
    storage.setJSON(LOGIN_KEY, { server: record.server, username: record.username });
    const previous = savedLogin();
    if (previous && (previous.server !== record.server || previous.username !== record.username))
      bridge.credentialClear(previous.server, previous.username).catch(ignore);
    bridge.credentialSave(record.server, record.username, record.password).catch(ignore);
    enter(record);
  }

  // The last login stays in memory to pre-fill the login screen.
  function logout(): void {
    storage.remove(LOGIN_KEY);
    const login = savedLogin();
    if (login) bridge.credentialClear(login.server, login.username).catch(ignore);
    setSignedIn(false);
  }

  return { signedIn, savedLogin, owner, signInSaved, signIn, logout };
}
