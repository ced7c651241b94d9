// Small text and list helpers shared by the views.

// Seconds as minutes and two-digit seconds; there is no hour part.
export function formatTime(seconds: number | null | undefined): string {
  if (typeof seconds !== "number" || !Number.isFinite(seconds)) return "0:00";
  const whole = Math.max(0, Math.floor(seconds));
  const rest = whole % 60;
  return `${Math.floor(whole / 60)}:${rest < 10 ? "0" : ""}${rest}`;
}

// Letters, marks and digits of every script are word characters, so
// "música latina" gives "Música Latina", not "MúSica Latina".
const WORD_START = /(?<![\p{L}\p{M}\p{N}_])[\p{L}\p{N}_]/gu;

export function titleCase(text: string): string {
  return text.replace(WORD_START, (letter) => letter.toUpperCase());
}

// A shuffled copy (Fisher-Yates); the list given is left unchanged.
export function shuffled<T>(list: readonly T[], random: () => number = Math.random): T[] {
  const copy = list.slice();
  for (let n = copy.length - 1; n >= 1; n--) {
    const k = Math.floor(random() * (n + 1));
    [copy[n], copy[k]] = [copy[k], copy[n]];
  }
  return copy;
}
