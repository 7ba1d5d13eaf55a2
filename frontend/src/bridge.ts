// The page's only way to reach the native side: commands go out through the webview's
// script-message handler (which answers every message once, with the reply's JSON text), events
// come back through one dispatch function that the native side calls with the event name and its
// parsed JSON payload.

interface NativeHandler {
  postMessage(message: { cmd: string; args: Record<string, unknown> }): Promise<unknown>;
}

type Dispatch = (event: string, payload: unknown) => void;

declare global {
  interface Window {
    webkit?: { messageHandlers?: { tessarovine?: NativeHandler } };
    __tessarovine_dispatch?: Dispatch;
  }
}

export type DragDropType = "enter" | "over" | "drop" | "leave";

export interface DragDropEvent {
  type: DragDropType;
  paths: string[];
}

export const NO_NATIVE_SIDE = "the native side of the page is not available";

// WebKit rejects a reply with an exception object carrying the native side's text; whatever
// arrives, the caller sees one plain string.
export function rejectionText(reason: unknown): string {
  if (typeof reason === "string") return reason;
  if (typeof reason === "object" && reason !== null && "message" in reason) {
    const { message } = reason;
    if (typeof message === "string") return message;
  }
  return String(reason);
}

// The reply arrives as JSON text and is parsed here, so its members come in the order the native
// side wrote them; anything else is a broken channel, reported as a plain string like a rejection.
export function parseReply(reply: unknown): unknown {
  if (typeof reply !== "string") throw `the native side's reply is not JSON text but ${typeof reply}`;
  try {
    return JSON.parse(reply);
  } catch (error) {
    throw `the native side's reply is not JSON: ${rejectionText(error)}`;
  }
}

function nativeHandler(): NativeHandler | undefined {
  return window.webkit?.messageHandlers?.tessarovine;
}

export async function invoke<T>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  const handler = nativeHandler();
  if (handler === undefined) throw NO_NATIVE_SIDE;
  let reply: unknown;
  try {
    reply = await handler.postMessage({ cmd, args });
  } catch (reason) {
    throw rejectionText(reason);
  }
  return parseReply(reply) as T;
}

const listeners = new Map<string, Set<(payload: unknown) => void>>();

export function listen<T>(event: string, handler: (payload: T) => void): () => void {
  // Each registration is its own entry, so the same function listening twice is called twice
  // and each unlisten removes only its own registration.
  const entry = (payload: unknown) => handler(payload as T);
  let set = listeners.get(event);
  if (set === undefined) {
    set = new Set();
    listeners.set(event, set);
  }
  set.add(entry);
  return () => {
    const current = listeners.get(event);
    if (current === undefined) return;
    current.delete(entry);
    if (current.size === 0) listeners.delete(event);
  };
}

function dispatch(event: string, payload: unknown): void {
  const set = listeners.get(event);
  if (set === undefined) return;
  // A snapshot, so a handler that unlistens or listens during dispatch does not change who
  // hears this event; a handler that throws is reported and does not silence the others.
  for (const entry of [...set]) {
    try {
      entry(payload);
    } catch (error) {
      reportError(error);
    }
  }
}

function stringPaths(payload: unknown): string[] {
  if (typeof payload !== "object" || payload === null || !("paths" in payload)) return [];
  const { paths } = payload;
  return Array.isArray(paths) ? paths.filter((p): p is string => typeof p === "string") : [];
}

const dragEvents: readonly DragDropType[] = ["enter", "over", "drop", "leave"];

export function onDragDrop(handler: (e: DragDropEvent) => void): () => void {
  const unlistens = dragEvents.map((type) =>
    listen<unknown>(`drag:${type}`, (payload) => handler({ type, paths: stringPaths(payload) })),
  );
  return () => unlistens.forEach((unlisten) => unlisten());
}

Object.defineProperty(window, "__tessarovine_dispatch", {
  value: dispatch,
  writable: false,
  configurable: false,
  enumerable: false,
});
