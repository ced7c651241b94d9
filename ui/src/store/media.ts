// The operating system's media controls reach the controller through two
// back-end events; their payloads are checked before use.

import type { Controller } from "./controller";

type Target = Pick<
  Controller,
  "current" | "paused" | "togglePause" | "pause" | "next" | "previous" | "seek" | "controlSignedOut"
>;

// Without a current song, pause, stop, toggle and play still reach the
// engine while the page waits for its first sign-in.
export function onMediaControl(controller: Target, payload: unknown): void {
  const song = controller.current();
  switch (payload) {
    case "toggle":
      if (song) void controller.togglePause();
      else void controller.controlSignedOut("toggle");
      return;
    case "play":
      if (!song) void controller.controlSignedOut("play");
      else if (controller.paused()) void controller.togglePause();
      return;
    case "pause":
    case "stop":
      if (!song) void controller.controlSignedOut("pause");
      else controller.pause();
      return;
    case "next":
      controller.next();
      return;
    case "previous":
      controller.previous();
      return;
  }
}

// A position that is no finite number is ignored; a negative one is the start.
export function onMediaSeek(controller: Target, payload: unknown): void {
  if (typeof payload !== "number" || !Number.isFinite(payload) || !controller.current()) return;
  void controller.seek(Math.max(0, payload));
}
