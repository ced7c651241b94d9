// Reading the engine's journal and its word on what it holds: plain
// functions of a status, for the slices that follow the engine. Each event
// carries a sequence number that only grows; the page applies each one once
// and in order from the last one it applied. Where the journal cannot tell
// (events older than the oldest kept), the status itself still says which
// song the engine holds and which song failed last.

import type { PlayerEvent, PlayerStatus } from "../api/types";

const EVENT_TYPES = new Set(["play", "advance", "end", "failed", "outputFailed", "outputBack"]);

function isEvent(value: unknown): value is PlayerEvent {
  const event = value as { seq?: unknown; type?: unknown } | null;
  return (
    typeof event === "object" &&
    event !== null &&
    typeof event.seq === "number" &&
    Number.isFinite(event.seq) &&
    typeof event.type === "string" &&
    EVENT_TYPES.has(event.type)
  );
}

// The events a status keeps, oldest first.
function keptEvents(events: unknown): PlayerEvent[] {
  return (Array.isArray(events) ? events : []).filter(isEvent).sort((a, b) => a.seq - b.seq);
}

// The events of a status not yet applied after `last` (null before the first
// status, whose newest event becomes the base: nothing from before is acted
// on). `gap`: the journal no longer holds the event after `last` (or the
// engine started counting again), so the page takes the engine's word instead.
export function unseenEvents(
  last: number | null,
  events: unknown,
): { fresh: PlayerEvent[]; gap: boolean; last: number } {
  const kept = keptEvents(events);
  const newest = kept.length > 0 ? kept[kept.length - 1].seq : null;
  if (last === null) return { fresh: [], gap: false, last: newest ?? 0 };
  if (newest === null) return { fresh: [], gap: false, last };
  if (newest < last) return { fresh: [], gap: true, last: newest };
  const fresh = kept.filter((event) => event.seq > last);
  if (fresh.length > 0 && kept[0].seq > last + 1) return { fresh: [], gap: true, last: newest };
  return { fresh, gap: false, last: newest };
}

// The song the engine holds ("" for none); undefined when it does not say.
export function engineSong(status: PlayerStatus | null | undefined): string | undefined {
  return typeof status?.songId === "string" ? status.songId : undefined;
}

// The engine plays (or holds paused) this song, as far as the status tells.
export function holdsSong(status: PlayerStatus, id: string): boolean {
  const held = engineSong(status);
  return held === undefined ? Boolean(status.active) : held === id;
}

// The event tells of this song: it sounded, moved on from it, ended or failed.
export function tellsOf(event: PlayerEvent, id: string): boolean {
  switch (event.type) {
    case "play":
    case "end":
    case "failed":
      return event.id === id;
    case "advance":
      return event.from === id;
    default:
      return false;
  }
}

// The event tells that this song's sound started (or had started: the
// engine moved on from it, or it played to its end).
export function soundedIn(event: PlayerEvent, id: string): boolean {
  return tellsOf(event, id) && event.type !== "failed";
}

// The failure a status names that the one before it did not, as the
// journal would have told it; null when none is new. Read where the journal
// lost the events in between.
export function newFailure(before: PlayerStatus | null, status: PlayerStatus): PlayerEvent | null {
  const count = status.playFailures ?? 0;
  const id = status.playFailedId ?? "";
  if (before === null || count <= (before.playFailures ?? 0) || !id) return null;
  const kind = status.playFailureKind ?? "decode";
  return { seq: 0, type: "failed", id, kind, reason: status.playError ?? "", detail: "" };
}

// The song the engine's newest kept event names, and whether that event is
// its end: what it held last once it holds nothing. Null when no kept
// event names a song.
export function lastNamed(status: PlayerStatus): { id: string; ended: boolean } | null {
  const kept = keptEvents(status.events);
  for (let k = kept.length - 1; k >= 0; k--) {
    const event = kept[k];
    switch (event.type) {
      case "play":
      case "failed":
        return { id: event.id, ended: false };
      case "end":
        return { id: event.id, ended: true };
      case "advance":
        return { id: event.to, ended: false };
      default:
        continue;
    }
  }
  return null;
}
