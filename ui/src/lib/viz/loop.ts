// The frame loops behind the waveform and every scene, run together by one
// hub: in an animation frame the hub makes one engine read carrying what
// every drawing loop needs (the samples at each width, the levels of each
// band count), and when it answers draws them all, with the accent read
// once for that frame. At most one read is in flight; a failed read is drawn
// as silence and the loops go on.
//
// A loop is inactive while nothing plays or the window is hidden: it makes
// the hub read nothing, draws one idle frame as silence, and again whenever
// `redraw` is asked for (new position, new size). A covered loop (its canvas
// under a full-screen overlay) neither reads nor draws until uncovered.
// After `dispose` nothing is drawn for it, late answers included. A loop
// whose `need` or draw throws is reported once until it draws again without
// failing; the other loops, and the hub, go on.
//
// Where the view paints without a GPU (`sparse`), the loops draw at most
// every other animation frame: after a drawn frame the hub asks for the next
// one only when a timer says a whole frame has passed since the frame that
// read (an animation frame asked for and left unused still costs the view
// a rendering update). With a GPU they draw in every frame.

import { hueOf, readAccent } from "./colour";

export type FrameScheduler = {
  request(callback: (now: number) => void): number;
  cancel(handle: number): void;
};

export const animationFrames: FrameScheduler = {
  request: (callback) => requestAnimationFrame(callback),
  cancel: (handle) => cancelAnimationFrame(handle),
};

// What the loops of one frame read: samples picked for each picture width
// (in columns), levels for each band count. Each value at most once.
export type VizNeeds = { columns: number[]; bands: number[] };

export type VizAnswer = {
  samples(columns: number): ArrayLike<number> | null;
  spectrum(bands: number): ArrayLike<number> | null;
};

// Reads `needs` before it returns: the hub reuses the lists.
export type VizRead = (needs: VizNeeds) => Promise<VizAnswer>;

// Shared by every loop drawn in one frame; read, never kept.
export type FrameInfo = { accent: string; hue: number; now: number };

export type LoopClient = {
  need(needs: VizNeeds): void;
  // answer is null for silence: a failed read, or an idle frame.
  draw(answer: VizAnswer | null, idle: boolean, frame: FrameInfo): void;
};

export type FrameLoop = {
  setActive(active: boolean): void;
  setCovered(covered: boolean): void;
  redraw(): void;
  dispose(): void;
};

export type FrameHub = {
  join(client: LoopClient, state: { active: boolean; covered?: boolean }): FrameLoop;
};

export type FrameHubOptions = {
  read: VizRead;
  frames?: FrameScheduler;
  sparse?: () => boolean;
  accent?: () => string;
  // The animation frames' clock, in milliseconds.
  clock?: () => number;
  timer?: (callback: () => void, ms: number) => void;
  // Told of a loop's first failure since it last drew.
  report?: (error: unknown) => void;
};

// From the frame that read to the next request, without a GPU: more than one
// frame at 60 Hz, so the next read falls on the frame after next.
export const SPARSE_WAIT_MS = 20;

export function addNeed(list: number[], value: number): void {
  if (!list.includes(value)) list.push(value);
}

type Member = {
  client: LoopClient;
  active: boolean;
  covered: boolean;
  idleDue: boolean;
  alive: boolean;
  // Raised when the loop stops drawing, so the answer asked for before is dropped.
  round: number;
  failed: boolean;
};

const performanceClock = () => (typeof performance === "undefined" ? Date.now() : performance.now());

export function createFrameHub(options: FrameHubOptions): FrameHub {
  const frames = options.frames ?? animationFrames;
  const sparse = options.sparse ?? (() => false);
  const accentOf = options.accent ?? (() => readAccent());
  const clock = options.clock ?? performanceClock;
  const timer = options.timer ?? ((callback, ms) => void setTimeout(callback, ms));
  const report = options.report ?? ((error: unknown) => console.error("visualiser failed", error));
  const members: Member[] = [];
  let handle: number | null = null;
  let inFlight = false;
  let waiting = false;
  let readAt = 0;
  // Reused from frame to frame: the needs of the read in flight, the loops
  // it reads for and their rounds at that moment, and the frame's facts.
  const needs: VizNeeds = { columns: [], bands: [] };
  const readers: Member[] = [];
  const rounds: number[] = [];
  const info: FrameInfo = { accent: "", hue: 0, now: 0 };

  const wantsFrame = (m: Member) => !m.covered && (m.active || m.idleDue);

  function schedule() {
    if (!waiting && handle === null && members.some(wantsFrame)) handle = frames.request(tick);
  }

  function resume() {
    waiting = false;
    schedule();
  }

  function frameInfo(now: number): FrameInfo {
    const accent = accentOf();
    if (accent !== info.accent) {
      info.accent = accent;
      info.hue = hueOf(accent);
    }
    info.now = now;
    return info;
  }

  function fail(m: Member, error: unknown) {
    if (m.failed) return;
    m.failed = true;
    report(error);
  }

  function draw(m: Member, answer: VizAnswer | null, idle: boolean, frame: FrameInfo) {
    try {
      m.client.draw(answer, idle, frame);
      m.failed = false;
    } catch (error) {
      fail(m, error);
    }
  }

  function tick(now: number) {
    handle = null;
    let idleInfo: FrameInfo | null = null;
    for (const m of members) {
      if (m.covered || m.active || !m.idleDue) continue;
      m.idleDue = false;
      idleInfo ??= frameInfo(now);
      draw(m, null, true, idleInfo);
    }
    if (inFlight) return;
    readers.length = 0;
    rounds.length = 0;
    needs.columns.length = 0;
    needs.bands.length = 0;
    let skipped = false;
    for (const m of members) {
      if (!m.active || m.covered) continue;
      try {
        m.client.need(needs);
      } catch (error) {
        // Left out of this frame's read; asked again in the next frame.
        fail(m, error);
        skipped = true;
        continue;
      }
      readers.push(m);
      rounds.push(m.round);
    }
    if (readers.length === 0) {
      if (skipped) schedule();
      return;
    }
    inFlight = true;
    readAt = now;
    options.read(needs).then(settle, () => settle(null));
  }

  function settle(answer: VizAnswer | null) {
    inFlight = false;
    let frame: FrameInfo | null = null;
    for (let i = 0; i < readers.length; i++) {
      const m = readers[i];
      if (!m.alive || !m.active || m.covered || m.round !== rounds[i]) continue;
      frame ??= frameInfo(clock());
      draw(m, answer, false, frame);
    }
    readers.length = 0;
    if (frame && sparse()) {
      waiting = true;
      timer(resume, Math.max(0, readAt + SPARSE_WAIT_MS - clock()));
    } else {
      schedule();
    }
  }

  return {
    join(client, state) {
      const m: Member = {
        client,
        active: state.active,
        covered: state.covered ?? false,
        idleDue: !state.active,
        alive: true,
        round: 0,
        failed: false,
      };
      members.push(m);
      schedule();
      return {
        setActive(next) {
          if (!m.alive || next === m.active) return;
          m.active = next;
          m.round++;
          m.idleDue = !next;
          schedule();
        },
        setCovered(next) {
          if (!m.alive || next === m.covered) return;
          m.covered = next;
          m.round++;
          // Uncovered, an idle picture is drawn again in case it went stale.
          m.idleDue = !next && !m.active;
          schedule();
        },
        redraw() {
          if (!m.alive || m.active) return;
          m.idleDue = true;
          schedule();
        },
        dispose() {
          if (!m.alive) return;
          m.alive = false;
          members.splice(members.indexOf(m), 1);
          if (handle !== null && !members.some(wantsFrame)) {
            frames.cancel(handle);
            handle = null;
          }
        },
      };
    },
  };
}
