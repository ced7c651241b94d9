import type { Song } from "./api/types";

/** A song record with every optional field empty; tests name only what they look at. */
export function testSong(id: string, fields: Partial<Song> = {}): Song {
  return {
    id,
    title: id,
    artist: null,
    album: null,
    albumId: null,
    duration: null,
    track: null,
    coverArt: null,
    bitRate: null,
    suffix: null,
    samplingRate: null,
    bitDepth: null,
    playCount: null,
    created: null,
    ...fields,
  };
}
