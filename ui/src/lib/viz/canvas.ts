// Canvas sizing shared by the waveform and the scenes: the backing store is
// drawn at device resolution and follows the element's size.

export function backingSize(cssWidth: number, cssHeight: number, ratio: number | undefined): [number, number] {
  const r = ratio && ratio > 0 ? ratio : 1;
  return [Math.max(1, Math.round(cssWidth * r)), Math.max(1, Math.round(cssHeight * r))];
}

export function sizeCanvas(canvas: HTMLCanvasElement): void {
  const rect = canvas.getBoundingClientRect();
  const [w, h] = backingSize(rect.width, rect.height, typeof window === "undefined" ? 1 : window.devicePixelRatio);
  // Assigning clears the canvas, so only on a real change.
  if (canvas.width !== w) canvas.width = w;
  if (canvas.height !== h) canvas.height = h;
}

// Calls `changed` after every size change; gives the function that stops it.
export function observeSize(element: Element, changed: () => void): () => void {
  if (typeof ResizeObserver === "undefined") return () => {};
  const observer = new ResizeObserver(() => changed());
  observer.observe(element);
  return () => observer.disconnect();
}
