import { describe, expect, it } from "vitest";

import type { PlayerEvent, PlayerStatus } from "../api/types";
import { lastNamed, newFailure, unseenEvents } from "./journal";

describe("the events a status tells that the page has not applied", () => {
  const journal = (...seqs: number[]): PlayerEvent[] => seqs.map((seq) => ({ seq, type: "end", id: `s${seq}` }));
  const cases: {
    name: string;
    last: number | null;
    events: unknown;
    fresh: number[];
    gap: boolean;
    next: number;
  }[] = [
    {
      name: "the first status: its newest is the base",
      last: null,
      events: journal(4, 5),
      fresh: [],
      gap: false,
      next: 5,
    },
    { name: "the first status of an engine that did nothing", last: null, events: [], fresh: [], gap: false, next: 0 },
    { name: "nothing new", last: 5, events: journal(4, 5), fresh: [], gap: false, next: 5 },
    { name: "one new", last: 5, events: journal(4, 5, 6), fresh: [6], gap: false, next: 6 },
    { name: "several new, the oldest dropped", last: 5, events: journal(5, 6, 7), fresh: [6, 7], gap: false, next: 7 },
    { name: "in the order of their numbers", last: 5, events: journal(7, 6), fresh: [6, 7], gap: false, next: 7 },
    { name: "a gap: the next one is no longer kept", last: 5, events: journal(8, 9), fresh: [], gap: true, next: 9 },
    { name: "an engine that counts again from 1", last: 40, events: journal(1, 2), fresh: [], gap: true, next: 2 },
    { name: "no journal at all", last: 5, events: undefined, fresh: [], gap: false, next: 5 },
    {
      name: "entries that are no events are skipped",
      last: 5,
      events: [null, { seq: "6", type: "end" }, { seq: 6, type: "nonsense" }, ...journal(6)],
      fresh: [6],
      gap: false,
      next: 6,
    },
  ];
  it.each(cases)("$name", (c) => {
    const seen = unseenEvents(c.last, c.events);
    expect([seen.fresh.map((event) => event.seq), seen.gap, seen.last]).toEqual([c.fresh, c.gap, c.next]);
  });
});

describe("what a status tells where the journal lost the events before it", () => {
  const base: PlayerStatus = {
    ...{ positionSecs: 0, paused: true, ended: 0, active: false, advanced: 0, plays: 1, songId: "" },
    ...{ playFailures: 2, playFailedId: "a", playFailureKind: "decode", playError: "bad data" },
  };
  const failures: { name: string; before: PlayerStatus | null; status: Partial<PlayerStatus>; told: unknown }[] = [
    {
      name: "a failure since the status before",
      before: base,
      status: { playFailures: 3, playFailedId: "b", playFailureKind: "fetch", playError: "no answer from the server" },
      told: { seq: 0, type: "failed", id: "b", kind: "fetch", reason: "no answer from the server", detail: "" },
    },
    { name: "the same failure as before", before: base, status: {}, told: null },
    { name: "no status before it", before: null, status: { playFailures: 3 }, told: null },
    {
      name: "a failure without the song it failed",
      before: base,
      status: { playFailures: 3, playFailedId: "" },
      told: null,
    },
  ];
  it.each(failures)("$name", (c) => expect(newFailure(c.before, { ...base, ...c.status })).toEqual(c.told));

  const play = (seq: number, id: string): PlayerEvent => ({ seq, type: "play", id });
  const named: { name: string; events: PlayerEvent[]; last: unknown }[] = [
    { name: "nothing kept", events: [], last: null },
    {
      name: "an end, the output lost after it",
      events: [play(7, "a"), { seq: 8, type: "end", id: "a" }, { seq: 9, type: "outputFailed", reason: "x" }],
      last: { id: "a", ended: true },
    },
    {
      name: "an advance after the end",
      events: [
        { seq: 8, type: "end", id: "a" },
        { seq: 9, type: "advance", from: "a", to: "b" },
      ],
      last: { id: "b", ended: false },
    },
    {
      name: "a failure after a play, kept out of order",
      events: [{ seq: 9, type: "failed", id: "c", kind: "fetch", reason: "", detail: "" }, play(8, "b")],
      last: { id: "c", ended: false },
    },
  ];
  it.each(named)("the song last held: $name", (c) => expect(lastNamed({ ...base, events: c.events })).toEqual(c.last));
});
