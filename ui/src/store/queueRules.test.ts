import { describe, expect, it } from "vitest";

import type { RepeatMode } from "../api/types";
import {
  indexAfterInsert,
  indexAfterMove,
  movedEntry,
  nextAutoIndex,
  nextManualIndex,
  nextRepeat,
  previousStep,
  upcomingIds,
} from "./queueRules";

describe("next indexes", () => {
  const cases: { repeat: RepeatMode; length: number; index: number; auto: number; manual: number }[] = [
    { repeat: "off", length: 0, index: -1, auto: -1, manual: -1 },
    { repeat: "one", length: 0, index: -1, auto: -1, manual: -1 },
    { repeat: "off", length: 3, index: 1, auto: 2, manual: 2 },
    { repeat: "off", length: 3, index: 2, auto: -1, manual: -1 },
    { repeat: "all", length: 3, index: 2, auto: 0, manual: 0 },
    { repeat: "all", length: 3, index: 0, auto: 1, manual: 1 },
    { repeat: "one", length: 3, index: 1, auto: 1, manual: 2 },
    { repeat: "one", length: 3, index: 2, auto: 2, manual: 0 },
  ];
  it.each(cases)("repeat $repeat, $length songs at $index", (c) => {
    expect([nextAutoIndex(c.length, c.index, c.repeat), nextManualIndex(c.length, c.index, c.repeat)]).toEqual([
      c.auto,
      c.manual,
    ]);
  });

  it("repeat cycles off, all, one, off", () => {
    expect([nextRepeat("off"), nextRepeat("all"), nextRepeat("one")]).toEqual(["all", "one", "off"]);
  });

  const previous: { name: string; position: number; index: number; step: "restart" | number | null }[] = [
    { name: "exactly 3 s plays the previous song", position: 3, index: 1, step: 0 },
    { name: "3.1 s restarts the song", position: 3.1, index: 1, step: "restart" },
    { name: "at the first song within 3 s nothing", position: 2, index: 0, step: null },
  ];
  it.each(previous)("previous: $name", (c) => expect(previousStep(c.position, c.index)).toEqual(c.step));
});

describe("upcoming list", () => {
  const ids = (n: number) => Array.from({ length: n }, (_, k) => String(k));
  const list = (queue: string[]) => queue.map((id) => ({ id }));
  const cases: { name: string; repeat: RepeatMode; queue: string[]; index: number; sent: string[] }[] = [
    { name: "off in the middle", repeat: "off", queue: ["a", "b", "c"], index: 0, sent: ["b", "c"] },
    { name: "off at the last song", repeat: "off", queue: ["a", "b", "c"], index: 2, sent: [] },
    {
      name: "one repeats the current id 50 times",
      repeat: "one",
      queue: ["a", "b"],
      index: 1,
      sent: new Array(50).fill("b"),
    },
    {
      name: "all wraps through the current song",
      repeat: "all",
      queue: ["0", "1", "2"],
      index: 1,
      sent: Array.from({ length: 50 }, (_, k) => String((k + 2) % 3)),
    },
    { name: "all with a single song sends it once", repeat: "all", queue: ["a"], index: 0, sent: ["a"] },
    { name: "at most 50 ids", repeat: "off", queue: ids(80), index: 0, sent: ids(51).slice(1) },
    { name: "an empty queue", repeat: "all", queue: [], index: -1, sent: [] },
  ];
  it.each(cases)("$name", (c) => expect(upcomingIds(list(c.queue), c.index, c.repeat)).toEqual(c.sent));
});

describe("moves", () => {
  const reorders: { from: number; to: number; queue: string; index: number }[] = [
    { from: 0, to: 2, queue: "bcad", index: 0 },
    { from: 3, to: 0, queue: "dabc", index: 2 },
    { from: 1, to: 3, queue: "acdb", index: 3 },
    { from: 2, to: 2, queue: "abcd", index: 1 },
  ];
  it.each(reorders)("reorder $from to $to with b current", (c) => {
    const queue = [..."abcd"];
    const moved = movedEntry(queue, c.from, c.to) ?? queue;
    const index = indexAfterMove(1, c.from, c.to);
    expect([moved.join(""), index, moved[index]]).toEqual([c.queue, c.index, "b"]);
  });

  it("an entry after an insertion moves by the count; one before stays", () => {
    expect([indexAfterInsert(3, 2, 2), indexAfterInsert(2, 2, 2), indexAfterInsert(1, 2, 2)]).toEqual([5, 4, 1]);
  });
});
