// The window's own title bar: the mark and name, the update prompt, the drag
// area and the three window buttons (none on macOS, whose own buttons sit on
// the left). The header, its left block and the spacer are the window's drag
// regions (installDragRegions): a press directly on one of them, not on a
// child, moves the window, and a double-click toggles maximise.

import { Show } from "solid-js";

import { appWindow } from "../api/platform";
import { LogoMark, ProductName } from "./Logo";

export function isMac(): boolean {
  return typeof navigator !== "undefined" && navigator.userAgent.includes("Mac");
}

export default function TitleBar(props: { updateReady?: string | null; onApplyUpdate: () => void }) {
  const mac = isMac();
  return (
    <header class="titlebar" classList={{ "titlebar-mac": mac }} data-drag-region>
      <div class="titlebar-left" data-drag-region>
        <LogoMark />
        <span class="logo-text">
          <ProductName />
        </span>
        <Show when={props.updateReady}>
          {(version) => (
            <button
              type="button"
              class="btn-ghost update-ready"
              title={`Update v${version()} ready — click to restart and install`}
              onClick={() => props.onApplyUpdate()}
            >
              <svg
                width="16"
                height="16"
                viewBox="0 0 24 24"
                fill="none"
                stroke="currentColor"
                stroke-width="2.2"
                stroke-linecap="round"
                stroke-linejoin="round"
                aria-hidden="true"
              >
                <circle cx="12" cy="12" r="10" />
                <path d="M12 7v7m0 0l-3.5-3.5M12 14l3.5-3.5" />
              </svg>
            </button>
          )}
        </Show>
      </div>
      <div class="titlebar-drag" data-drag-region />
      <Show when={!mac}>
        <div class="titlebar-controls">
          <button type="button" class="win-btn" title="Minimize" onClick={() => appWindow.minimize().catch(() => {})}>
            <svg
              width="10"
              height="10"
              viewBox="0 0 10 10"
              fill="none"
              stroke="currentColor"
              stroke-width="1.2"
              aria-hidden="true"
            >
              <line x1="0" y1="5" x2="10" y2="5" />
            </svg>
          </button>
          <button
            type="button"
            class="win-btn"
            title="Maximize"
            onClick={() => appWindow.toggleMaximize().catch(() => {})}
          >
            <svg
              width="10"
              height="10"
              viewBox="0 0 10 10"
              fill="none"
              stroke="currentColor"
              stroke-width="1.2"
              aria-hidden="true"
            >
              <rect x="0.6" y="0.6" width="8.8" height="8.8" />
            </svg>
          </button>
          <button
            type="button"
            class="win-btn win-close"
            title="Close"
            onClick={() => appWindow.close().catch(() => {})}
          >
            <svg
              width="10"
              height="10"
              viewBox="0 0 10 10"
              fill="none"
              stroke="currentColor"
              stroke-width="1.2"
              aria-hidden="true"
            >
              <path d="M0 0l10 10M10 0L0 10" />
            </svg>
          </button>
        </div>
      </Show>
    </header>
  );
}
