// The page's keyboard shortcuts, one handler on the window's key-down events.

import type { Controller } from "./controller";

export type KeyboardDeps = {
  controller: Pick<Controller, "current" | "position" | "togglePause" | "seek" | "controlSignedOut">;
  closeOverlays: () => void;
  focusSearch: () => void;
};

const SEEK_STEP_SECS = 5;
const END_MARGIN_SECS = 0.5;

function inField(target: EventTarget | null): boolean {
  const element = target as { tagName?: unknown } | null;
  return element?.tagName === "INPUT" || element?.tagName === "TEXTAREA";
}

export function createKeyHandler(deps: KeyboardDeps) {
  const { controller } = deps;
  return (event: KeyboardEvent): void => {
    const typing = inField(event.target);
    if (event.key === "Escape") {
      deps.closeOverlays();
      if (typing) (event.target as HTMLElement).blur?.();
      return;
    }
    if (typing) return;
    const song = controller.current();
    if (event.code === "Space") {
      event.preventDefault();
      // Without a song the engine may still play on from the page before
      // while the login screen shows.
      if (song) void controller.togglePause();
      else void controller.controlSignedOut("toggle");
      return;
    }
    if (event.key === "ArrowRight" && song) {
      event.preventDefault();
      let target = controller.position() + SEEK_STEP_SECS;
      const duration = song.duration ?? 0;
      if (duration > 0) target = Math.min(target, duration - END_MARGIN_SECS);
      void controller.seek(target);
      return;
    }
    if (event.key === "ArrowLeft" && song) {
      event.preventDefault();
      void controller.seek(Math.max(0, controller.position() - SEEK_STEP_SECS));
      return;
    }
    if ((event.key === "f" || event.key === "F") && (event.ctrlKey || event.metaKey)) {
      event.preventDefault();
      deps.focusSearch();
    }
  };
}
