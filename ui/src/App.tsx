// A small page of our own that exercises the host: sign in, list a few songs
// with their covers, play one and show the engine's status and the back-end's
// events. The full interface replaces it.

import { createSignal, For, onCleanup, onMount, Show } from "solid-js";

import { artUrl, ndGetSongs, ndLogin, playerPause, playerPlay, playerResume, playerStatus } from "./api/bridge";
import type { PlayerStatus } from "./api/bridge";
import { appWindow, getVersion, listen, signInHint } from "./api/platform";
import type { ResizeEdge } from "./api/platform";

type Song = { id: string; title: string; artist?: string | null; album?: string | null; coverArt?: string | null };

function TitleBar() {
  const [version, setVersion] = createSignal("");
  onMount(() => void getVersion().then(setVersion, () => {}));
  return (
    <header class="titlebar" data-drag-region>
      <span class="titlebar-name" data-drag-region>
        Lumisong <span id="app-version">{version()}</span>
      </span>
      <div class="titlebar-buttons">
        <button id="window-minimize" title="Minimise" onClick={() => void appWindow.minimize()}>–</button>
        <button id="window-maximize" title="Maximise" onClick={() => void appWindow.toggleMaximize()}>□</button>
        <button id="window-close" title="Close" onClick={() => void appWindow.close()}>×</button>
      </div>
    </header>
  );
}

function SignIn(props: { onSignedIn: () => void }) {
  const [server, setServer] = createSignal("");
  const [username, setUsername] = createSignal("");
  const [password, setPassword] = createSignal("");
  const [error, setError] = createSignal("");
  const [busy, setBusy] = createSignal(false);
  onMount(() =>
    void signInHint().then(
      (hint) => {
        if (!hint) return;
        if (!server()) setServer(hint.server);
        if (!username() && hint.username) setUsername(hint.username);
      },
      () => {},
    ),
  );
  const submit = async (event: SubmitEvent) => {
    event.preventDefault();
    setBusy(true);
    setError("");
    try {
      await ndLogin(server(), username(), password());
      props.onSignedIn();
    } catch (reason) {
      setError(String(reason));
    } finally {
      setBusy(false);
    }
  };
  return (
    <form class="sign-in" onSubmit={submit}>
      <h1>Sign in</h1>
      <label>
        Server
        <input id="sign-in-server" value={server()} onInput={(e) => setServer(e.currentTarget.value)} placeholder="http://127.0.0.1:4533" />
      </label>
      <label>
        User name
        <input id="sign-in-user" value={username()} onInput={(e) => setUsername(e.currentTarget.value)} />
      </label>
      <label>
        Password
        <input id="sign-in-password" type="password" value={password()} onInput={(e) => setPassword(e.currentTarget.value)} />
      </label>
      <button id="sign-in-submit" type="submit" disabled={busy()}>Sign in</button>
      <p id="sign-in-error" class="error">{error()}</p>
    </form>
  );
}

function Cover(props: { id?: string | null }) {
  const [failed, setFailed] = createSignal(false);
  return (
    <Show when={props.id && !failed()} fallback={<div class="thumb thumb-placeholder">♪</div>}>
      <img class="thumb" alt="" loading="lazy" src={artUrl(props.id!, 64)} onError={() => setFailed(true)} />
    </Show>
  );
}

function Library() {
  const [songs, setSongs] = createSignal<Song[]>([]);
  const [error, setError] = createSignal("");
  const [status, setStatus] = createSignal<PlayerStatus | null>(null);
  const [statusError, setStatusError] = createSignal("");
  const [current, setCurrent] = createSignal<Song | null>(null);

  onMount(() => void ndGetSongs(0, 50).then((list) => setSongs(list as Song[]), (reason) => setError(String(reason))));
  const poll = setInterval(() => {
    playerStatus().then(
      (value) => {
        setStatus(value);
        setStatusError("");
      },
      (reason) => setStatusError(String(reason)),
    );
  }, 250);
  onCleanup(() => clearInterval(poll));

  const play = (song: Song) => {
    setCurrent(song);
    playerPlay(song.id).catch((reason) => setStatusError(String(reason)));
  };
  return (
    <section class="library">
      <div class="player">
        <Cover id={current()?.coverArt} />
        <span id="now-playing">{current() ? `${current()!.title} — ${current()!.artist ?? ""}` : "Nothing playing"}</span>
        <button id="player-pause" onClick={() => void playerPause().catch(() => {})}>Pause</button>
        <button id="player-resume" onClick={() => void playerResume().catch(() => {})}>Resume</button>
        <span id="player-status">
          {statusError() ||
            (status() ? `${status()!.positionSecs.toFixed(1)} s${status()!.paused ? " (paused)" : ""}` : "")}
        </span>
      </div>
      <p id="library-error" class="error">{error()}</p>
      <ul class="songs">
        <For each={songs()}>
          {(song) => (
            <li class="song-row" data-song-id={song.id} onClick={() => play(song)}>
              <Cover id={song.coverArt} />
              <span class="song-title">{song.title}</span>
              <span class="song-artist">{song.artist ?? ""}</span>
            </li>
          )}
        </For>
      </ul>
    </section>
  );
}

// The window has no system frame, so thin zones along its edges resize it.
function ResizeEdges() {
  const edges: ResizeEdge[] = ["n", "s", "e", "w", "ne", "nw", "se", "sw"];
  return (
    <For each={edges}>
      {(edge) => (
        <div
          class={`resize-edge resize-${edge}`}
          onMouseDown={(event) => {
            if (event.button === 0) void appWindow.startResizeDragging(edge).catch(() => {});
          }}
        />
      )}
    </For>
  );
}

export default function App() {
  const [signedIn, setSignedIn] = createSignal(false);
  const [lastEvent, setLastEvent] = createSignal("");
  onMount(() => {
    for (const name of ["media-control", "media-seek"]) {
      const stop = listen<unknown>(name, ({ event, payload }) => setLastEvent(`${event} ${JSON.stringify(payload)}`));
      onCleanup(() => void stop.then((unlisten) => unlisten()));
    }
  });
  return (
    <div class="app">
      <ResizeEdges />
      <TitleBar />
      <main>
        <Show when={signedIn()} fallback={<SignIn onSignedIn={() => setSignedIn(true)} />}>
          <Library />
        </Show>
      </main>
      <footer id="last-event">{lastEvent()}</footer>
    </div>
  );
}
