// The now-playing publication: one record for the operating system's media
// controls and for Discord presence, sent when a play begins, once its sound
// starts, on pause or resume and on a seek. Only the newest publication goes
// out, and what one status of the engine changes goes out once.

import type * as bridgeModule from "../api/bridge";
import type { Song } from "../api/types";

export const COVER_PUBLISH_SIZE = 512;

export type NowPlayingBridge = Pick<
  typeof bridgeModule,
  "ndCoverUrl" | "mediaUpdate" | "mediaClear" | "presenceUpdate" | "presenceClear"
>;

const ignore = () => {};

// What both receivers show; media controls add `playing`, presence `paused`.
export function nowPlayingRecord(song: Song, artUrl: string | null, positionSecs: number) {
  return {
    title: song.title,
    artist: song.artist ?? "",
    album: song.album ?? "",
    artUrl,
    durationSecs: song.duration ?? 0,
    positionSecs,
  };
}

export function createNowPlaying(deps: { bridge: NowPlayingBridge; presence: () => boolean }) {
  const { bridge } = deps;
  // An older publication still waiting for its cover address is dropped.
  let publication = 0;

  // Publications asked for while a status is read wait for its end; the last one goes out.
  let reading = 0;
  let waiting: Parameters<typeof send> | null = null;

  // `canMove` false offers only pause and play on the media controls.
  function publish(
    song: Song | undefined | null,
    positionSecs: number,
    paused: boolean,
    canMove = true,
  ): Promise<void> {
    if (reading === 0) return send(song, positionSecs, paused, canMove);
    waiting = [song, positionSecs, paused, canMove];
    return Promise.resolve();
  }

  // Runs `read`, one status's reading: what it asks to publish goes out once, after it.
  function once(read: () => void): void {
    reading++;
    try {
      read();
    } finally {
      reading--;
      const last = reading === 0 ? waiting : null;
      if (last) {
        waiting = null;
        void send(...last);
      }
    }
  }

  async function send(song: Song | undefined | null, positionSecs: number, paused: boolean, canMove: boolean) {
    const mine = ++publication;
    if (!song) {
      bridge.mediaClear().catch(ignore);
      if (deps.presence()) bridge.presenceClear().catch(ignore);
      return;
    }
    let artUrl: string | null = null;
    if (song.coverArt) {
      try {
        artUrl = await bridge.ndCoverUrl(song.coverArt, COVER_PUBLISH_SIZE);
      } catch {
        artUrl = null;
      }
      if (mine !== publication) return;
    }
    const record = nowPlayingRecord(song, artUrl, positionSecs);
    bridge.mediaUpdate({ ...record, playing: !paused, ...(canMove ? {} : { canMove }) }).catch(ignore);
    if (deps.presence()) bridge.presenceUpdate({ ...record, paused }).catch(ignore);
  }

  return { publish, once };
}
