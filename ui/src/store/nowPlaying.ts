// The now-playing publication: one record for the operating system's media
// controls and for Discord presence, sent when a play begins, on pause or
// resume and on a seek. Only the newest publication goes out.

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

  // `canMove` false offers only pause and play on the media controls.
  async function publish(
    song: Song | undefined | null,
    positionSecs: number,
    paused: boolean,
    canMove = true,
  ): Promise<void> {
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

  return { publish };
}
