// Starting a song in the engine: a Play of a queue index, a Play from a
// place (a try after a failure, or Play where the engine holds nothing) and
// the restore's paused load all go through here. Only the newest start may
// take effect. The song the listener chose is shown at once, loading, until
// its sound starts (its play event): only then is it published as playing
// and the server told it plays. While a start is sent the events of what
// still plays are held: a start that fails puts back what was shown before
// it and applies them, one that is taken drops them. Once taken, the page
// waits for the engine to name the started song before it takes the
// engine's word again, for a few statuses at most. A press of Play or Pause
// and a seek made while a start is sent are held until every step of the
// start has answered, and then sent: a seek sent before the Play would move
// the song that still plays.

import { type Accessor, batch, createSignal } from "solid-js";

import type * as bridgeModule from "../api/bridge";
import type { PlayerEvent, PlayerStatus, Song } from "../api/types";
import { engineSong, soundedIn, tellsOf } from "./journal";
import type { Owner } from "./session";

export type StartsBridge = Pick<typeof bridgeModule, "playerPlay" | "playerResume" | "playerPause">;

// What the bar shows, and the queue's owner.
type Shown = { queue: Song[]; index: number; position: number; owner: Owner | null };

// What the engine still plays while a chosen song starts (saved meanwhile),
// and how to show it again if the start fails.
export type ListBefore = Shown & { putBack: () => void };

type Start = {
  token: number;
  song: Song;
  // Where the song stands now: queue moves during the wait shift it.
  index: number;
  // Sent: a step is unanswered; taken: the engine has not yet named the
  // song; named: it holds it, and its sound has not yet started.
  phase: "sent" | "taken" | "named";
  // Events of what still played, while the start was sent.
  held: PlayerEvent[];
  // The start plays by itself; the restore's load stays paused.
  plays: boolean;
  // The listener chose it (not a try the page makes by itself).
  chosen: boolean;
  // The newest event the page had seen when the start was sent (null: none yet).
  since: number | null;
  // A new play: the server hears of it once it sounds.
  notice: boolean;
  // A seek held while a step is unanswered, in seconds.
  seek: number | null;
  // Statuses read since it was taken that name another song.
  unnamed: number;
  // The output failed since it was sent: a Play whose device did not open
  // leaves the engine holding nothing, and no event of the song follows.
  unheard: boolean;
};

// A start taken by the engine and not named by it within this many
// statuses is over: the engine's word is followed.
export const NAMED_WITHIN_STATUSES = 4;

export function createStarts(deps: {
  bridge: StartsBridge;
  queue: Accessor<Song[]>;
  index: Accessor<number>;
  position: Accessor<number>;
  // What the bar shows apart from a held press.
  paused: Accessor<boolean>;
  // The queue's owner.
  owner: () => Owner | null;
  // The listener chose the song at i: the bar shows it at `at` seconds,
  // loading, until its sound starts.
  chose: (i: number, at: number) => void;
  // A Play of an index was taken: the song at i plays from `at` seconds (or
  // is paused, when a Pause was held and sent), once its sound starts.
  began: (i: number, song: Song, paused: boolean, at: number) => void;
  // The started song's sound started; `notice`: a new play, which the server hears of.
  sounded: (song: Song, notice: boolean) => void;
  // Sends a seek held during a start.
  sendSeek: (seconds: number) => Promise<unknown>;
  // A Play from a place (or the restore's load) was taken; `paused` null
  // leaves the bar as it is (a try the page made by itself is shown paused
  // until its sound starts).
  resumed: (song: Song, at: number, paused: boolean | null) => void;
  // A start failed: the bar shows again the song at i, at `at` seconds, and
  // the list it showed before with its owner when `list` is given.
  showAgain: (i: number, at: number, list: Shown | null) => void;
  // The events held during a start that failed, for what still plays.
  applyHeld: (events: PlayerEvent[]) => void;
  // A Pause held during a start that failed is meant for what still plays.
  pauseStill: () => void;
  // The sequence number of the newest event the page has seen, or null.
  seen: () => number | null;
}) {
  const { bridge } = deps;
  const [loading, setLoading] = createSignal(false);
  // A press held while a start loads: "pause" shows Play, "play" shows Pause.
  const [press, setPress] = createSignal<"pause" | "play" | null>(null);
  let token = 0;
  let start: Start | null = null;
  let before: ListBefore | null = null;

  const newest = (mine: Start) => mine.token === token;
  // Where the start's song stands in the queue now.
  const where = (mine: Start) =>
    deps.queue()[mine.index] === mine.song ? mine.index : deps.queue().indexOf(mine.song);

  // What the bar shows now, to be shown again if the start that follows
  // fails; `list`: a new list is about to be shown, and the old one comes
  // back with its owner.
  function shown(list = false): ListBefore {
    const was = { queue: deps.queue(), index: deps.index(), position: deps.position(), owner: deps.owner() };
    const song = was.queue[was.index];
    const putBack = () => {
      const now = deps.queue();
      const i = list || now[was.index] === song ? was.index : song ? now.indexOf(song) : -1;
      deps.showAgain(i, was.position, list ? was : null);
    };
    return { ...was, putBack };
  }

  // `listBefore`: what the engine plays while this start (or a newer one
  // while this one loads) is on its way; shown again if it fails.
  function open(
    song: Song,
    index: number,
    plays: boolean,
    how: { listBefore?: ListBefore; chosen?: boolean; notice?: boolean } = {},
  ): Start {
    // What a start it replaces held still belongs to what plays.
    const held = start?.phase === "sent" ? start.held : [];
    if (how.listBefore) before ??= how.listBefore;
    const { chosen = true, notice = false } = how;
    const since = deps.seen();
    start = {
      token: ++token,
      song,
      index,
      phase: "sent",
      held,
      plays,
      chosen,
      since,
      notice,
      seek: null,
      unnamed: 0,
      unheard: false,
    };
    batch(() => {
      setPress(null);
      setLoading(true);
    });
    return start;
  }

  // The start is over: its sound started, or the engine told otherwise.
  function close(sounded: boolean): void {
    const over = start;
    start = null;
    setLoading(false);
    if (sounded && over) deps.sounded(over.song, over.notice);
  }

  // Every step answered: the page takes the song, and the events the engine
  // told of it before the answer are applied; the rest belong to what played.
  function take(mine: Start, show: () => void): void {
    const held = mine.held;
    mine.held = [];
    mine.phase = "taken";
    before = null;
    batch(() => {
      setPress(null);
      show();
    });
    deps.applyHeld(held);
  }

  function fail(mine: Start): void {
    if (!newest(mine)) return;
    start = null;
    const held = press();
    batch(() => {
      setPress(null);
      setLoading(false);
    });
    const list = before;
    before = null;
    list?.putBack();
    deps.applyHeld(mine.held);
    if (held === "pause" && !deps.paused()) deps.pauseStill();
  }

  // A seek held until every step answered is sent now, and one made while
  // it is on its way after it; true while the start is the newest.
  async function sendHeldSeek(mine: Start): Promise<boolean> {
    for (let sent: number | null = null; mine.seek !== null && mine.seek !== sent; ) {
      sent = mine.seek;
      await deps.sendSeek(sent).catch(() => {});
      if (!newest(mine)) return false;
    }
    return true;
  }

  // The song started plays from its first moment: a Pause held until now is sent.
  async function sendHeldPause(mine: Start): Promise<boolean> {
    if (press() !== "pause") return false;
    try {
      await bridge.playerPause();
      return newest(mine);
    } catch {
      return false;
    }
  }

  // `listBefore`: what the bar showed, which comes back if this start (or a
  // newer one while this one loads) fails.
  async function play(i: number, fade = false, listBefore = shown()): Promise<void> {
    const song = deps.queue()[i];
    if (!song) return;
    const mine = open(song, i, true, { listBefore, notice: true });
    deps.chose(i, 0);
    try {
      await bridge.playerPlay(song.id, fade);
    } catch {
      return fail(mine);
    }
    if (!newest(mine)) return;
    const paused = await sendHeldPause(mine);
    if (!newest(mine) || !(await sendHeldSeek(mine))) return;
    take(mine, () => deps.began(where(mine), song, paused, mine.seek ?? 0));
  }

  // The song at i, from `at` seconds: loaded there paused, then resumed
  // unless a Pause is held by then. `byItself`: a try the page makes, shown
  // paused; else the listener's Play, which shows again what the bar showed
  // if it fails.
  async function playFrom(i: number, at: number, byItself = false): Promise<void> {
    const listBefore = byItself ? undefined : shown();
    const song = deps.queue()[i];
    if (!song) return;
    const mine = open(song, i, true, { listBefore, chosen: !byItself });
    if (!byItself) deps.chose(i, at);
    let resumed = false;
    try {
      await bridge.playerPlay(song.id, false, at);
      if (!newest(mine)) return;
      if (press() !== "pause") {
        await bridge.playerResume();
        resumed = true;
      }
    } catch {
      return fail(mine);
    }
    if (!newest(mine)) return;
    // A Pause pressed while the resume step was on its way is sent after it.
    const paused = resumed ? await sendHeldPause(mine) : true;
    if (!newest(mine) || !(await sendHeldSeek(mine))) return;
    take(mine, () => deps.resumed(song, mine.seek ?? at, paused ? true : byItself ? null : false));
  }

  // The restore's load of the song at i, paused at `at`; Play pressed meanwhile resumes it.
  async function load(i: number, at: number): Promise<void> {
    const song = deps.queue()[i];
    if (!song) return;
    const mine = open(song, i, false);
    try {
      await bridge.playerPlay(song.id, false, at);
    } catch {
      return fail(mine);
    }
    if (!newest(mine)) return;
    let playing = false;
    if (press() === "play") {
      try {
        await bridge.playerResume();
        playing = true;
      } catch {
        playing = false;
      }
      if (!newest(mine)) return;
    }
    if (!(await sendHeldSeek(mine))) return;
    take(mine, () => deps.resumed(song, mine.seek ?? at, !playing));
  }

  // Play or Pause pressed while a start loads goes by what the button shows:
  // Pause is held (the button shows Play), a held press is taken back, and
  // Play on a start from paused changes nothing, as the start plays anyway
  // (the restore's load is resumed instead).
  function pressed(): void {
    if (press() !== null) setPress(null);
    else if (!deps.paused()) setPress("pause");
    else if (start?.plays === false) setPress("play");
  }

  // A Pause from the media controls, which name what they want.
  function pausePressed(): void {
    setPress("pause");
  }

  // A seek while a step of the start is unanswered: kept for it, and sent
  // once every step answered.
  function seekHeld(seconds: number): void {
    if (start?.phase === "sent") start.seek = seconds;
  }

  // Events while a start is on its way: true when the start takes the
  // event, held while it is sent or dropped as what played before the engine
  // took it; false when the page applies it. An event of the started song
  // names it, and ends the start: its sound started, or it failed.
  function takes(event: PlayerEvent): boolean {
    if (event.type === "outputFailed" && start) start.unheard = true;
    if (!start || event.type === "outputFailed" || event.type === "outputBack") return false;
    if (start.phase === "sent") {
      start.held.push(event);
      return true;
    }
    const named = tellsOf(event, start.song.id);
    if (start.phase === "taken" && !named) return true;
    if (named) close(soundedIn(event, start.song.id));
    return false;
  }

  // A status while a start is on its way: true until the engine names the
  // started song (a status from before the Play reached it tells of the old
  // one), for a few statuses at most. Named, the start waits for its sound
  // unless the engine holds another song by then, says nothing of it (an
  // engine without a journal) or its journal told of it where the page could
  // not follow (`gap`: the events after the last one applied are no longer
  // kept): the engine's word decides then.
  function awaits(status: PlayerStatus, gap = false): boolean {
    if (!start) return false;
    const song = start.song.id;
    const held = engineSong(status);
    if (start.phase === "named") {
      if (held !== song) close(false);
      else if (gap || !Array.isArray(status.events)) close(true);
      else closeIfTold(status, start);
      return false;
    }
    if (start.phase === "sent") return true;
    // The Play reached no output: nothing will tell of the song.
    if (held === "" && start.unheard) {
      close(false);
      return false;
    }
    if (held !== undefined && held !== song) {
      if (++start.unnamed < NAMED_WITHIN_STATUSES) return true;
      close(false);
      return false;
    }
    if (held === undefined || gap || !Array.isArray(status.events)) close(true);
    else if (!closeIfTold(status, start)) start.phase = "named";
    return false;
  }

  // The journal already tells of the started song (its sound started, or it
  // failed) before the page read its first status: the start is over.
  function closeIfTold(status: PlayerStatus, mine: Start): boolean {
    const id = mine.song.id;
    const told = (status.events ?? []).filter(
      (event) => (mine.since === null || event.seq > mine.since) && tellsOf(event, id),
    );
    if (told.length === 0) return false;
    close(told.some((event) => soundedIn(event, id)));
    return true;
  }

  // The queue moved under a start in flight: its song keeps its own row.
  function moved(where: (i: number) => number): void {
    if (start?.phase === "sent") start.index = where(start.index);
  }

  function reset(): void {
    token++;
    start = null;
    before = null;
    batch(() => {
      setPress(null);
      setLoading(false);
    });
  }

  // The start on its way is to play once its sound starts: the play button is busy.
  function busy(): boolean {
    if (!loading() || !start?.chosen) return false;
    if (start.phase !== "sent") return !deps.paused();
    return start.plays ? press() !== "pause" : press() === "play";
  }

  return {
    loading,
    busy,
    // The paused state a held press shows, or null.
    heldPaused: () => (press() === null ? null : press() === "pause"),
    shown,
    play,
    playFrom,
    load,
    pressed,
    pausePressed,
    seekHeld,
    takes,
    awaits,
    moved,
    reset,
    // A start is sent, or taken and not yet named by the engine.
    inFlight: () => start !== null && start.phase !== "named",
    // A step of the start is unanswered: presses are held for it.
    sending: () => start?.phase === "sent",
    // The index Next and Previous count from: the start in flight's song.
    from: () => (start?.phase === "sent" ? start.index : deps.index()),
    // The list the engine still plays while a new list starts, for the save.
    listBefore: () => before,
    // A mark of the newest start; a later start is newer than it.
    mark: () => token,
    newerThan: (mark: number) => token !== mark,
  };
}

export type Starts = ReturnType<typeof createStarts>;
