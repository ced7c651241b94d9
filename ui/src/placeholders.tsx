// Stand-ins for the components built on other branches, with their final
// names, inputs and callbacks, so the frame works end to end until each real
// one takes its place: a sign-in form, the title bar, the sidebar, a plain
// list of albums and an album's songs, and a player bar with its buttons.

import { createResource, createSignal, For, onMount, Show, type JSX } from "solid-js";

import { ndGetAlbum, ndGetAlbums, ndGetPlaylists, ndLogin } from "./api/bridge";
import { appWindow, signInHint } from "./api/platform";
import type { Album, LoginRecord, Playlist, Settings, Song, View } from "./api/types";
import { formatTime } from "./lib/format";
import { useCachedQuery } from "./lib/cachedQuery";
import Thumb from "./components/Thumb";
import type { MenuRequest } from "./store/shell";

const ignore = () => {};

export function LoginScreen(props: { initial?: LoginRecord | null; onLoggedIn: (login: LoginRecord) => void }) {
  const [server, setServer] = createSignal(props.initial?.server ?? "");
  const [username, setUsername] = createSignal(props.initial?.username ?? "");
  const [password, setPassword] = createSignal(props.initial?.password ?? "");
  const [busy, setBusy] = createSignal(false);
  const [error, setError] = createSignal<string | null>(null);
  onMount(() => {
    if (props.initial) return;
    const takeHint = (hint: { server: string; username: string | null } | null) => {
      if (!hint) return;
      // What the user typed meanwhile wins.
      setServer((typed) => typed || hint.server);
      if (hint.username) setUsername((typed) => typed || (hint.username ?? ""));
    };
    signInHint().then(takeHint, ignore);
  });
  const submit = async (event: SubmitEvent) => {
    event.preventDefault();
    setBusy(true);
    setError(null);
    const login = { server: server().trim().replace(/\/+$/, ""), username: username().trim(), password: password() };
    try {
      await ndLogin(login.server, login.username, login.password);
      props.onLoggedIn(login);
    } catch (reason) {
      setError(String(reason));
    } finally {
      setBusy(false);
    }
  };
  return (
    <div class="login-wrap">
      <form class="login-card" onSubmit={submit}>
        <p class="login-sub">Connect to your Navidrome server</p>
        <label>
          Server URL
          <input id="sign-in-server" type="url" required value={server()} onInput={(e) => setServer(e.currentTarget.value)} />
        </label>
        <label>
          Username
          <input id="sign-in-user" type="text" required value={username()} onInput={(e) => setUsername(e.currentTarget.value)} />
        </label>
        <label>
          Password
          <input id="sign-in-password" type="password" required value={password()} onInput={(e) => setPassword(e.currentTarget.value)} />
        </label>
        <button id="sign-in-submit" type="submit" class="btn-accent" disabled={busy()}>
          {busy() ? "Connecting…" : "Connect"}
        </button>
        <Show when={error()}>
          <p id="sign-in-error" class="login-error">{error()}</p>
        </Show>
      </form>
    </div>
  );
}

export function TitleBar(props: { updateReady?: string | null; onApplyUpdate: () => void }) {
  return (
    <header class="titlebar" data-drag-region>
      <div class="titlebar-left" data-drag-region>
        <span class="logo-text">Lumi<span class="accent-text">song</span></span>
        <Show when={props.updateReady}>
          <button class="btn-ghost update-ready" title={`Update v${props.updateReady} ready — click to restart and install`} onClick={() => props.onApplyUpdate()}>
            ↓
          </button>
        </Show>
      </div>
      <div class="titlebar-drag" data-drag-region />
      <div class="titlebar-controls">
        <button class="win-btn" title="Minimize" onClick={() => appWindow.minimize().catch(ignore)}>–</button>
        <button class="win-btn" title="Maximize" onClick={() => appWindow.toggleMaximize().catch(ignore)}>□</button>
        <button class="win-btn win-close" title="Close" onClick={() => appWindow.close().catch(ignore)}>×</button>
      </div>
    </header>
  );
}

const NAV: { label: string; view: View; marks: View["kind"][] }[] = [
  { label: "Home", view: { kind: "home" }, marks: ["home", "genre"] },
  { label: "Tracks", view: { kind: "tracks" }, marks: ["tracks"] },
  { label: "Albums", view: { kind: "albums" }, marks: ["albums", "album"] },
  { label: "Artists", view: { kind: "artists" }, marks: ["artists", "artist"] },
  { label: "Favorites", view: { kind: "favorites" }, marks: ["favorites"] },
];

export function Sidebar(props: {
  view: View;
  refreshKey: number;
  onNavigate: (view: View) => void;
  onOpenSettings: () => void;
  onPlaylistsChanged: () => void;
}) {
  const playlists = useCachedQuery<Playlist[]>(() => `playlists:${props.refreshKey}`, ndGetPlaylists);
  return (
    <aside class="sidebar">
      <nav class="nav">
        <For each={NAV}>
          {(entry) => (
            <button class="nav-item nav-item-iconed" classList={{ "nav-item-active": entry.marks.includes(props.view.kind) }} onClick={() => props.onNavigate(entry.view)}>
              <span>{entry.label}</span>
            </button>
          )}
        </For>
      </nav>
      <div class="nav-section">Playlists</div>
      <div class="nav nav-playlists">
        <Show when={playlists()} fallback={<div class="muted nav-note">Loading…</div>}>
          <For each={playlists()} fallback={<div class="muted nav-note">No playlists yet</div>}>
            {(playlist) => (
              <button
                class="nav-item nav-playlist"
                classList={{ "nav-item-active": props.view.kind === "playlist" && props.view.id === playlist.id }}
                title={playlist.name}
                onClick={() => props.onNavigate({ kind: "playlist", id: playlist.id })}
              >
                <span class="pl-name">{playlist.name}</span>
                <span class="muted pl-count">{playlist.songCount ?? 0}</span>
              </button>
            )}
          </For>
        </Show>
      </div>
      <button class="nav-item sidebar-settings" classList={{ "nav-item-active": props.view.kind === "settings" }} onClick={() => props.onOpenSettings()}>
        ⚙ Settings
      </button>
    </aside>
  );
}

type OnPlay = (songs: Song[], index: number) => void;
type OnContext = (event: MouseEvent, songs: Song[], index: number) => void;

function AlbumList(props: { onOpenAlbum: (id: string) => void }) {
  const albums = useCachedQuery<Album[]>(() => "albums:", () => ndGetAlbums("alphabeticalByName", 0, 500));
  return (
    <div class="album-grid">
      <For each={albums()}>
        {(album) => (
          <button class="album-card" data-album-id={album.id} onClick={() => props.onOpenAlbum(album.id)}>
            <Thumb id={album.coverArt} />
            <span class="album-title">{album.name}</span>
            <span class="muted">{album.artist ?? ""}</span>
          </button>
        )}
      </For>
    </div>
  );
}

export function HomeView(props: { onOpenGenre: (name: string) => void; onOpenAlbum: (id: string) => void }) {
  return <AlbumList onOpenAlbum={(id) => props.onOpenAlbum(id)} />;
}

export function AlbumsView(props: { onOpenAlbum: (id: string) => void }) {
  return <AlbumList onOpenAlbum={(id) => props.onOpenAlbum(id)} />;
}

function SongRows(props: { songs: Song[]; playingId?: string; onPlay: OnPlay; onContext?: OnContext }) {
  return (
    <div class="song-list">
      <For each={props.songs}>
        {(song, index) => (
          <button
            class="song-row"
            classList={{ "song-row-playing": song.id === props.playingId }}
            data-song-id={song.id}
            onClick={() => props.onPlay(props.songs, index())}
            onContextMenu={(event) => props.onContext?.(event, props.songs, index())}
          >
            <Thumb id={song.coverArt} />
            <span class="song-title">{song.title}</span>
            <span class="muted">{song.artist ?? ""}</span>
            <span class="muted">{formatTime(song.duration)}</span>
          </button>
        )}
      </For>
    </div>
  );
}

export function AlbumPage(props: { id: string; backLabel: string; playingId?: string; onBack: () => void; onPlay: OnPlay; onContext?: OnContext }) {
  const [album] = createResource(() => props.id, (id) => ndGetAlbum(id));
  return (
    <section class="album-page">
      <button class="btn-ghost" onClick={() => props.onBack()}>← {props.backLabel}</button>
      <Show when={album()}>
        {(detail) => (
          <>
            <h1 class="page-title">{detail().name}</h1>
            <SongRows songs={detail().song} playingId={props.playingId} onPlay={props.onPlay} onContext={props.onContext} />
          </>
        )}
      </Show>
    </section>
  );
}

function Pending(props: { name: string; children?: JSX.Element }) {
  return (
    <section class="placeholder-view" data-view={props.name}>
      {props.children}
    </section>
  );
}

export function GenrePage(props: { name: string; playingId?: string; onBack: () => void; onPlay: OnPlay; onContext?: OnContext }) {
  return <Pending name="genre">{props.name}</Pending>;
}
export function TracksView(_props: { playingId?: string; onPlay: OnPlay; onContext?: OnContext; onBulkContext?: (event: MouseEvent, songs: Song[]) => void }) {
  return <Pending name="tracks" />;
}
export function ArtistsView(_props: { onOpenArtist: (id: string) => void }) {
  return <Pending name="artists" />;
}
export function ArtistPage(props: { id: string; playingId?: string; onBack: () => void; onOpenAlbum: (id: string) => void; onPlay: OnPlay; onContext?: OnContext }) {
  return <Pending name={`artist ${props.id}`} />;
}
export function FavoritesPage(props: { playingId?: string; refreshKey: number; onPlay: OnPlay; onContext?: OnContext }) {
  return <Pending name={`favorites ${props.refreshKey}`} />;
}
export function PlaylistPage(props: {
  id: string;
  playingId?: string;
  onPlay: OnPlay;
  onContext?: OnContext;
  onBulkContext?: (event: MouseEvent, songs: Song[]) => void;
  onChanged: () => void;
  onDeleted: () => void;
}) {
  return <Pending name={`playlist ${props.id}`} />;
}
export function SearchResults(props: { query: string; playingId?: string; onOpenAlbum: (id: string) => void; onOpenArtist: (id: string) => void; onPlay: OnPlay; onContext?: OnContext }) {
  return <Pending name="search">{props.query}</Pending>;
}
export function SettingsPage(props: {
  settings: Settings;
  updateReady?: string | null;
  onChange: (change: Partial<Settings>) => void;
  onLogout: () => void;
  onUpdateStaged: (version: string) => void;
  onApplyUpdate: () => void;
}) {
  return (
    <section class="settings-page">
      <button class="btn-outline" onClick={() => props.onLogout()}>Log out</button>
    </section>
  );
}

export function PlayerBar(props: {
  song: Song | null;
  paused: boolean;
  volume: number;
  loading: boolean;
  positionSecs: number;
  hasPrev: boolean;
  hasNext: boolean;
  barViz: boolean;
  queueOpen: boolean;
  starred: boolean;
  playhead: string;
  repeat: string;
  onPrev: () => void;
  onTogglePause: () => void;
  onNext: () => void;
  onCycleRepeat: () => void;
  onSeek: (seconds: number) => void;
  onVolume: (volume: number) => void;
  onToggleStar: () => void;
  onToggleQueue: () => void;
  onOpenLyrics: () => void;
  onOpenVisualizer: () => void;
  onContext: (event: MouseEvent) => void;
}) {
  return (
    <footer class="player-bar">
      <div class="player-track" onContextMenu={(event) => props.onContext(event)}>
        <Show when={props.song} fallback={<span class="muted">Nothing playing</span>}>
          {(song) => (
            <div class="player-meta">
              <span class="player-title">{song().title}</span>
              <span class="muted">{song().artist ?? ""}</span>
            </div>
          )}
        </Show>
      </div>
      <div class="player-controls">
        <button title="Previous" disabled={!props.hasPrev} onClick={() => props.onPrev()}>⏮</button>
        <button title={props.paused ? "Play" : "Pause"} disabled={!props.song} onClick={() => props.onTogglePause()}>
          {props.paused ? "▶" : "❚❚"}
        </button>
        <button title="Next" disabled={!props.hasNext} onClick={() => props.onNext()}>⏭</button>
      </div>
      <div class="player-seek">
        <span class="player-position">{formatTime(props.positionSecs)}</span>
        <span class="muted">{formatTime(props.song?.duration)}</span>
      </div>
      <div class="player-right">
        <button title="Queue" onClick={() => props.onToggleQueue()}>☰</button>
      </div>
    </footer>
  );
}

export function QueuePanel(props: {
  queue: Song[];
  index: number;
  vizScene: string;
  artUrl?: string;
  onJump: (index: number) => void;
  onReorder: (from: number, to: number) => void;
  onContext: (event: MouseEvent, index: number) => void;
  onClose: () => void;
}) {
  return (
    <aside class="queue-panel">
      <div class="queue-head">
        <span>Queue</span>
        <button class="btn-ghost" onClick={() => props.onClose()}>✕</button>
      </div>
      <div class="queue-list">
        <For each={props.queue}>
          {(song, index) => (
            <button class="queue-row" classList={{ "queue-row-current": index() === props.index }} onClick={() => props.onJump(index())}>
              {song.title}
            </button>
          )}
        </For>
      </div>
    </aside>
  );
}

export function VisualizerOverlay(props: { scene: string; artUrl?: string; onScene: (scene: string) => void; onClose: () => void }) {
  const tabs = [["bars", "Bars"], ["radial", "Radial"], ["wave", "Wave"]] as const;
  return (
    <div class="viz-overlay" onClick={() => props.onClose()}>
      <div class="viz-tabs" onClick={(event) => event.stopPropagation()}>
        <For each={tabs}>
          {([scene, label]) => (
            <button class="tabbtn" classList={{ "tabbtn-on": props.scene === scene }} onClick={() => props.onScene(scene)}>
              {label}
            </button>
          )}
        </For>
      </div>
      <canvas class="viz-full" data-scene={props.scene} />
      <div class="viz-hint muted">click anywhere to close</div>
    </div>
  );
}

export function LyricsOverlay(props: { song: Song; positionSecs: number; onClose: () => void }) {
  return (
    <div class="lyrics-overlay" onClick={() => props.onClose()}>
      {props.song.title}
    </div>
  );
}

export function ContextMenu(props: { menu: MenuRequest; onClose: () => void; onPlaylistsChanged: () => void }) {
  return (
    <div class="context-menu" style={{ left: `${props.menu.x}px`, top: `${props.menu.y}px` }} onMouseLeave={() => props.onClose()} />
  );
}

// Builds the menu requests; the real one lists the song's actions.
export function createMenus(deps: { open: (menu: MenuRequest) => void }) {
  return {
    songContextMenu(event: MouseEvent, list: Song[], index: number) {
      event.preventDefault();
      event.stopPropagation();
      deps.open({ x: event.clientX, y: event.clientY, items: [], song: list[index] });
    },
    bulkContextMenu(event: MouseEvent, songs: Song[]) {
      event.preventDefault();
      event.stopPropagation();
      deps.open({ x: event.clientX, y: event.clientY, items: [], songs });
    },
  };
}
