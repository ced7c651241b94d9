// Drag and drop inside the page carries only the queue's private data type;
// nothing dropped on the page is ever taken by the web view itself, which
// would navigate to a dropped file or link, or paste dragged text into a field.

export const QUEUE_DRAG_TYPE = "application/x-lumisong-queue-row";

export const isQueueDrag = (event: DragEvent) =>
  !!event.dataTransfer && Array.from(event.dataTransfer.types ?? []).includes(QUEUE_DRAG_TYPE);

// Installs the guard on a window; gives the function that removes it.
export function installDropGuard(target: Window = window): () => void {
  // Accepting every drag is what makes the web view hand the drop to the
  // page, where it is cancelled; a refused drag would be the web view's own.
  const onDragOver = (event: DragEvent) => event.preventDefault();
  const onDrop = (event: DragEvent) => event.preventDefault();
  target.addEventListener("dragover", onDragOver, { capture: true });
  target.addEventListener("drop", onDrop, { capture: true });
  return () => {
    target.removeEventListener("dragover", onDragOver, { capture: true });
    target.removeEventListener("drop", onDrop, { capture: true });
  };
}
