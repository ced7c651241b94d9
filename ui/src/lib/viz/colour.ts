// The accent colour as the canvases read it: the document's `--accent`
// custom property, read again in every frame so a change shows at once.

export const DEFAULT_ACCENT = "#dc143c";

export function readAccent(
  root: Element | null = typeof document === "undefined" ? null : document.documentElement,
): string {
  if (!root || typeof getComputedStyle === "undefined") return DEFAULT_ACCENT;
  const value = getComputedStyle(root).getPropertyValue("--accent").trim();
  return value || DEFAULT_ACCENT;
}

// The hue in degrees of a "#rrggbb" colour; a grey (or a text that is not
// such a colour) gives 348, the hue of the default accent.
export function hueOf(colour: string): number {
  const match = /^#([0-9a-fA-F]{6})$/.exec(colour.trim());
  if (!match) return 348;
  const value = parseInt(match[1], 16);
  const r = ((value >> 16) & 0xff) / 255;
  const g = ((value >> 8) & 0xff) / 255;
  const b = (value & 0xff) / 255;
  const max = Math.max(r, g, b);
  const min = Math.min(r, g, b);
  if (max === min) return 348;
  const d = max - min;
  let h: number;
  if (max === r) h = ((g - b) / d + (g < b ? 6 : 0)) / 6;
  else if (max === g) h = ((b - r) / d + 2) / 6;
  else h = ((r - g) / d + 4) / 6;
  return h * 360;
}

export const hsl = (h: number, s: number, l: number) => `hsl(${h}, ${s}%, ${l}%)`;
