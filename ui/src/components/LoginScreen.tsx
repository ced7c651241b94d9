// The sign-in form shown below the title bar while signed out.

import { createSignal, onMount, Show } from "solid-js";

import { ndLogin } from "../api/bridge";
import { signInHint } from "../api/platform";
import type { LoginRecord } from "../api/types";
import { sameServer, withUserInfo } from "../lib/serverAddress";
import { LogoMark, ProductName } from "./Logo";

export function errorText(reason: unknown): string {
  if (typeof reason === "string") return reason;
  if (reason instanceof Error) return reason.message;
  return String(reason);
}

export default function LoginScreen(props: { initial?: LoginRecord | null; onLoggedIn: (login: LoginRecord) => void }) {
  const [server, setServer] = createSignal(props.initial?.server ?? "");
  const [username, setUsername] = createSignal(props.initial?.username ?? "");
  const [password, setPassword] = createSignal(props.initial?.password ?? "");
  const [busy, setBusy] = createSignal(false);
  const [error, setError] = createSignal<string | null>(null);

  // The host may name a server (the one the app was started for, or the
  // bundled test server of a development run). It wins over a saved login
  // for another server, whose user and password then do not apply; what the
  // user typed meanwhile wins over both.
  onMount(() => {
    const initial = props.initial;
    const edited = (now: string, shown: string | undefined) => now !== (shown ?? "");
    signInHint().then(
      (hint) => {
        if (!hint || (initial && sameServer(initial.server, hint.server))) return;
        let taken = false;
        setServer((now) => (edited(now, initial?.server) ? now : ((taken = true), hint.server)));
        if (!taken) return;
        setUsername((now) => (edited(now, initial?.username) ? now : (hint.username ?? "")));
        setPassword((now) => (edited(now, initial?.password) ? now : ""));
      },
      () => {},
    );
  });

  const submit = async (event: SubmitEvent) => {
    event.preventDefault();
    if (busy()) return;
    setBusy(true);
    setError(null);
    const typed = server().trim().replace(/\/+$/, "");
    // The saved login's user information is never shown; it still applies
    // while its address stands as it was.
    const initial = props.initial;
    const login: LoginRecord = {
      server: initial?.userInfo && typed === initial.server ? withUserInfo(typed, initial.userInfo) : typed,
      username: username().trim(),
      password: password(),
    };
    try {
      await ndLogin(login.server, login.username, login.password);
      props.onLoggedIn(login);
    } catch (reason) {
      setError(errorText(reason));
    } finally {
      setBusy(false);
    }
  };

  return (
    <div class="login-wrap">
      <form class="login-card" onSubmit={submit}>
        <h1 class="login-logo">
          <LogoMark large />
          <ProductName />
        </h1>
        <p class="login-sub">Connect to your Navidrome server</p>
        <label>
          Server URL
          <input
            id="sign-in-server"
            type="url"
            required
            placeholder="https://music.example.com"
            value={server()}
            onInput={(e) => setServer(e.currentTarget.value)}
          />
        </label>
        <label>
          Username
          <input
            id="sign-in-user"
            type="text"
            required
            autocomplete="username"
            value={username()}
            onInput={(e) => setUsername(e.currentTarget.value)}
          />
        </label>
        <label>
          Password
          <input
            id="sign-in-password"
            type="password"
            required
            autocomplete="current-password"
            value={password()}
            onInput={(e) => setPassword(e.currentTarget.value)}
          />
        </label>
        <button id="sign-in-submit" type="submit" class="btn-accent" disabled={busy()}>
          {busy() ? "Connecting…" : "Connect"}
        </button>
        <Show when={error()}>
          <p id="sign-in-error" class="login-error">
            {error()}
          </p>
        </Show>
      </form>
    </div>
  );
}
