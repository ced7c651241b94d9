// The application shell: the boot, the settings, signing in and out,
// routing, the search box, the toast, update checks, the keyboard, the window
// title and the media-control events, around one playback controller.

import { createEffect, createMemo, createSignal, on } from "solid-js";

import type * as bridgeModule from "../api/bridge";
import type { SignInHint } from "../api/platform";
import type { EqState, LoginRecord, Song, View } from "../api/types";
import type * as storageModule from "../lib/storage";
import { type ControllerBridge, createController } from "./controller";
import { createKeyHandler } from "./keyboard";
import { createLogin, type LoginBridge } from "./login";
import { onMediaControl, onMediaSeek } from "./media";
import { browserTimers, createSearch, type Timers } from "./search";
import { createFolderList, createSettings, readStoredSettings } from "./settings";
import { createToast } from "./toast";
import { createUpdates, UPDATE_CHECK_MS, type UpdateBridge } from "./updates";

export { DEFAULT_SETTINGS, THEME_SURFACES } from "./settings";

export const VIZ_SCENE_KEY = "lumisong.vizscene";
export const SAVE_SESSION_MS = 5000;
export const APP_NAME = "Lumisong";

export type ShellBridge = ControllerBridge &
  LoginBridge &
  UpdateBridge &
  Pick<typeof bridgeModule, "eqSet" | "ndGetMusicFolders">;

// What the context menu opens with; its shape belongs to the menu.
export type MenuRequest = { x: number; y: number } & Record<string, unknown>;

export type ShellPlatform = {
  setTitle: (title: string) => Promise<unknown>;
  listen: <T>(event: string, handler: (event: { event: string; payload: T }) => void) => Promise<() => void>;
  // The host asks the page to save before the window closes.
  setSaveHandler?: (save: (() => void) | null) => void;
  signInHint?: () => Promise<SignInHint | null>;
};

export type EventTargetLike = Pick<EventTarget, "addEventListener" | "removeEventListener">;

export type ShellDeps = {
  bridge: ShellBridge;
  storage: typeof storageModule;
  platform: ShellPlatform;
  loadEq: () => EqState;
  timers?: Timers & {
    setInterval: (run: () => void, ms: number) => unknown;
    clearInterval: (timer: unknown) => void;
  };
  window?: EventTargetLike;
  root?: () => HTMLElement | undefined;
  now?: () => number;
  log?: (...parts: unknown[]) => void;
};

const ignore = () => {};

export function windowTitle(song: Song | undefined): string {
  return song ? `${song.title} – ${song.artist ?? ""} · ${APP_NAME}` : APP_NAME;
}

export function createShell(deps: ShellDeps) {
  const timers = deps.timers ?? {
    ...browserTimers,
    setInterval: (run: () => void, ms: number) => setInterval(run, ms),
    clearInterval: (timer: unknown) => clearInterval(timer as ReturnType<typeof setInterval>),
  };
  const { bridge, storage } = deps;
  const cleanups: (() => void)[] = [];

  const [booting, setBooting] = createSignal(true);
  const [view, setView] = createSignal<View>({ kind: "home" });
  const [playlistsRefresh, setPlaylistsRefresh] = createSignal(0);
  const [favoritesRefresh, setFavoritesRefresh] = createSignal(0);
  const [queueOpen, setQueueOpen] = createSignal(false);
  const [vizOpen, setVizOpen] = createSignal(false);
  const [vizScene, setVizSceneSignal] = createSignal(storage.get(VIZ_SCENE_KEY) || "bars");
  const [lyricsOpen, setLyricsOpen] = createSignal(false);
  const [contextMenu, setContextMenu] = createSignal<MenuRequest | null>(null);

  const raisePlaylists = () => setPlaylistsRefresh((n) => n + 1);
  const raiseFavorites = () => setFavoritesRefresh((n) => n + 1);

  const login = createLogin({
    bridge,
    storage,
    onSignedIn: raisePlaylists,
    signInHint: deps.platform.signInHint,
    onSavedQueueRemoved: () => controller.savedQueueRemoved(),
  });
  const search = createSearch(timers);
  const toast = createToast(timers);

  const settingsSlice = createSettings({
    storage,
    root: deps.root ?? (() => (typeof document === "undefined" ? undefined : document.documentElement)),
    // A new fade flag reaches the engine at once.
    onCrossfadeChange: () => {
      if (controller.index() >= 0) controller.sendUpcoming(controller.index());
    },
  });
  const controller = createController({
    bridge,
    storage,
    settings: settingsSlice.settings,
    signedIn: login.signedIn,
    owner: login.owner,
    setQueueOpen,
    raiseFavorites,
    notify: toast.showToast,
    now: deps.now,
    setInterval: timers.setInterval,
    clearInterval: timers.clearInterval,
    log: deps.log,
  });
  const updates = createUpdates({ bridge, track: () => settingsSlice.settings().updateTrack, log: deps.log });
  // The folders to choose from are fetched each time the settings page opens.
  const folderList = createFolderList(bridge);
  createEffect(
    on(
      () => view().kind === "settings",
      (open) => {
        if (open) folderList.load();
      },
    ),
  );

  function navigate(next: View): void {
    search.setSearch("");
    setView(next);
  }
  const openSettings = () => setView({ kind: "settings" });
  const openAlbum = (id: string) => setView({ kind: "album", id, from: view() });
  const openArtist = (id: string) => setView({ kind: "artist", id });
  const openGenre = (name: string) => setView({ kind: "genre", name });

  function setVizScene(scene: string): void {
    setVizSceneSignal(scene);
    storage.set(VIZ_SCENE_KEY, scene);
  }

  function closeOverlays(): void {
    setVizOpen(false);
    setLyricsOpen(false);
    setContextMenu(null);
  }

  let searchInput: HTMLElement | undefined;
  const focusSearch = () => searchInput?.focus();
  const setSearchInput = (element: HTMLElement | undefined) => (searchInput = element);

  function signIn(record: LoginRecord): void {
    login.signIn(record);
    controller.afterSignIn();
  }

  function logout(): void {
    login.logout();
    setView({ kind: "home" });
  }

  const title = createMemo(() => windowTitle(controller.current()));
  createEffect(
    on(title, (text) => {
      deps.platform.setTitle(text).catch(ignore);
    }),
  );

  controller.startPolling();
  cleanups.push(controller.stopPolling);

  function listenOn(target: EventTargetLike | undefined, type: string, handler: (event: Event) => void): void {
    if (!target) return;
    target.addEventListener(type, handler);
    cleanups.push(() => target.removeEventListener(type, handler));
  }

  let disposed = false;

  async function boot(): Promise<void> {
    settingsSlice.applySettings(readStoredSettings(storage));
    listenOn(deps.window, "contextmenu", (event) => event.preventDefault());
    bridge.playerSetVolume(controller.volume()).catch(ignore);
    const eq = deps.loadEq();
    bridge.eqSet(eq.gains, eq.enabled).catch(ignore);
    const onKey = createKeyHandler({ controller, closeOverlays, focusSearch });
    listenOn(deps.window, "keydown", (event) => onKey(event as KeyboardEvent));

    await login.signInSaved();
    if (disposed) return;
    setBooting(false);
    void controller.restoreSession();

    const saveTimer = timers.setInterval(() => controller.saveSession(), SAVE_SESSION_MS);
    cleanups.push(() => timers.clearInterval(saveTimer));
    const saveWhole = () => controller.saveSession(true);
    listenOn(deps.window, "pagehide", saveWhole);
    listenOn(deps.window, "beforeunload", saveWhole);
    if (deps.platform.setSaveHandler) {
      deps.platform.setSaveHandler(saveWhole);
      cleanups.push(() => deps.platform.setSaveHandler?.(null));
    }

    void updates.checkForUpdate();
    const updateTimer = timers.setInterval(() => void updates.checkForUpdate(), UPDATE_CHECK_MS);
    cleanups.push(() => timers.clearInterval(updateTimer));

    for (const [event, handler] of [
      ["media-control", (payload: unknown) => onMediaControl(controller, payload)],
      ["media-seek", (payload: unknown) => onMediaSeek(controller, payload)],
    ] as const) {
      deps.platform
        .listen<unknown>(event, (message) => handler(message.payload))
        .then((unlisten) => (disposed ? unlisten() : cleanups.push(unlisten)), ignore);
    }
  }

  function dispose(): void {
    disposed = true;
    for (const cleanup of cleanups.splice(0)) cleanup();
  }

  return {
    controller,
    booting,
    signedIn: login.signedIn,
    savedLogin: login.savedLogin,
    view,
    setView,
    navigate,
    openSettings,
    openAlbum,
    openArtist,
    openGenre,
    settings: settingsSlice.settings,
    applySettings: settingsSlice.applySettings,
    searchText: search.searchText,
    searchQuery: search.searchQuery,
    setSearch: search.setSearch,
    setSearchInput,
    playlistsRefresh,
    raisePlaylists,
    favoritesRefresh,
    raiseFavorites,
    queueOpen,
    setQueueOpen,
    vizOpen,
    setVizOpen,
    vizScene,
    setVizScene,
    lyricsOpen,
    setLyricsOpen,
    contextMenu,
    setContextMenu,
    closeOverlays,
    updateReady: updates.updateReady,
    setUpdateReady: updates.setUpdateReady,
    checkForUpdate: updates.checkForUpdate,
    checkNow: updates.checkNow,
    updateCheck: updates.checkStatus,
    musicFolderList: folderList.folders,
    applyUpdate: updates.applyUpdate,
    toast: toast.toast,
    showToast: toast.showToast,
    signIn,
    logout,
    boot,
    dispose,
  };
}

export type Shell = ReturnType<typeof createShell>;
