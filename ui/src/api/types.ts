// Records exchanged with the back-end and the page's own shared records.

export type Song = {
  id: string;
  title: string;
  artist: string | null;
  album: string | null;
  albumId: string | null;
  duration: number | null;
  track: number | null;
  coverArt: string | null;
  bitRate: number | null;
  suffix: string | null;
  samplingRate: number | null;
  bitDepth: number | null;
  playCount: number | null;
  created: string | null;
  // The page removes the member when it unstars a song.
  starred?: string | null;
  userRating?: number | null;
};

export type Album = {
  id: string;
  name: string;
  artist: string | null;
  coverArt: string | null;
  songCount: number | null;
  duration: number | null;
  year: number | null;
};

export type Artist = {
  id: string;
  name: string;
  coverArt: string | null;
  albumCount: number | null;
  artistImageUrl: string | null;
};

export type Genre = { value: string; songCount: number | null; albumCount: number | null };

export type MusicFolder = { id: number; name: string | null };

export type Playlist = {
  id: string;
  name: string;
  songCount: number | null;
  duration: number | null;
  coverArt: string | null;
  owner: string | null;
};

export type AlbumDetail = Album & { song: Song[] };
export type ArtistDetail = Artist & { album: Album[] };
export type PlaylistDetail = Playlist & { entry: Song[] };
export type SearchResult = { artist: Artist[]; album: Album[]; song: Song[] };

// A share link is answered as its URL text.
export type Share = string;

export type PlayerStatus = {
  positionSecs: number;
  paused: boolean;
  ended: number;
  active: boolean;
  advanced: number;
  plays: number;
  // Times playback could not reach an output device, and the latest reason;
  // an older engine sends neither.
  outputFailures?: number;
  outputError?: string;
  // Songs that could not be played, the latest reason and that song's id;
  // an older engine sends none of them.
  playFailures?: number;
  playError?: string;
  playFailedId?: string;
  // The kind of the latest of them; an older engine sends none.
  playFailureKind?: PlayFailureKind;
  // The song whose sound is at the head of the output, or that a Play is
  // loading; empty without. An older engine sends none.
  songId?: string;
  // The engine's newest events, oldest first; an older engine sends none.
  events?: PlayerEvent[];
};

// Why a song could not be played: "decode" when the song itself could not be
// read and "refused" when the server said it cannot be had (move on); "auth"
// when the server would not let us in (stand at the song); "fetch" when its
// bytes could not be had (keep the place, try again).
export type PlayFailureKind = "decode" | "refused" | "auth" | "fetch";

// One thing the engine did. `seq` never repeats and only grows, so the page
// applies each event once and in order, however many polls it takes.
export type PlayerEvent =
  | { seq: number; type: "play"; id: string }
  | { seq: number; type: "advance"; from: string; to: string }
  | { seq: number; type: "end"; id: string }
  // `reason` in plain words; `detail` the client's or the decoder's own text.
  | { seq: number; type: "failed"; id: string; kind: PlayFailureKind; reason: string; detail: string }
  | { seq: number; type: "outputFailed"; reason: string }
  | { seq: number; type: "outputBack" };

export type LyricLine = { start?: number | null; value: string };
export type StructuredLyrics = { synced: boolean; line: LyricLine[] };

export type UpdateInfo = { version: string; notes: string };

export type MediaRecord = {
  title: string;
  artist: string;
  album: string;
  artUrl: string | null;
  durationSecs: number;
  positionSecs: number;
  playing: boolean;
  // False while only pause and play work: Next, Previous and a seek are not offered.
  canMove?: boolean;
};
export type PresenceRecord = Omit<MediaRecord, "playing"> & { paused: boolean };

export type Theme = "dark" | "ultradark" | "premium";
export type UpdateTrack = "stable" | "beta" | "dev";
export type Playhead = "slim" | "line" | "dot" | "pacman" | "none";

export type Settings = {
  accent: string;
  // A stored id that is none of the three is kept as it is.
  theme: Theme | string;
  crossfade: boolean;
  barViz: boolean;
  radio: boolean;
  discordPresence: boolean;
  updateTrack: UpdateTrack;
  playhead: Playhead;
  musicFolders: number[];
  // Members of a stored record beyond these are kept.
  [other: string]: unknown;
};

export type View =
  | { kind: "home" }
  | { kind: "genre"; name: string }
  | { kind: "tracks" }
  | { kind: "albums" }
  | { kind: "album"; id: string; from: View }
  | { kind: "artists" }
  | { kind: "artist"; id: string }
  | { kind: "favorites" }
  | { kind: "settings" }
  | { kind: "playlist"; id: string };

// `server` as typed, or, in a saved login, without the user information
// ("user:secret") it was typed with, which `userInfo` then holds.
export type LoginRecord = { server: string; username: string; password: string; userInfo?: string };

export type RepeatMode = "off" | "all" | "one";

export type EqState = { enabled: boolean; gains: number[] };
