// The player bar's third line: format, bit rate, sampling rate and plays.

import type { Song } from "../api/types";

export function qualityLine(song: Partial<Pick<Song, "suffix" | "bitRate" | "samplingRate" | "playCount">>): string {
  const parts: string[] = [];
  if (song.suffix) parts.push(song.suffix.toUpperCase());
  if (song.bitRate) parts.push(`${song.bitRate} kbps`);
  if (song.samplingRate) parts.push(`${(song.samplingRate / 1000).toFixed(1)} kHz`);
  parts.push(`${song.playCount ?? 0} plays`);
  return parts.join(" · ");
}
