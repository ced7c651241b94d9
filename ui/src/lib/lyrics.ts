// Which lyrics the overlay shows, which line is being sung, and where the
// scroll area must be for that line to sit in its middle.

import type { LyricLine, StructuredLyrics } from "../api/types";

// The first synced entry with lines, else the first entry with lines.
export function chooseLyrics(list: readonly StructuredLyrics[] | null | undefined): StructuredLyrics | null {
  if (!Array.isArray(list)) return null;
  const withLines = list.filter((entry) => Array.isArray(entry?.line) && entry.line.length > 0);
  return withLines.find((entry) => entry.synced) ?? withLines[0] ?? null;
}

// The last line, walking from the first, whose start (null counts as 0) is
// at most the position; the walk ends at the first later line.
export function activeLine(lyrics: StructuredLyrics | null, positionSecs: number): number {
  if (!lyrics?.synced) return -1;
  const t = positionSecs * 1000;
  let active = -1;
  const lines: LyricLine[] = lyrics.line;
  for (let i = 0; i < lines.length; i++) {
    if ((lines[i].start ?? 0) > t) break;
    active = i;
  }
  return active;
}

export const lineText = (line: LyricLine) => (line.value ? line.value : "♪");

// The scroll offset that centres a line, from the two boxes on screen.
export function centredScrollTop(
  scrollTop: number,
  area: { top: number; height: number },
  line: { top: number; height: number },
): number {
  return Math.max(0, scrollTop + (line.top - area.top) + line.height / 2 - area.height / 2);
}
