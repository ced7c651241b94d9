// The page: one root holding all state (the playback controller and the
// shell around it) and placing every other component.

import { createEffect, Match, onCleanup, onMount, Show, Switch } from "solid-js";

import * as bridge from "./api/bridge";
import { appWindow, listen, reportFirstPaint, setSaveHandler, signInHint } from "./api/platform";
import type { Song, View } from "./api/types";
import ContextMenu from "./components/ContextMenu";
import LoginScreen from "./components/LoginScreen";
import LyricsOverlay from "./components/LyricsOverlay";
import PlayerBar from "./components/PlayerBar";
import QueuePanel from "./components/QueuePanel";
import ResizeEdges from "./components/ResizeEdges";
import Sidebar from "./components/Sidebar";
import TitleBar from "./components/TitleBar";
import VisualizerOverlay from "./components/VisualizerOverlay";
import { createSongMenus, type MenuRequest } from "./lib/contextMenu";
import { installDropGuard } from "./lib/dropGuard";
import * as storage from "./lib/storage";
import AlbumPage from "./views/AlbumPage";
import AlbumsView from "./views/AlbumsView";
import ArtistPage from "./views/ArtistPage";
import ArtistsView from "./views/ArtistsView";
import FavoritesPage from "./views/FavoritesPage";
import GenrePage from "./views/GenrePage";
import HomeView from "./views/HomeView";
import PlaylistPage from "./views/PlaylistPage";
import SearchResults from "./views/SearchResults";
import TracksView from "./views/TracksView";
import { loadEq } from "./store/settings";
import { createShell, type Shell } from "./store/shell";
import SettingsPage from "./views/SettingsPage";

type Menus = ReturnType<typeof createSongMenus>;

function Content(props: { shell: Shell; menus: Menus }) {
  const shell = () => props.shell;
  const c = () => props.shell.controller;
  const playingId = () => c().current()?.id;
  const onPlay = (songs: Song[], index: number) => void c().playList(songs, index);
  const onContext = (event: MouseEvent, songs: Song[], index: number) =>
    props.menus.songContextMenu(event, songs, index);
  const onBulkContext = (event: MouseEvent, songs: Song[]) => props.menus.bulkContextMenu(event, songs);
  const viewOf = <K extends View["kind"]>(kind: K) => {
    const view = shell().view();
    return view.kind === kind ? (view as Extract<View, { kind: K }>) : undefined;
  };
  return (
    <Show
      when={!shell().searchQuery()}
      fallback={
        <SearchResults
          query={shell().searchQuery()}
          playingId={playingId()}
          onOpenAlbum={(id) => {
            shell().setSearch("");
            shell().openAlbum(id);
          }}
          onOpenArtist={(id) => {
            shell().setSearch("");
            shell().openArtist(id);
          }}
          onPlay={onPlay}
          onContext={onContext}
        />
      }
    >
      <Switch>
        <Match when={shell().view().kind === "home"}>
          <HomeView onOpenGenre={(name) => shell().openGenre(name)} onOpenAlbum={(id) => shell().openAlbum(id)} />
        </Match>
        <Match when={viewOf("genre")}>
          {(view) => (
            <GenrePage
              name={view().name}
              playingId={playingId()}
              onBack={() => shell().setView({ kind: "home" })}
              onPlay={onPlay}
              onContext={onContext}
            />
          )}
        </Match>
        <Match when={shell().view().kind === "tracks"}>
          <TracksView playingId={playingId()} onPlay={onPlay} onContext={onContext} onBulkContext={onBulkContext} />
        </Match>
        <Match when={shell().view().kind === "albums"}>
          <AlbumsView onOpenAlbum={(id) => shell().openAlbum(id)} />
        </Match>
        <Match when={viewOf("album")} keyed>
          {(view) => (
            <AlbumPage
              id={view.id}
              backLabel={view.from.kind === "artist" ? "Artist" : "Albums"}
              playingId={playingId()}
              onBack={() => shell().setView(view.from)}
              onPlay={onPlay}
              onContext={onContext}
            />
          )}
        </Match>
        <Match when={shell().view().kind === "artists"}>
          <ArtistsView onOpenArtist={(id) => shell().openArtist(id)} />
        </Match>
        <Match when={viewOf("artist")}>
          {(view) => (
            <ArtistPage
              id={view().id}
              playingId={playingId()}
              onBack={() => shell().setView({ kind: "artists" })}
              onOpenAlbum={(id) => shell().openAlbum(id)}
              onPlay={onPlay}
              onContext={onContext}
            />
          )}
        </Match>
        <Match when={shell().view().kind === "favorites"}>
          <FavoritesPage
            playingId={playingId()}
            refreshKey={shell().favoritesRefresh()}
            onPlay={onPlay}
            onContext={onContext}
          />
        </Match>
        <Match when={shell().view().kind === "settings"}>
          <SettingsPage
            settings={shell().settings()}
            updateReady={shell().updateReady()}
            updateCheck={shell().updateCheck()}
            folders={shell().musicFolderList()}
            onChange={(change) => shell().applySettings(change)}
            onLogout={() => shell().logout()}
            onCheckForUpdates={() => void shell().checkNow()}
            onApplyUpdate={() => void shell().applyUpdate()}
            onBeforeReload={() => c().saveSession(true)}
          />
        </Match>
        <Match when={viewOf("playlist")}>
          {(view) => (
            <PlaylistPage
              id={view().id}
              playingId={playingId()}
              onPlay={onPlay}
              onContext={(event, songs, index, extra) => props.menus.songContextMenu(event, songs, index, extra)}
              onBulkContext={onBulkContext}
              onChanged={() => shell().raisePlaylists()}
              onNotice={(text) => shell().showToast(text)}
              onDeleted={() => {
                shell().raisePlaylists();
                shell().setView({ kind: "home" });
              }}
            />
          )}
        </Match>
      </Switch>
    </Show>
  );
}

function Application(props: { shell: Shell; menus: Menus }) {
  const shell = () => props.shell;
  const c = () => props.shell.controller;
  const playing = () => c().sounding();
  // The bar's waveform and the queue panel's scene lie under either overlay.
  const covered = () => shell().vizOpen() || (shell().lyricsOpen() && !!c().current());
  const coverUrl = () => {
    const cover = c().current()?.coverArt;
    return cover ? bridge.artUrl(cover) : undefined;
  };
  let searchBox: HTMLInputElement | undefined;
  onMount(() => shell().setSearchInput(searchBox));
  onCleanup(() => shell().setSearchInput(undefined));
  return (
    <div class="app" classList={{ "app-queue-open": shell().queueOpen() }}>
      <Sidebar
        view={shell().view()}
        refreshKey={shell().playlistsRefresh()}
        onNavigate={(view) => shell().navigate(view)}
        onOpenSettings={() => shell().openSettings()}
        onPlaylistsChanged={() => shell().raisePlaylists()}
      />
      <div class="content-col">
        <div class="topsearch">
          <input
            ref={searchBox}
            class="search-input"
            placeholder="Search songs, albums, artists…"
            value={shell().searchText()}
            onInput={(event) => shell().setSearch(event.currentTarget.value)}
          />
          <Show when={shell().searchText()}>
            <button class="btn-ghost search-clear" onClick={() => shell().setSearch("")}>
              ✕
            </button>
          </Show>
        </div>
        <main
          class="content"
          classList={{ "content-tracks": !shell().searchQuery() && shell().view().kind === "tracks" }}
        >
          <Content shell={props.shell} menus={props.menus} />
        </main>
      </div>
      <Show when={shell().queueOpen()}>
        <QueuePanel
          queue={c().queue()}
          index={c().index()}
          vizScene={shell().vizScene()}
          artUrl={coverUrl()}
          playing={playing()}
          covered={covered()}
          onJump={(index) => void c().playIndex(index)}
          onReorder={(from, to) => c().reorder(from, to)}
          onContext={(event, index) => props.menus.songContextMenu(event, c().queue(), index)}
          onClose={() => shell().setQueueOpen(false)}
        />
      </Show>
      <PlayerBar
        song={c().current() ?? null}
        paused={c().paused()}
        volume={c().volume()}
        loading={c().loading()}
        busy={c().busy()}
        positionSecs={c().position()}
        hasPrev={c().hasPrev()}
        hasNext={c().hasNext()}
        barViz={shell().settings().barViz}
        queueOpen={shell().queueOpen()}
        starred={c().starred()}
        playhead={shell().settings().playhead}
        repeat={c().repeat()}
        unheard={c().unheard()}
        unheardDetail={c().unheardDetail()}
        covered={covered()}
        onPrev={() => c().previous()}
        onTogglePause={() => void c().togglePause()}
        onNext={() => c().next()}
        onCycleRepeat={() => c().cycleRepeat()}
        onSeek={(seconds) => void c().seek(seconds)}
        onVolume={(volume) => void c().setVolume(volume)}
        onToggleStar={() => void c().toggleStar()}
        onToggleQueue={() => shell().setQueueOpen(!shell().queueOpen())}
        onOpenLyrics={() => shell().setLyricsOpen(true)}
        onOpenVisualizer={() => shell().setVizOpen(true)}
        onContext={(event) => {
          if (c().index() >= 0) props.menus.songContextMenu(event, c().queue(), c().index());
        }}
      />
      <Show when={shell().vizOpen()}>
        <VisualizerOverlay
          scene={shell().vizScene()}
          artUrl={coverUrl()}
          playing={playing()}
          onScene={(scene) => shell().setVizScene(scene)}
          onClose={() => shell().setVizOpen(false)}
        />
      </Show>
      <Show when={shell().lyricsOpen() && c().current()}>
        {(song) => (
          <LyricsOverlay song={song()} positionSecs={c().position()} onClose={() => shell().setLyricsOpen(false)} />
        )}
      </Show>
      <Show when={shell().contextMenu()} keyed>
        {(menu) => (
          <ContextMenu
            menu={menu as MenuRequest}
            onClose={() => shell().setContextMenu(null)}
            onPlaylistsChanged={() => shell().raisePlaylists()}
            onNotice={(text) => shell().showToast(text)}
          />
        )}
      </Show>
      <Show when={shell().toast()}>
        <div class="toast">{shell().toast()}</div>
      </Show>
    </div>
  );
}

export default function AppRoot() {
  const shell = createShell({
    bridge,
    storage,
    platform: { setTitle: appWindow.setTitle, listen, setSaveHandler, signInHint },
    loadEq,
    window,
  });
  const c = shell.controller;
  const menus = createSongMenus({
    playList: c.playList,
    queueNext: c.queueNext,
    queueLast: c.queueLast,
    toggleStar: c.toggleStar,
    showToast: shell.showToast,
    setMenu: shell.setContextMenu,
  });
  onCleanup(installDropGuard());
  onMount(() => void shell.boot());
  // The first paint that counts is the first real screen (login or frame),
  // not the empty one shown while the saved login is read.
  createEffect(() => {
    if (!shell.booting()) reportFirstPaint();
  });
  onCleanup(() => shell.dispose());
  return (
    <div class="frame">
      <ResizeEdges />
      <TitleBar updateReady={shell.updateReady()} onApplyUpdate={() => void shell.applyUpdate()} />
      <Switch>
        <Match when={shell.booting()}>
          <div class="boot" />
        </Match>
        <Match when={!shell.signedIn()}>
          <LoginScreen initial={shell.savedLogin()} onLoggedIn={(login) => shell.signIn(login)} />
        </Match>
        <Match when={shell.signedIn()}>
          <Application shell={shell} menus={menus} />
        </Match>
      </Switch>
    </div>
  );
}
