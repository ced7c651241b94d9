// The saved login and signing in and out. The password, and the user
// information a server address was typed with, live in memory and in the
// operating system's credential store, never in local storage.

import { createSignal } from "solid-js";

import type * as bridgeModule from "../api/bridge";
import type { SignInHint } from "../api/platform";
import type { LoginRecord } from "../api/types";
import { sameServer, splitUserInfo, withUserInfo } from "../lib/serverAddress";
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

// credential_load's answer: the password, or the password and user information.
function keptLogin(answer: unknown): { password: string; userInfo: string } | null {
  if (typeof answer === "string") return { password: answer, userInfo: "" };
  if (typeof answer !== "object" || answer === null) return null;
  const { password, userInfo } = answer as Record<string, unknown>;
  if (typeof password !== "string") return null;
  return { password, userInfo: typeof userInfo === "string" ? userInfo : "" };
}

const loginRecord = (server: string, username: string, password: string, userInfo: string): LoginRecord => ({
  server,
  username,
  password,
  ...(userInfo ? { userInfo } : {}),
});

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

  const save = (server: string, username: string, password: string, userInfo: string) =>
    (userInfo
      ? bridge.credentialSave(server, username, password, userInfo)
      : bridge.credentialSave(server, username, password)
    ).catch(ignore);

  // An older page stored the owner and the saved queue with the address as
  // typed; its user information goes.
  function scrubStoredAddresses(): void {
    for (const key of [OWNER_KEY, SESSION_KEY]) {
      // Most records hold no "@" at all: no need to read the whole queue.
      if (!storage.get(key)?.includes("@")) continue;
      const saved = storage.getJSON<Record<string, unknown>>(key);
      if (!saved || typeof saved !== "object" || typeof saved.server !== "string") continue;
      const { server, userInfo } = splitUserInfo(saved.server);
      if (userInfo) storage.setJSON(key, { ...saved, server });
    }
  }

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
    scrubStoredAddresses();
    const text = storage.get(LOGIN_KEY);
    if (text === null) return false;
    let stored: Record<string, unknown>;
    try {
      stored = JSON.parse(text);
    } catch {
      return false;
    }
    if (
      typeof stored !== "object" ||
      stored === null ||
      typeof stored.server !== "string" ||
      typeof stored.username !== "string"
    )
      return false;
    const username = stored.username;
    // An older record may hold the address as typed, user information and all.
    const { server, userInfo: typedInfo } = splitUserInfo(stored.server);
    let userInfo = typedInfo;
    let password: string | null = null;
    if ("password" in stored) {
      password = typeof stored.password === "string" ? stored.password : null;
      if (password !== null) await save(server, username, password, userInfo);
      storage.setJSON(LOGIN_KEY, { server, username });
    } else {
      try {
        const kept = keptLogin(await bridge.credentialLoad(stored.server, username));
        password = kept?.password ?? null;
        if (kept?.userInfo) userInfo = kept.userInfo;
      } catch {
        password = null;
      }
      if (server !== stored.server) {
        if (password !== null) await save(server, username, password, userInfo);
        bridge.credentialClear(stored.server, username).catch(ignore);
        storage.setJSON(LOGIN_KEY, { server, username });
      }
    }
    const login = loginRecord(server, username, password ?? "", userInfo);
    setSavedLogin(login);
    if (!password) return false;
    // A server the host names wins: the login screen offers it instead.
    const hint = deps.signInHint ? await deps.signInHint().catch(() => null) : null;
    if (hint && !sameServer(splitUserInfo(hint.server).server, server)) return false;
    try {
      await bridge.ndLogin(withUserInfo(server, userInfo), username, password);
    } catch {
      return false;
    }
    enter(login);
    return true;
  }

  // The login screen signed in with this record, its address as typed.
  function signIn(typed: LoginRecord): void {
    const { server, userInfo } = splitUserInfo(typed.server);
    const { username, password } = typed;
    storage.setJSON(LOGIN_KEY, { server, username });
    const previous = savedLogin();
    if (previous && (previous.server !== server || previous.username !== username))
      bridge.credentialClear(previous.server, previous.username).catch(ignore);
    save(server, username, password, userInfo);
    enter(loginRecord(server, username, password, userInfo));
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
