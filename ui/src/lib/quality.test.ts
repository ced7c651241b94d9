import { expect, test } from "vitest";

import { qualityLine } from "./quality";

test.each([
  [{ playCount: 1 }, "1 plays"],
  [{}, "0 plays"],
  [{ suffix: "flac", bitRate: 1000, samplingRate: 44100, playCount: 3 }, "FLAC · 1000 kbps · 44.1 kHz · 3 plays"],
  [{ samplingRate: 48000, playCount: 0 }, "48.0 kHz · 0 plays"],
  [{ suffix: "", bitRate: 0, samplingRate: 0, playCount: 2 }, "2 plays"],
])("%j reads %s", (song, line) => {
  expect(qualityLine(song)).toBe(line);
});
