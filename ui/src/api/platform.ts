// The page's side of the host: invoking commands, back-end events, the
// window's own operations, the application version, opening addresses in the
// system browser and the URLs of the host's custom schemes.
//
// Every call goes through one script-message channel that the host answers
// with a string: "1" and the result's JSON text, or "0" and the error text.
// A failed call rejects with that plain text, never with an Error object or
// undefined, so callers can show the reason as it is.

type Channel = { postMessage(message: string): Promise<unknown> };

declare global {
  interface Window {
    webkit?: { messageHandlers?: Record<string, Channel | undefined> };
    __lumisongEvent?: (event: string, payload: unknown) => void;
    __lumisongSave?: () => void;
  }
}

const CHANNEL = "lumisong";
const NO_HOST = "the app's host is not available";
const NO_ANSWER = "command ended without an answer";

function channel(): Channel | undefined {
  return typeof window === "undefined" ? undefined : window.webkit?.messageHandlers?.[CHANNEL];
}

function errorText(reason: unknown): string {
  if (typeof reason === "string") return reason;
  if (reason instanceof Error) return reason.message;
  return reason === undefined || reason === null ? NO_ANSWER : String(reason);
}

// Turns the host's answer into the call's outcome.
export function decodeAnswer<T>(answer: unknown): Promise<T> {
  if (typeof answer !== "string" || answer.length === 0) return Promise.reject(NO_ANSWER);
  const body = answer.slice(1);
  if (answer[0] === "0") return Promise.reject(body);
  if (answer[0] !== "1") return Promise.reject(NO_ANSWER);
  try {
    return Promise.resolve(JSON.parse(body) as T);
  } catch {
    return Promise.reject("unreadable answer from the host");
  }
}

// Invokes a command (the program's own, or one of the host's "plugin:" ones)
// with one argument object. Resolves with the command's JSON result; rejects
// with its error text.
export async function invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  const target = channel();
  if (!target) throw NO_HOST;
  let answer: unknown;
  try {
    answer = await target.postMessage(JSON.stringify({ cmd, args }));
  } catch (reason) {
    throw errorText(reason);
  }
  return decodeAnswer<T>(answer);
}

// Back-end events ("media-control", "media-seek"). The host delivers them by
// calling window.__lumisongEvent; events raised before anyone listens are lost.
export type EventHandler<T> = (event: { event: string; payload: T }) => void;
const listeners = new Map<string, Set<EventHandler<unknown>>>();

export function deliverEvent(event: string, payload: unknown): void {
  for (const handler of [...(listeners.get(event) ?? [])]) {
    try {
      handler({ event, payload });
    } catch (reason) {
      console.error("event handler failed:", errorText(reason));
    }
  }
}

if (typeof window !== "undefined") window.__lumisongEvent = deliverEvent;

// Listens to one back-end event; resolves with the function that stops it.
export async function listen<T>(event: string, handler: EventHandler<T>): Promise<() => void> {
  const set = listeners.get(event) ?? new Set();
  listeners.set(event, set);
  const entry = handler as EventHandler<unknown>;
  set.add(entry);
  return () => {
    set.delete(entry);
  };
}

export type ResizeEdge = "n" | "s" | "e" | "w" | "ne" | "nw" | "se" | "sw";

// The page's own window, "main".
export const appWindow = {
  minimize: () => invoke<null>("plugin:window|minimize"),
  toggleMaximize: () => invoke<null>("plugin:window|toggle_maximize"),
  close: () => invoke<null>("plugin:window|close"),
  // Call from a primary-button press; the host moves the window until release.
  startDragging: () => invoke<null>("plugin:window|start_dragging"),
  // The window has no system frame: pages offer edge zones that call this.
  startResizeDragging: (edge: ResizeEdge) => invoke<null>("plugin:window|start_resize_dragging", { edge }),
  setTitle: (title: string) => invoke<null>("plugin:window|set_title", { title }),
};

export const getVersion = () => invoke<string>("plugin:app|version");

// Whether the web view paints with the GPU (the host turns that off where
// there is no GPU); the visualiser's frame loops pace themselves by it.
export const gpuPainting = () => invoke<boolean>("plugin:app|gpu_painting");

// Opens an http or https address in the system's default handler.
export const openUrl = (url: string) => invoke<null>("plugin:opener|open_url", { url });

// What the host suggests for the sign-in form (the bundled test server when
// the app was started without one), or null.
export type SignInHint = { server: string; username: string | null };
export const signInHint = () => invoke<SignInHint | null>("plugin:app|sign_in_hint");

// The URL of a resource of one of the host's custom schemes; `path` is one
// path segment, percent-encoded here ("/", "?", "#" and dots included, so no
// id can climb out of its segment). A segment of dots alone is a step up even
// encoded once, so it is encoded twice: it then names no resource at all.
export function schemeUrl(scheme: string, path: string): string {
  let segment = encodeURIComponent(path).replace(/\./g, "%2E");
  if (/^(%2E)+$/.test(segment)) segment = segment.replace(/%/g, "%25");
  return `${scheme}://localhost/${segment}`;
}

// Marks elements with `data-drag-region` as the window's drag handle: a
// primary press directly on one moves the window, a double click toggles
// maximise.
export function installDragRegions(root: Document = document): void {
  const onRegion = (event: MouseEvent) =>
    event.target instanceof HTMLElement && event.target.hasAttribute("data-drag-region");
  root.addEventListener("mousedown", (event) => {
    if (event.button !== 0 || !onRegion(event)) return;
    if (event.detail === 2) void appWindow.toggleMaximize().catch(() => {});
    else void appWindow.startDragging().catch(() => {});
  });
}

// Tells the host once that the page has drawn its first frame (it measures
// the time to first paint from it).
export function reportFirstPaint(): void {
  if (typeof requestAnimationFrame === "undefined") return;
  requestAnimationFrame(() => requestAnimationFrame(() => void invoke("plugin:app|painted").catch(() => {})));
}

// The host calls this before the window closes, whatever closes it, and waits
// a bounded time: the page's unload handler may never run.
export function setSaveHandler(save: (() => void) | null): void {
  if (typeof window === "undefined") return;
  if (save) window.__lumisongSave = save;
  else delete window.__lumisongSave;
}
