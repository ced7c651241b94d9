// The queue panel's stored width and visualiser height, and the sizes that
// dragging its handle and divider give.

export const QUEUE_WIDTH_KEY = "lumisong.queuewidth";
export const VIZ_HEIGHT_KEY = "lumisong.vizheight";
export const QUEUE_WIDTH = { fallback: 300, min: 220, max: 600 };
export const VIZ_HEIGHT = { fallback: 170, min: 90, max: 500 };

const clamp = (value: number, min: number, max: number) => Math.min(max, Math.max(min, value));

// Leading digits as an integer (a fraction is cut off, a leading sign or
// blank is read as parseInt does); absent, unreadable or 0 gives the fallback.
export function readSize(
  text: string | null | undefined,
  bounds: { fallback: number; min: number; max: number },
): number {
  const value = text == null ? NaN : parseInt(text, 10);
  if (!Number.isFinite(value) || value === 0) return clamp(bounds.fallback, bounds.min, bounds.max);
  return clamp(value, bounds.min, bounds.max);
}

// The panel ends at the window's right edge: its width is the pointer's
// distance from that edge.
export const widthFromPointer = (innerWidth: number, clientX: number) =>
  clamp(innerWidth - clientX, QUEUE_WIDTH.min, QUEUE_WIDTH.max);

// The area grows up from the panel's bottom; while dragging it may not leave
// less than 120 px of the panel above it, and that bound wins where the two
// cross.
export const vizHeightFromPointer = (panelHeight: number, panelBottom: number, clientY: number) =>
  Math.min(panelHeight - 120, Math.max(VIZ_HEIGHT.min, panelBottom - clientY));
